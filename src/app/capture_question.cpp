#include "app/capture_question.h"

#include "platform/platform_texts.h"
#include "support/fd_io.h"
#include "support/heap.h"
#include "support/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>

namespace zarvik::app {

using support::os_error_text;

namespace {

std::string advice() {
    return std::string(platform::platform_text(platform::PlatformText::ScreenCaptureAdvice));
}

std::string capture_failure(const std::string& step, const std::string& error) {
    return "Screenshot capture failed while " + step + ": " + error + ". " + advice();
}

}  // namespace

std::filesystem::path capture_temp_dir() {
    const char* dir = std::getenv("TMPDIR");
    if (dir && *dir) return dir;
    return "/tmp";
}

Result<std::string> capture_file_name(std::chrono::system_clock::time_point now, uint64_t offset_ms) {
    const auto since = now.time_since_epoch();
    if (since.count() < 0) return fail("second time provided was later than self");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return "zarv_capture_" + std::to_string(static_cast<uint64_t>(ms) + offset_ms) + ".png";
}

Result<CaptureFile> create_capture_file(const std::filesystem::path& dir,
                                        std::chrono::system_clock::time_point now) {
    // The file holds a picture of the user's screen: owner-only, created
    // exclusively, and never through a link someone else put there.
    constexpr uint64_t kMaxTries = 1000;
    for (uint64_t offset = 0;; ++offset) {
        auto name = capture_file_name(now, offset);
        if (!name) return fail(name.error());
        CaptureFile file{-1, dir / *name};
        file.fd = ::open(file.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (file.fd >= 0) return file;
        if (errno != EEXIST || offset + 1 >= kMaxTries) return fail(os_error_text(errno));
    }
}

namespace {

Status write_all(int fd, std::span<const uint8_t> bytes) {
    if (int err = support::write_all(fd, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}))
        return fail(os_error_text(err));
    return {};
}

// An owner-only file in `dir` that never has a name: no exit, however
// abrupt, can leave it behind. -1 with errno when the file system cannot
// make one (or `dir` is not there).
int open_nameless_file(const std::filesystem::path& dir) {
    for (;;) {
        const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Fills a capture file in `dir` with `write`, then reads it back whole
// through the same descriptor. The open descriptor is all this needs, so
// the file has no name: made without one where the file system can,
// otherwise created by name and the name taken away at once (a kill in that
// instant leaves it to the clean-up at the next start).
Result<std::vector<uint8_t>> through_capture_file(const std::filesystem::path& dir,
                                                  std::chrono::system_clock::time_point now,
                                                  const std::function<Status(int fd)>& write) {
    int fd = open_nameless_file(dir);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(os_error_text(errno));
    if (fd < 0) {
        auto file = create_capture_file(dir, now);
        if (!file) return fail(file.error());
        fd = file->fd;
        ::unlink(file->path.c_str());
    }
    ZARVIK_TRACE("capture file created without a name");
    auto discard = [&](std::string text) {
        ::close(fd);
        return fail(std::move(text));
    };
    if (auto written = write(fd); !written) return discard(std::move(written.error()));
    ZARVIK_TRACE("capture file written");
    struct stat st{};
    if (::fstat(fd, &st) != 0) return discard(os_error_text(errno));
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    platform::advise_huge_pages(bytes);
    bytes.resize(static_cast<size_t>(st.st_size));
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return discard(os_error_text(errno));
        if (n == 0) {
            bytes.resize(done);
            break;
        }
        done += static_cast<size_t>(n);
    }
    ZARVIK_TRACE("capture file read back: %zu bytes", bytes.size());
    ::close(fd);
    return bytes;
}

}  // namespace

bool is_capture_file_name(std::string_view name) {
    constexpr std::string_view kPrefix = "zarv_capture_", kSuffix = ".png";
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
        return false;
    for (char c : name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

size_t remove_stale_capture_files(const std::filesystem::path& dir, std::chrono::system_clock::time_point now,
                                  std::chrono::seconds older_than) {
    size_t removed = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_capture_file_name(name)) continue;
        struct stat st{};
        // Ours only: a regular file of this user, owner-only, never through a link.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 0077) != 0)
            continue;
        const auto modified = std::chrono::system_clock::from_time_t(st.st_mtime);
        if (now - modified < older_than) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

Result<std::vector<uint8_t>> round_trip_capture_file(const std::filesystem::path& dir,
                                                     std::chrono::system_clock::time_point now,
                                                     const std::vector<uint8_t>& png) {
    return through_capture_file(dir, now, [&](int fd) { return write_all(fd, png); });
}

Result<std::vector<uint8_t>> capture_screen_png_with(const ScreenFacility& facility,
                                                     std::optional<ScreenPoint> centre,
                                                     const png::PngOptions& options,
                                                     const support::CancelToken& cancel) {
    const auto cancelled = [] { return fail(kCaptureCancelled); };
    if (cancel.cancelled()) return cancelled();
    std::optional<platform::ScreenInfo> chosen;
    if (centre) {
        if (auto at = facility.screen_at_point(*centre)) chosen = std::move(*at);
    }
    if (!chosen) {
        auto screens = facility.list_screens();
        if (!screens) return fail(capture_failure("listing screens", screens.error()));
        if (screens->empty()) return fail("No screens were available for capture. " + advice());
        chosen = std::move(screens->front());
    }

    if (!facility.capture_rows) {
        auto image = facility.capture(*chosen);
        if (cancel.cancelled()) return cancelled();
        if (!image) return fail(capture_failure("capturing the screen", image.error()));
        std::vector<uint8_t> png = png::encode_png(image->pixels, image->width, image->height, options);
        if (png.empty()) return fail("PNG encoding failed");
        image->pixels = {};  // the raw frame is no longer needed
        if (cancel.cancelled()) return cancelled();
        return round_trip_capture_file(capture_temp_dir(), std::chrono::system_clock::now(), png);
    }

    // The display is read a band of rows at a time and each band goes
    // through the encoder into the capture file as it comes: neither the
    // frame (33 MB at 3840x2160) nor the file is ever whole in memory
    // until the file is read back.
    const platform::ScreenInfo& screen = *chosen;
    if (screen.rect.width == 0 || screen.rect.height == 0)
        return fail(capture_failure("capturing the screen", "the screen has no area"));
    std::optional<std::string> capture_error;
    ZARVIK_TRACE("capture: screen %ux%u chosen", screen.rect.width, screen.rect.height);
    auto rows = [&](uint32_t first, uint32_t count, uint8_t* out) -> Status {
        ZARVIK_TRACE("capture: reading rows %u..%u", first, first + count);
        auto got = facility.capture_rows(screen, first, count, out);
        ZARVIK_TRACE("capture: rows %u..%u read", first, first + count);
        if (!got) capture_error = got.error();
        return got;
    };
    auto png = through_capture_file(capture_temp_dir(), std::chrono::system_clock::now(), [&](int fd) {
        auto written = png::write_png(
            screen.rect.width, screen.rect.height, rows,
            [fd](std::span<const uint8_t> bytes) { return write_all(fd, bytes); }, options, cancel);
        ZARVIK_TRACE("capture: PNG written");
        support::release_free_heap();  // before the file comes back into memory
        ZARVIK_TRACE("capture: heap released");
        return written;
    });
    // A given-up capture leaves no file either: the half-written one went
    // with the failed write.
    if (!png && cancel.cancelled()) return cancelled();
    if (!png && capture_error) return fail(capture_failure("capturing the screen", *capture_error));
    return png;
}

}  // namespace zarvik::app
