#pragma once
// The program's workers: each on a thread of its own, all known, so that
// quitting can cancel them and wait for them with a bound instead of leaving
// detached threads to touch what static destruction frees.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/cancel.h"

namespace zarvik::support {

class WorkerGroup {
public:
    WorkerGroup() = default;
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;
    // Waits for the workers as stop() does, with no bound.
    ~WorkerGroup();

    // Runs `body` on a new thread. Threads that have ended are joined here,
    // so a long run does not pile them up.
    void spawn(std::function<void()> body);

    // Cancelled when the group stops: long calls poll it.
    CancelToken stopping() const { return stopping_.token(); }

    // Cancels, then waits at most `bound` for every worker to end and joins
    // them. Returns how many were still running (left detached).
    size_t stop(std::chrono::milliseconds bound);

    size_t running() const;

private:
    void reap_locked();

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> finished_;
    size_t running_ = 0;
    CancelSource stopping_;
};

inline WorkerGroup::~WorkerGroup() {
    stopping_.cancel();
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return running_ == 0; });
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

inline void WorkerGroup::reap_locked() {
    for (auto id : finished_) {
        auto it = std::find_if(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == id; });
        if (it != threads_.end()) {
            it->join();  // it has returned from its body; this is immediate
            threads_.erase(it);
        }
    }
    finished_.clear();
}

inline void WorkerGroup::spawn(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    reap_locked();
    ++running_;
    try {
        threads_.emplace_back([this, body = std::move(body)]() mutable {
            body();
            body = nullptr;  // what it owned goes before the group hears of the end
            std::lock_guard done(mutex_);
            finished_.push_back(std::this_thread::get_id());
            --running_;
            ended_.notify_all();
        });
    } catch (const std::exception& e) {
        // A worker that cannot start is fatal: it could never report back.
        std::fprintf(stderr, "failed to start worker thread: %s\n", e.what());
        std::abort();
    }
}

inline size_t WorkerGroup::stop(std::chrono::milliseconds bound) {
    stopping_.cancel();
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, bound, [&] { return running_ == 0; });
    reap_locked();
    size_t left = running_;
    if (left == 0) {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
        threads_.clear();
    }
    return left;
}

inline size_t WorkerGroup::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

}  // namespace zarvik::support
