#pragma once
// Allocator for frame-sized buffers (tens of megabytes). They are asked
// for transparent huge pages, which cuts the page faults of a fresh 4K
// frame from thousands to a few dozen, and they are not zero-filled on
// resize, since every byte is written before it is read.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace zarvik::platform {

template <typename T>
struct FrameAllocator {
    using value_type = T;
    static constexpr size_t kHugePage = size_t{2} << 20;
    static constexpr size_t kBigBytes = size_t{4} << 20;

    FrameAllocator() = default;
    template <typename U>
    FrameAllocator(const FrameAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < kBigBytes) return static_cast<T*>(::operator new(bytes));
        const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* p = std::aligned_alloc(kHugePage, rounded);
        if (!p) throw std::bad_alloc();
        ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only; failure is harmless
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n * sizeof(T) < kBigBytes) ::operator delete(p);
        else std::free(p);
    }
    // Default-initialise: resize() leaves the bytes as they are.
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const FrameAllocator&, const FrameAllocator&) { return true; }
};

using FrameBuffer = std::vector<uint8_t, FrameAllocator<uint8_t>>;

// The same advice for a plain vector's reserved but untouched storage
// (for buffers whose type is fixed by an interface).
inline void advise_huge_pages(std::vector<uint8_t>& v) {
    constexpr uintptr_t huge = uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<uintptr_t>(v.data());
    const uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const uintptr_t last = (begin + v.capacity()) & ~(huge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace zarvik::platform
