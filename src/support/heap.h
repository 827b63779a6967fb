#pragma once
// Hands the pages of freed heap memory back to the system. glibc keeps
// what a thread freed in that thread's arena: after a screenshot the
// encoder's zlib states and row bands (some megabytes, below the size
// that gets pages of its own) stayed resident under the next buffers.

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zarvik::support {

inline void release_free_heap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace zarvik::support
