/*
 * Runs the screenshot-to-PNG path against a fake ScreenFacility whose lambdas hand out prepared
 * pixels, so no display is needed, and checks the picture or the exact error text that comes back.
 * The capture tests point TMPDIR at a directory of their own and then require it to be empty,
 * which is how a leaked capture file shows up. That variable belongs to the whole process, so it
 * is unset again before a later test asks for its directory. The remaining tests call the file
 * naming, creation and clean-up functions and the pixel conversion directly.
 */
#include "app/capture_question.h"
#include "platform/platform_texts.h"
#include "platform/x11_screen.h"
#include "unit/png_fixtures.h"

#include "support/quit_signals.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <random>

using namespace zarvik;
using namespace zarvik::app;
using platform::RgbaImage;
using platform::ScreenInfo;

namespace {

RgbaImage test_image(uint32_t w, uint32_t h, uint32_t seed) { return png_fixtures::noisy_ramp<RgbaImage>(w, h, seed); }

RgbaImage decode(const std::vector<uint8_t>& png) { return png_fixtures::decode_png<RgbaImage>(png); }

// Emptiness checks later on need a directory that starts out empty. The process id keeps test runs
// going on at the same time apart, and remove_all clears what an earlier process with the same id
// may have left.
std::filesystem::path fresh_dir(const char* name) {
    auto dir = std::filesystem::temp_directory_path() / (std::string(name) + "." + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Expected messages take the advice from the same platform table as the program, so these tests
// pin where it is appended and not its wording.
std::string advice() {
    return std::string(platform::platform_text(platform::PlatformText::ScreenCaptureAdvice));
}

}  // namespace

TEST(CapturePng, FollowsTheFacilityAndItsFailures) {
    // The two screens sit side by side: x 0 to 3 belongs to L and x 4 to 6 to R, so the point (5,
    // 1) selects R while (50, 50) hits neither and falls back to the first one listed.
    const ScreenInfo left{"L", {0, 0, 4, 2}, true};
    const ScreenInfo right{"R", {4, 0, 3, 2}, false};
    struct Case {
        const char* name;
        std::optional<ScreenPoint> centre;
        Result<std::vector<ScreenInfo>> listed;
        Result<RgbaImage> captured;
        std::string expect_screen;  // captured screen, or empty
        std::string expect_error;
    };
    const std::vector<Case> cases = {
        {"no centre: first listed", std::nullopt, std::vector{left, right}, test_image(4, 2, 1), "L", ""},
        {"centre on the second", ScreenPoint{5, 1}, std::vector{left, right}, test_image(3, 2, 1), "R", ""},
        {"centre outside every screen", ScreenPoint{50, 50}, std::vector{left, right}, test_image(4, 2, 1), "L", ""},
        {"nothing listed", ScreenPoint{50, 50}, std::vector<ScreenInfo>{}, test_image(1, 1, 1), "",
         "No screens were available for capture. " + advice()},
        {"listing fails", std::nullopt, fail("cannot open X display \":7\""), test_image(1, 1, 1), "",
         "Screenshot capture failed while listing screens: cannot open X display \":7\". " + advice()},
        {"capture fails", std::nullopt, std::vector{left}, fail("BadMatch (X request 73)"), "",
         "Screenshot capture failed while capturing the screen: BadMatch (X request 73). " + advice()},
    };
    auto dir = fresh_dir("zarvik-capture-unit");
    // Set after fresh_dir, because temp_directory_path itself reads TMPDIR and would otherwise
    // nest the directory.
    setenv("TMPDIR", dir.c_str(), 1);
    for (bool banded : {false, true})
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(banded ? "read in bands" : "read whole");
        // Whichever fake does the reading, whole or banded, records the screen it was asked for
        // here.
        std::string captured_name;
        ScreenFacility f;
        f.list_screens = [&] { return c.listed; };
        f.screen_at_point = [&](ScreenPoint p) -> Result<ScreenInfo> {
            if (!c.listed) return fail(c.listed.error());
            for (const auto& s : *c.listed)
                if (s.rect.contains(p.x, p.y)) return s;
            // A point outside the screens is an error at this level; the cases expect the capture
            // to recover from it by taking the first listed screen.
            return fail("none");
        };
        f.capture = [&](const ScreenInfo& s) {
            captured_name = s.name;
            return c.captured;
        };
        if (banded) {
            // Copies rows first to first + count - 1, at four bytes a pixel. For the 4 by 2 image
            // a row is 16 bytes, so first 1 and count 1 copy bytes 16 to 31.
            f.capture_rows = [&](const ScreenInfo& s, uint32_t first, uint32_t count, uint8_t* out) -> Status {
                captured_name = s.name;
                if (!c.captured) return fail(c.captured.error());
                const size_t row = size_t{c.captured->width} * 4;
                // EXPECT and not ASSERT, since a failing ASSERT returns without a value and would
                // not compile in a lambda returning Status.
                EXPECT_LE(first + count, c.captured->height);
                std::copy_n(c.captured->pixels.begin() + first * row, count * row, out);
                return {};
            };
        }
        auto got = capture_screen_png_with(f, c.centre, {});
        if (!c.expect_error.empty()) {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), c.expect_error);
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(captured_name, c.expect_screen);
        // Compares decoded pixels and not PNG bytes, so a change of compression settings does not
        // break the test.
        EXPECT_EQ(decode(*got).pixels, c.captured->pixels);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a capture file was left behind";

    // A band that fails after others went into the file: the capture's
    // own message, and the half-written file is gone.
    const RgbaImage tall = test_image(40, 300, 2);
    ScreenFacility f;
    f.list_screens = [&] { return std::vector{ScreenInfo{"T", {0, 0, 40, 300}, true}}; };
    f.screen_at_point = [&](ScreenPoint) -> Result<ScreenInfo> { return fail("none"); };
    uint32_t bands = 0;
    f.capture_rows = [&](const ScreenInfo&, uint32_t first, uint32_t count, uint8_t* out) -> Status {
        // Refuses a band that reaches past row 200 and counts the ones before it. Were the 300
        // rows asked for in one piece, the first call would fail and bands would stay 0, which the
        // check below catches.
        if (first + count > 200) return fail("BadMatch (X request 73)");
        ++bands;
        std::copy_n(tall.pixels.begin() + first * 160, count * 160, out);
        return {};
    };
    png::PngOptions options = png::default_png_options();
    options.segment_rows = 20;
    auto got = capture_screen_png_with(f, std::nullopt, options);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "Screenshot capture failed while capturing the screen: BadMatch (X request 73). " + advice());
    EXPECT_GT(bands, 0u);
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a capture file was left behind";
    unsetenv("TMPDIR");
    std::filesystem::remove_all(dir);
}

