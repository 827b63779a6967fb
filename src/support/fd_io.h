#pragma once
// Writing through a file descriptor, and the system's error texts.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string>

namespace zarvik::support {

// The system's text for an error number, with the number:
// "No such file or directory (os error 2)".
inline std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Writes all of `bytes` to `fd`, again after an interrupted call. 0 once
// everything is written, else the error number (EIO when the system took
// nothing).
inline int write_all(int fd, std::span<const char> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return 0;
}

}  // namespace zarvik::support
