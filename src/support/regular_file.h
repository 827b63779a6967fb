#pragma once
// Reading a file named from outside (a setting, a command line, a reply):
// only a regular file, and only up to a byte limit, so that a pipe, a
// device or an endless file can neither block nor fill the program.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zarvik::support {

// "1 MiB", "64 KiB" or "100 bytes": the limit as a person reads it.
inline std::string byte_limit_text(size_t bytes) {
    if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Why a file with this status may not be read, if it may not.
inline std::optional<std::string> unusable_file_reason(const struct stat& st, size_t max_bytes) {
    if (!S_ISREG(st.st_mode)) return std::string("is not a regular file");
    if (st.st_size < 0 || size_t(st.st_size) > max_bytes) return "is larger than " + byte_limit_text(max_bytes);
    return std::nullopt;
}

struct RegularFile {
    enum class Kind {
        Read,        // `bytes` holds the whole file
        Unreadable,  // missing or not permitted (`why` holds the system's text)
        Unusable,    // not a regular file, or too large (`why` says which)
        Skipped,     // the caller's check of the opened file said no
    } kind = Kind::Unreadable;
    std::string bytes;
    std::string why;
};

// `opened`, when given, sees the status of the opened file before a byte is
// read (the device and inode name the file itself, whatever path led there);
// returning false ends the read with Kind::Skipped.
inline RegularFile read_regular_file(const std::filesystem::path& path, size_t max_bytes,
                                     const std::function<bool(const struct stat&)>& opened = nullptr) {
    RegularFile out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        out.why = std::error_code(errno, std::generic_category()).message();
        return out;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        out.why = std::error_code(errno, std::generic_category()).message();
        return out;
    }
    if (auto why = unusable_file_reason(st, max_bytes)) {
        out.kind = RegularFile::Kind::Unusable;
        out.why = *why;
        return out;
    }
    if (opened && !opened(st)) {
        out.kind = RegularFile::Kind::Skipped;
        return out;
    }
    out.bytes.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.why = std::error_code(errno, std::generic_category()).message();
            out.bytes.clear();
            return out;
        }
        if (n == 0) break;
        out.bytes.append(buf, size_t(n));
        if (out.bytes.size() > max_bytes) {  // it grew while we read
            out.kind = RegularFile::Kind::Unusable;
            out.why = "is larger than " + byte_limit_text(max_bytes);
            out.bytes.clear();
            return out;
        }
    }
    out.kind = RegularFile::Kind::Read;
    return out;
}

}  // namespace zarvik::support