// A capture given up at any point stops reading the display, reports
// itself as given up (not as a capture failure), leaves no file behind and
// has joined the encoder's workers by the time it returns.
TEST(CapturePng, CancelledCaptureStopsWhereItIs) {
    // Linux lists one entry per live thread of the process in this directory, so the distance is
    // the current thread count.
    const auto threads_now = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"), {});
    };
    const RgbaImage tall = test_image(40, 300, 3);
    const ScreenInfo screen{"T", {0, 0, 40, 300}, true};
    struct Case {
        const char* name;
        bool banded;
        uint32_t cancel_at_row;  // cancelled once rows up to here were handed over
    };
    const Case cases[] = {
        {"before the first band", true, 0},
        {"with the first band", true, 1},
        {"half way", true, 150},
        {"with the last band", true, 300},
        {"while the whole screen is read", false, 300},
    };
    auto dir = fresh_dir("zarvik-capture-cancel");
    setenv("TMPDIR", dir.c_str(), 1);
    for (unsigned threads : {1u, 2u})
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        support::CancelSource source;
        // Row 0 means the token is already cancelled on entry, so a single read of the display is
        // enough to fail the case.
        if (c.cancel_at_row == 0) source.cancel();
        uint32_t rows_read = 0, calls_after_cancel = 0;
        ScreenFacility f;
        f.list_screens = [&] { return std::vector{screen}; };
        f.screen_at_point = [&](ScreenPoint) -> Result<ScreenInfo> { return screen; };
        f.capture = [&](const ScreenInfo&) -> Result<RgbaImage> {
            // Checked before this call cancels, so the call that triggers the cancellation is not
            // counted, just reads that come after it.
            if (source.cancelled()) ++calls_after_cancel;
            if (c.cancel_at_row == 300) source.cancel();
            return tall;
        };
        if (c.banded) {
            f.capture_rows = [&](const ScreenInfo&, uint32_t first, uint32_t count, uint8_t* out) -> Status {
                if (source.cancelled()) ++calls_after_cancel;
                std::copy_n(tall.pixels.begin() + first * 160, count * 160, out);
                rows_read = std::max(rows_read, first + count);
                // Compares the highest row handed over, so a threshold inside a band takes effect
                // at that band's end: with bands of 40 rows, 150 cancels after row 160.
                if (rows_read >= c.cancel_at_row) source.cancel();
                return {};
            };
        }
        png::PngOptions options = png::default_png_options();
        options.threads = threads;
        options.segment_rows = 40;
        // Taken right before the call, so threads that already existed cancel out in the
        // comparison afterwards.
        const auto before = threads_now();
        auto got = capture_screen_png_with(f, std::nullopt, options, source.token());
        ASSERT_FALSE(got.has_value());
        // Holds even when the last row had already been delivered: a finished read does not turn a
        // cancelled capture into a success.
        EXPECT_EQ(got.error(), kCaptureCancelled);
        EXPECT_EQ(calls_after_cancel, 0u) << "the display was read after the capture was given up";
        EXPECT_EQ(threads_now(), before) << "an encoder worker outlived the capture";
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a capture file was left behind";
    }
    unsetenv("TMPDIR");
    std::filesystem::remove_all(dir);
}

