#pragma once
// Workers are started and detached; they own copies of what they need and
// report only through channels.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

namespace zarvik::support {

// A worker that cannot be started is fatal, as the program cannot keep
// its promise to report back otherwise.
template <typename F>
void spawn_worker(F&& body) {
    try {
        std::thread(std::forward<F>(body)).detach();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed to start worker thread: %s\n", e.what());
        std::abort();
    }
}

}  // namespace zarvik::support
