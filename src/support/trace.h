#pragma once
// A timeline for finding where time goes: with ZARVIK_TRACE set (to
// anything but "0") in the environment, each trace point writes one line
// to standard error:
//
//   zarvik-trace 1234567.890 [12345 cpu 41.2] png: segment 3 deflated
//
// The first number is CLOCK_MONOTONIC in milliseconds, the clock that
// benchmark scripts read too (Python's time.monotonic), so the lines line
// up with what the script saw; then the thread's id and the processor
// time it has used so far, in milliseconds. Off, a trace point costs one
// load of a flag.

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zarvik::support {

inline bool trace_enabled() {
    static const bool enabled = [] {
        const char* v = std::getenv("ZARVIK_TRACE");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return enabled;
}

inline double trace_clock_ms(clockid_t clock = CLOCK_MONOTONIC) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// One line, written with a single call so lines of threads do not mix.
[[gnu::format(printf, 1, 2)]] inline void trace_line(const char* format, ...) {
    char text[256];
    int head = std::snprintf(text, sizeof text, "zarvik-trace %.3f [%ld cpu %.1f] ", trace_clock_ms(),
                             static_cast<long>(syscall(SYS_gettid)), trace_clock_ms(CLOCK_THREAD_CPUTIME_ID));
    if (head < 0 || size_t(head) >= sizeof text) return;
    va_list args;
    va_start(args, format);
    int body = std::vsnprintf(text + head, sizeof text - size_t(head) - 1, format, args);
    va_end(args);
    if (body < 0) return;
    size_t n = std::strlen(text);
    text[n++] = '\n';
    std::fwrite(text, 1, n, stderr);
}

}  // namespace zarvik::support

#define ZARVIK_TRACE(...)                                                          \
    do {                                                                           \
        if (::zarvik::support::trace_enabled()) ::zarvik::support::trace_line(__VA_ARGS__); \
    } while (0)