// A picture of the screen must not outlive the program, whichever way it
// ends: killed by a signal at any moment of a capture, with the program's
// quit handling or without any.
TEST(CaptureFile, SignalAtAnyMomentOfACaptureLeavesNoFile) {
    auto dir = fresh_dir("zarvik-capture-signal");
    const RgbaImage tall = test_image(64, 256, 5);
    const ScreenInfo screen{"T", {0, 0, 64, 256}, true};
    // The fixed seed repeats the same sequence of delays in every run, though scheduling still
    // shifts where a signal lands.
    std::mt19937 rng(26);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (int round = 0; round < 60; ++round) {
        // Two handling modes and three signals give six combinations, each met ten times in 60
        // rounds. Round 4, for instance, sends SIGINT without a handler, and round 5 sends SIGHUP
        // with quit handling.
        const bool handled = round % 2 == 1;
        const int sig = signals[round % 3];
        SCOPED_TRACE(testing::Message() << "round " << round << (handled ? ", quit handling" : ", no handler"));
        // The pipe holds the parent back until the child is set up.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Done after the fork, so the parent's environment stays untouched.
            setenv("TMPDIR", dir.c_str(), 1);
            // Must come before the byte is written: a signal arriving earlier would meet the
            // default action and kill a child that is expected to exit normally.
            if (handled) support::QuitSignals::install();
            (void)!write(ready[1], "r", 1);
            ScreenFacility f;
            f.list_screens = [&] { return std::vector{screen}; };
            f.screen_at_point = [&](ScreenPoint) -> Result<ScreenInfo> { return screen; };
            f.capture_rows = [&](const ScreenInfo&, uint32_t first, uint32_t count, uint8_t* out) -> Status {
                // Stretches a capture so that the random delay can land inside one. If bands
                // follow the 8-row segments, 256 rows make 32 calls and nearly 10 ms of sleeping,
                // against a delay of up to 30 ms.
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                std::copy_n(tall.pixels.begin() + first * 256, count * 256, out);
                return {};
            };
            png::PngOptions options = png::default_png_options();
            options.threads = 1;
            options.segment_rows = 8;
            while (support::QuitSignals::received() == 0) (void)capture_screen_png_with(f, std::nullopt, options);
            // Reached once quit handling has recorded a signal; without it the loop ends by the
            // child's death. _exit keeps the forked copy from running the test program's own exit
            // handlers.
            _exit(0);
        }
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        close(ready[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(rng)));
        ASSERT_EQ(kill(child, sig), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // An unhandled signal ends the child with no clean-up code run, so in those rounds an
        // empty directory means no file name was left to remove.
        if (handled)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        else
            EXPECT_TRUE(WIFSIGNALED(status)) << status;
        // Stops at the first leftover, which would make the following rounds fail as well.
        ASSERT_TRUE(std::filesystem::is_empty(dir)) << "a capture file was left behind";
    }
    std::filesystem::remove_all(dir);
}

