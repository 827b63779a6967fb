#pragma once
// A screenshot question's picture: the display under the main window's
// centre (or the first display) as the bytes of a PNG file, 8-bit RGBA at
// the display's full resolution.
//
// The PNG goes through a short-lived capture file in the temporary folder
// ("zarv_capture_" + milliseconds + ".png"), is read back and removed: that
// file is part of what the program is known to do on disk (a folder that
// cannot be written fails the capture with the file system's own text),
// and it lets the encoder write band by band without the PNG growing whole
// in memory while the display is read.

#include "platform/screen_capture.h"
#include "png/png_writer.h"
#include "support/cancel.h"
#include "support/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvik::app {

// Main window centre in global display pixels.
using platform::ScreenPoint;
using platform::ScreenFacility;

inline constexpr const char* kScreenshotFileName = "screenshot.png";
inline constexpr const char* kScreenshotContentType = "image/png";

// What the screenshot job calls. Blocking; runs on the job's thread. Once
// the token is cancelled (the question was dismissed, the program quits)
// it stops at the next band of rows and fails with kCaptureCancelled.
// Tests of the frame loop and the ask workflow pass a fake instead.
using ScreenCaptureFn =
    std::function<Result<std::vector<uint8_t>>(std::optional<ScreenPoint>, const support::CancelToken&)>;

// A capture given up: nothing is left on disk and nothing is shown.
inline constexpr const char* kCaptureCancelled = "Screenshot cancelled.";

// ---- The steps, for tests and benchmarks ----

// TMPDIR when set and not empty, else /tmp.
std::filesystem::path capture_temp_dir();

// "zarv_capture_" + whole milliseconds since the Unix epoch (+ offset) + ".png".
Result<std::string> capture_file_name(std::chrono::system_clock::time_point now,
                                      uint64_t offset_ms = 0);

// Creates a new capture file in `dir`, owner-only and exclusively: a name
// already taken moves on to the next millisecond. Links are not followed.
struct CaptureFile {
    int fd = -1;  // read-write; the caller closes it
    std::filesystem::path path;
};
Result<CaptureFile> create_capture_file(const std::filesystem::path& dir,
                                        std::chrono::system_clock::time_point now);

// "zarv_capture_" + decimal digits + ".png".
bool is_capture_file_name(std::string_view name);

// Removes capture files of this user in `dir` last written at least
// `older_than` before `now`: left by an earlier run that did not end
// cleanly. Other users' files, links and anything not owner-only are left
// alone. Returns how many went.
size_t remove_stale_capture_files(const std::filesystem::path& dir, std::chrono::system_clock::time_point now,
                                  std::chrono::seconds older_than = std::chrono::seconds(30));

// Writes the bytes to a new owner-only capture file in `dir` that has no
// name (where the file system cannot make one: a new file by name, never an
// existing one, whose name goes at once) and reads the bytes back through
// the open file.
Result<std::vector<uint8_t>> round_trip_capture_file(const std::filesystem::path& dir,
                                                     std::chrono::system_clock::time_point now,
                                                     const std::vector<uint8_t>& png);

// The whole path on any facility.
Result<std::vector<uint8_t>> capture_screen_png_with(const ScreenFacility& facility,
                                                     std::optional<ScreenPoint> centre,
                                                     const png::PngOptions& options,
                                                     const support::CancelToken& cancel = {});

}  // namespace zarvik::app
