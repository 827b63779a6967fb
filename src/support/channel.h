/*
 * Both ends share one mutex-guarded core through a shared_ptr, so it lives until the last end lets
 * go. Sending appends to its queue and wakes a waiting receiver, and the receiving calls take from
 * the front, so values arrive in the order they were queued. A sender count and a receiver flag in
 * the core tell each end when the other has gone. Values still queued outlive the last sender, but
 * closing the receiver discards them.
 */
#pragma once
// Unbounded many-sender, one-receiver channel. Workers report to the GUI
// thread through these; the GUI thread drains them without waiting.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zarvik::support {

enum class RecvStatus { Value, Empty, Disconnected };

template <typename T>
struct TryRecv {
    // The value is set only together with status Value.
    RecvStatus status = RecvStatus::Empty;
    std::optional<T> value;
    explicit operator bool() const { return status == RecvStatus::Value; }
};

namespace detail {
template <typename T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    // Counts the Sender objects that hold this core; it changes only under the mutex.
    int senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
        if (core_) {
            std::lock_guard lock(core_->mutex);
            ++core_->senders;
        }
    }
    // Delegates to the counting constructor, so a copy raises the count; copying an empty sender
    // gives another empty one.
    Sender(const Sender& other) : Sender(other.core_) {}
    // Takes over the source's place in the count, which therefore stays the same; the source is
    // left empty and its destructor does nothing.
    Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
    // The by-value parameter is already counted, and after the swap its destructor releases the
    // old core. Self-assignment by copy takes a count of 1 to 2 and back to 1.
    Sender& operator=(Sender other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    ~Sender() { reset(); }

    // Returns false when the receiver is gone; the value is dropped then.
    bool send(T value) const {
        if (!core_) return false;
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive) return false;
            core_->queue.push_back(std::move(value));
        }
        core_->ready.notify_one();
        return true;
    }

    // Drops this sender; when it was the last one the receiver sees
    // Disconnected once the queue is drained.
    void reset() {
        if (!core_) return;
        bool last = false;
        {
            std::lock_guard lock(core_->mutex);
            // With two senders the first reset goes from 2 to 1 and wakes nobody; the second
            // reaches 0 and must wake a receiver that would otherwise wait for a value that cannot
            // come.
            last = --core_->senders == 0;
        }
        if (last) core_->ready.notify_all();
        core_.reset();
    }

    bool connected() const { return core_ != nullptr; }

    // False once the receiver is gone: work whose result nobody will take
    // can stop early.
    bool receiver_alive() const {
        if (!core_) return false;
        std::lock_guard lock(core_->mutex);
        return core_->receiver_alive;
    }

private:
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // Never blocks.
    TryRecv<T> try_recv() {
        TryRecv<T> out;
        if (!core_) {
            out.status = RecvStatus::Disconnected;
            return out;
        }
        std::lock_guard lock(core_->mutex);
        if (!core_->queue.empty()) {
            out.status = RecvStatus::Value;
            out.value.emplace(std::move(core_->queue.front()));
            core_->queue.pop_front();
        } else {
            // Reached only with an empty queue, so Disconnected never hides a value still waiting.
            out.status = core_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Empty;
        }
        return out;
    }

    // Blocks until a value arrives; nullopt once every sender is gone.
    std::optional<T> recv() {
        if (!core_) return std::nullopt;
        std::unique_lock lock(core_->mutex);
        core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
        return pop_locked();
    }

    // Like recv, but gives up after the timeout (status Empty then).
    TryRecv<T> recv_for(std::chrono::milliseconds timeout) {
        TryRecv<T> out;
        if (!core_) {
            out.status = RecvStatus::Disconnected;
            return out;
        }
        std::unique_lock lock(core_->mutex);
        // The result is ignored because the queue is checked again under the lock, so a value that
        // arrives just at the timeout is still returned.
        core_->ready.wait_for(lock, timeout,
                              [&] { return !core_->queue.empty() || core_->senders == 0; });
        if (!core_->queue.empty()) {
            out.status = RecvStatus::Value;
            out.value.emplace(std::move(core_->queue.front()));
            core_->queue.pop_front();
        } else {
            out.status = core_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Empty;
        }
        return out;
    }

    bool valid() const { return core_ != nullptr; }

    void close() {
        if (!core_) return;
        {
            std::lock_guard lock(core_->mutex);
            // Set under the mutex that send holds for its check, so nothing can be queued after
            // the clear.
            core_->receiver_alive = false;
            core_->queue.clear();
        }
        core_.reset();
    }

private:
    // The caller must hold the mutex.
    std::optional<T> pop_locked() {
        if (core_->queue.empty()) return std::nullopt;
        std::optional<T> v(std::move(core_->queue.front()));
        core_->queue.pop_front();
        return v;
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    // The sender is counted before the receiver is handed out, so a new channel starts as Empty,
    // not Disconnected.
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace zarvik::support
