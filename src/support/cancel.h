#pragma once
// Cancellation of work that runs on another thread. The owner keeps a
// CancelSource and hands out tokens; a worker polls its token at points
// where it can stop cleanly (an HTTP progress callback, between steps).

#include <atomic>
#include <memory>

namespace zarvik::support {

class CancelToken {
public:
    CancelToken() = default;  // never cancelled
    bool cancelled() const {
        return (flag_ && flag_->load(std::memory_order_acquire)) ||
               (also_ && also_->load(std::memory_order_acquire));
    }
    // Cancelled when this or `other` is (a request that dies with its
    // question or with the program). Keeps the first flag of `other`.
    CancelToken or_when(const CancelToken& other) const {
        CancelToken t = *this;
        if (!t.flag_) t.flag_ = other.flag_;
        else t.also_ = other.flag_;
        return t;
    }

private:
    friend class CancelSource;
    explicit CancelToken(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    std::shared_ptr<const std::atomic<bool>> flag_;
    std::shared_ptr<const std::atomic<bool>> also_;
};

class CancelSource {
public:
    CancelSource() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { flag_->store(true, std::memory_order_release); }
    bool cancelled() const { return flag_->load(std::memory_order_acquire); }
    CancelToken token() const { return CancelToken(flag_); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace zarvik::support
