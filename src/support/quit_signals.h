#pragma once
// SIGTERM, SIGINT and SIGHUP as a request to quit. The handler only notes
// the signal and writes one byte to a pipe; a watcher thread reads the pipe
// and wakes the frame loop, which then quits the way the quit hotkey does
// (workers cancelled and joined). A second signal while that runs ends the
// process at once, as the signal would have without us.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

namespace zarvik::support {

class QuitSignals {
public:
    // Installs the handlers for the whole process. Call once, early, on the
    // main thread; threads started later need nothing of their own.
    static bool install() {
        State& s = state();
        if (s.installed) return true;
        if (::pipe2(s.pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        // The watcher blocks in read: only the handler's end must never block.
        int flags = ::fcntl(s.pipe[0], F_GETFL);
        ::fcntl(s.pipe[0], F_SETFL, flags & ~O_NONBLOCK);
        struct sigaction action {};
        action.sa_handler = &on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int sig : kSignals) ::sigaction(sig, &action, nullptr);
        s.installed = true;
        return true;
    }

    // The signal that asked to quit, or 0.
    static int received() { return state().received.load(std::memory_order_acquire); }

    // The flag the frame loop reads.
    static const std::atomic<int>& flag() { return state().received; }

    // Runs `wake` on a thread of its own after each quit signal until
    // stop_watching(). One watcher at a time.
    static void watch(std::function<void()> wake) {
        State& s = state();
        if (!s.installed || s.watcher.joinable()) return;
        s.watcher = std::thread([wake = std::move(wake), fd = s.pipe[0]] {
            for (;;) {
                char byte = 0;
                ssize_t n = ::read(fd, &byte, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0 || byte == kStopByte) return;
                wake();
            }
        });
    }

    // Ends the watcher and joins it.
    static void stop_watching() {
        State& s = state();
        if (!s.watcher.joinable()) return;
        char byte = kStopByte;
        while (::write(s.pipe[1], &byte, 1) < 0 && errno == EINTR) {
        }
        s.watcher.join();
    }

private:
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    static constexpr char kStopByte = 0;

    struct State {
        bool installed = false;
        int pipe[2] = {-1, -1};
        std::atomic<int> received{0};
        std::thread watcher;
    };
    static State& state() {
        static State s;
        return s;
    }

    // Async-signal-safe: an atomic store, write, and on a second signal the
    // default action.
    static void on_signal(int sig) {
        const int saved = errno;
        State& s = state();
        int none = 0;
        if (!s.received.compare_exchange_strong(none, sig)) {
            ::signal(sig, SIG_DFL);
            ::raise(sig);
        }
        char byte = 1;
        (void)!::write(s.pipe[1], &byte, 1);
        errno = saved;
    }
};

}  // namespace zarvik::support