// At start the program removes what an earlier run could not: its own
// capture files, and nothing else.
TEST(CaptureFile, StaleCaptureFilesOfOursAreRemovedAtStart) {
    using namespace std::chrono;
    auto dir = fresh_dir("zarvik-capture-stale");
    const auto now = system_clock::now();
    // The stream is closed before the times are set, since a later flush would renew the
    // modification time. chmod is explicit because the mode at creation depends on the umask. Ages
    // are cut to whole seconds.
    auto make = [&](const std::string& name, mode_t mode, seconds age) {
        const auto path = dir / name;
        { std::ofstream(path) << "png"; }
        chmod(path.c_str(), mode);
        const auto when = system_clock::to_time_t(now - age);
        struct timespec times[2] = {{when, 0}, {when, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    };
    make("zarv_capture_1700000000123.png", 0600, hours(2));    // ours, left by a crash: goes
    make("zarv_capture_1700000000124.png", 0600, minutes(1));  // ours: goes
    make("zarv_capture_1700000000125.png", 0600, seconds(0));  // being written right now: stays
    make("zarv_capture_17x.png", 0600, hours(2));              // not our name: stays
    make("zarv_capture_.png", 0600, hours(2));                 // not our name: stays
    make("zarv_capture_1700000000126.png", 0644, hours(2));    // not made by us: stays
    make("notes.txt", 0600, hours(2));
    // The name fits and the target is an old 0600 file, so a check that followed the link would
    // take it for one of ours.
    std::filesystem::create_symlink("notes.txt", dir / "zarv_capture_1700000000127.png");
    // Giving a file to another user needs root, so this case is skipped otherwise.
    if (geteuid() == 0) {
        make("zarv_capture_1700000000128.png", 0600, hours(2));  // another user's: stays
        ASSERT_EQ(chown((dir / "zarv_capture_1700000000128.png").c_str(), 65534, 65534), 0);
    }
    // The count also covers the files without a check of their own below, such as the name with no
    // digits and the other user's file.
    EXPECT_EQ(remove_stale_capture_files(dir, now), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir / "zarv_capture_1700000000123.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "zarv_capture_1700000000124.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "zarv_capture_1700000000125.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "zarv_capture_17x.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "zarv_capture_1700000000126.png"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "zarv_capture_1700000000127.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "notes.txt"));
    EXPECT_EQ(remove_stale_capture_files("/nonexistent-zarvik-dir", now), 0u);
    std::filesystem::remove_all(dir);
}

TEST(CaptureFile, NamedByMillisecondsPrivateAndNeverReused) {
    using namespace std::chrono;
    const system_clock::time_point t{milliseconds{1700000000123}};
    EXPECT_EQ(capture_file_name(t).value(), "zarv_capture_1700000000123.png");
    // 999999 ns is just under one millisecond and is cut down to 0, not rounded up to 1.
    EXPECT_EQ(capture_file_name(system_clock::time_point{nanoseconds{999999}}).value(), "zarv_capture_0.png");
    EXPECT_EQ(capture_file_name(system_clock::time_point{milliseconds{-1}}).error(),
              "second time provided was later than self");

    auto dir = fresh_dir("zarvik-capture-file");
    // Someone else's file and a planted link take the first two names.
    { std::ofstream(dir / "zarv_capture_1700000000123.png") << "theirs"; }
    // The link's target does not exist, so a plain existence test would call the name free, and
    // opening it for creation without exclusivity would write through to the target.
    std::filesystem::create_symlink(dir / "target", dir / "zarv_capture_1700000000124.png");
    // With the mask cleared, the 0600 found below has to come from the creation call itself. The
    // mask is process-wide, so it is restored before an assertion can leave the test.
    const mode_t old_mask = umask(0);
    auto file = create_capture_file(dir, t);
    umask(old_mask);
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(file->path.filename(), "zarv_capture_1700000000125.png");
    struct stat st{};
    ASSERT_EQ(fstat(file->fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The descriptor is the caller's to close; closing it leaves the file in place, and it counts
    // among the three entries below.
    close(file->fd);
    EXPECT_FALSE(std::filesystem::exists(dir / "target"));
    std::ifstream theirs(dir / "zarv_capture_1700000000123.png");
    std::string text;
    theirs >> text;
    EXPECT_EQ(text, "theirs");

    // The round trip hands back exactly what it wrote and leaves nothing new.
    const std::vector<uint8_t> bytes = {1, 2, 3, 0, 255};
    EXPECT_EQ(round_trip_capture_file(dir, t, bytes).value(), bytes);
    // Their file, the link and the 125 file from above. The round trip starts from the same time,
    // so it has to step past these names and then delete its own.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 3);
    std::filesystem::remove(dir / "zarv_capture_1700000000125.png");
    std::filesystem::remove_all(dir);

    auto missing = round_trip_capture_file("/nonexistent-zarvik-dir", t, bytes);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(CaptureConvert, BgrxAndOtherLayoutsBecomeRgba) {
    // Two pixels per row, a padded stride of 12 bytes, two rows.
    const uint8_t bgrx[24] = {1, 2, 3, 9, 4, 5, 6, 9, 0, 0, 0, 0, 7, 8, 10, 9, 11, 12, 13, 9, 0, 0, 0, 0};
    uint8_t out[16];
    // Least significant byte first, 1, 2, 3, 9 reads as 0x09030201; the masks pick red 3, green 2,
    // blue 1, and alpha becomes 255 whatever the fourth byte holds. The second row starts at byte
    // 12, after the padding, and the output is packed without any.
    ASSERT_TRUE(platform::convert_to_rgba(bgrx, 2, 2, 12, false, 0xFF0000, 0xFF00, 0xFF, out).has_value());
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16),
              (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255, 10, 8, 7, 255, 13, 12, 11, 255}));
    // Most significant byte first, red in the low byte: X, B, G, R in memory.
    const uint8_t xbgr[8] = {9, 1, 2, 3, 9, 4, 5, 6};
    ASSERT_TRUE(platform::convert_to_rgba(xbgr, 2, 1, 8, true, 0xFF, 0xFF00, 0xFF0000, out).has_value());
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
    // These masks span five, six and five bits instead of whole bytes, and such a layout is
    // refused.
    EXPECT_FALSE(platform::convert_to_rgba(xbgr, 2, 1, 8, false, 0xF800, 0x7E0, 0x1F, out).has_value());
}
