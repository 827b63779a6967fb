// Runs under scripts/desktop-session.sh: a real Xvfb screen whose root
// background shows a known picture.
#include "app/capture_question.h"
#include "platform/platform_texts.h"
#include "platform/x11_screen.h"

#include <gtest/gtest.h>
#include <grp.h>
#include "unit/png_fixtures.h"
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

// Last: Xlib's macros (None, Status, ...) clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace zarvik;
using namespace zarvik::app;

namespace {

// The program's capture path on this platform's screens.
Result<std::vector<uint8_t>> capture_screen_png(std::optional<ScreenPoint> centre) {
    return capture_screen_png_with(platform::system_screen_facility(), centre, png::default_png_options());
}

// The top byte and the middle byte change from pixel to pixel, so a capture that is shifted or
// scaled shows up as wrong colours. The low byte changes once per 256-pixel block and exposes a
// shift by whole blocks. The y part begins at bit 3, so blocks keep separate values while x stays
// below 2048.
uint32_t pattern(int x, int y) {  // 0xRRGGBB, distinct across the whole screen
    // For x = 300, y = 2: r = 902 & 255 = 134, g = (10 ^ 300) & 255 = 38 and b = 1 * 7 = 7, which
    // gives 0x862607. The product y * 5 is taken before the xor.
    const uint32_t r = (x * 3 + y) & 255, g = (y * 5 ^ x) & 255, b = ((x >> 8) | ((y >> 8) << 3)) * 7 & 255;
    return r << 16 | g << 8 | b;
}

platform::RgbaImage decode(const std::vector<uint8_t>& png) { return png_fixtures::decode_png<platform::RgbaImage>(png); }

// Counts pixels of the decoded capture that differ from the pattern at
// the given screen offset; alpha must be 255 everywhere.
size_t mismatches(const platform::RgbaImage& img, int ox, int oy) {
    // An image with no pixels would also give 0, so the tests compare width and height with the
    // expected size before they trust this count.
    size_t bad = 0;
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t x = 0; x < img.width; ++x) {
            const uint8_t* p = &img.pixels[(size_t{y} * img.width + x) * 4];
            // ox and oy are the place of the image's first pixel on the screen. With ox = 640,
            // pixel (0, 0) of the capture has to match pattern(640, 0).
            const uint32_t want = pattern(ox + int(x), oy + int(y));
            if (p[0] != (want >> 16 & 255) || p[1] != (want >> 8 & 255) || p[2] != (want & 255) || p[3] != 255) ++bad;
        }
    }
    return bad;
}

// Paints the pattern as the root background and tells the compositor
// about it, then waits until the screen shows it.
class RootPicture : public testing::Environment {
public:
    // Runs once before the tests. It draws into a pixmap, makes that the root background, then
    // captures a corner through the platform code until the pattern appears there, so a slow
    // compositor does not fail the first test.
    void SetUp() override {
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr) << "no X display; run under scripts/desktop-session.sh";
        const int screen = DefaultScreen(dpy_);
        const Window root = RootWindow(dpy_, screen);
        width_ = DisplayWidth(dpy_, screen);
        height_ = DisplayHeight(dpy_, screen);
        // The pixmap belongs to this connection and is freed when it closes, which is why dpy_
        // stays open until TearDown.
        Pixmap pm = XCreatePixmap(dpy_, root, width_, height_, DefaultDepth(dpy_, screen));
        XImage* img = XCreateImage(dpy_, DefaultVisual(dpy_, screen), DefaultDepth(dpy_, screen), ZPixmap, 0,
                                   static_cast<char*>(std::malloc(size_t(width_) * height_ * 4)), width_, height_, 32, 0);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) XPutPixel(img, x, y, pattern(x, y));
        GC gc = XCreateGC(dpy_, pm, 0, nullptr);
        XPutImage(dpy_, pm, gc, img, 0, 0, 0, 0, width_, height_);
        XFreeGC(dpy_, gc);
        // This frees the pixel buffer along with the image, and for that reason the buffer came
        // from malloc and not from new or a vector.
        XDestroyImage(img);
        // A compositor that is still starting may miss the first notice,
        // so the picture is announced again until it shows.
        auto announce = [&] {
            for (const char* prop : {"_XROOTPMAP_ID", "_XSETROOT_ID"}) {
                Atom a = XInternAtom(dpy_, prop, False);
                XChangeProperty(dpy_, root, a, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pm), 1);
            }
            // A new background does not change what is already on the screen. XClearWindow
            // repaints the root with it, and XSync makes the server finish that before the
            // capture, which opens its own screen object, looks.
            XSetWindowBackgroundPixmap(dpy_, root, pm);
            XClearWindow(dpy_, root);
            XSync(dpy_, False);
        };
        announce();

        auto screen_ok = platform::X11Screen::open();
        ASSERT_TRUE(screen_ok.has_value()) << screen_ok.error();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int attempt = 1;; ++attempt) {
            if (attempt % 10 == 0) announce();
            // The probe is the 64 by 64 square in the bottom right corner, so its pattern offset
            // is (width_ - 64, height_ - 64).
            auto probe = screen_ok->capture({width_ - 64, height_ - 64, 64, 64});
            ASSERT_TRUE(probe.has_value()) << probe.error();
            if (mismatches(*probe, width_ - 64, height_ - 64) == 0) break;
            // With 50 ms between attempts the picture is announced again about twice a second, and
            // the whole wait ends after 10 seconds.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the screen never showed the picture";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    void TearDown() override {
        if (dpy_) XCloseDisplay(dpy_);
    }
    // Static, so that the tests can read the screen size without a pointer to the environment.
    // Both stay 0 until SetUp has run.
    static int width_, height_;

private:
    Display* dpy_ = nullptr;
};
int RootPicture::width_ = 0;
int RootPicture::height_ = 0;

// The initialiser runs before main, which registers the environment ahead of the tests. GoogleTest
// takes ownership of the object, so nothing here may delete it.
const auto* const kEnv = testing::AddGlobalTestEnvironment(new RootPicture);

std::string advice() {
    return std::string(platform::platform_text(platform::PlatformText::ScreenCaptureAdvice));
}

// Points TMPDIR at a fresh folder for the life of the object, so that a test can tell from empty()
// whether a capture left a file behind. The destructor deletes the folder with its contents.
class PrivateTmpdir {
public:
    PrivateTmpdir() {
        char tmpl[] = "/tmp/zarvik-capture.XXXXXX";
        // mkdtemp writes the final name into tmpl, so the template has to be a writable array and
        // not a string literal.
        dir_ = mkdtemp(tmpl);
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    ~PrivateTmpdir() {
        unsetenv("TMPDIR");
        std::filesystem::remove_all(dir_);
    }
    bool empty() const { return std::filesystem::is_empty(dir_); }
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
};

int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

TEST(CaptureScreen, WholeMonitorAtFullSizeWithTheSamePixels) {
    PrivateTmpdir tmp;
    auto png = capture_screen_png(std::nullopt);
    ASSERT_TRUE(png.has_value()) << png.error();
    auto img = decode(*png);
    ASSERT_EQ(int(img.width), RootPicture::width_);
    ASSERT_EQ(int(img.height), RootPicture::height_);
    EXPECT_EQ(mismatches(img, 0, 0), 0u);
    EXPECT_TRUE(tmp.empty()) << "a capture file was left behind";
}

TEST(CaptureScreen, ChoosesTheMonitorUnderTheCentre) {
    const int half = RootPicture::width_ / 2, h = RootPicture::height_;
    // Splits the one screen into two logical monitors side by side. On a screen 1280 wide, ZL
    // covers x from 0 to 639 and ZR starts at 640. The numbers after the slashes are sizes in
    // millimetres.
    ASSERT_EQ(run("xrandr --setmonitor ZL " + std::to_string(half) + "/254x" + std::to_string(h) +
                  "/286+0+0 screen && xrandr --setmonitor ZR " + std::to_string(half) + "/254x" +
                  std::to_string(h) + "/286+" + std::to_string(half) + "+0 none"),
              0);
    struct Case {
        const char* name;
        std::optional<ScreenPoint> centre;
        // Left edge of the monitor that should be captured, used as the pattern offset. A point
        // outside both monitors and a missing point are both expected to give the one at 0.
        int expect_x;
    };
    const Case cases[] = {
        {"inside the second", ScreenPoint{half + 100, 200}, half},
        {"inside the first", ScreenPoint{10, h - 1}, 0},
        {"outside every monitor", ScreenPoint{-5, 5000}, 0},
        {"no centre", std::nullopt, 0},
    };
    PrivateTmpdir tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto png = capture_screen_png(c.centre);
        ASSERT_TRUE(png.has_value()) << png.error();
        auto img = decode(*png);
        ASSERT_EQ(int(img.width), half);
        ASSERT_EQ(int(img.height), h);
        EXPECT_EQ(mismatches(img, c.expect_x, 0), 0u);
    }
    EXPECT_TRUE(tmp.empty());
    // The monitors live in the X server and outlast this test, so they are removed to give later
    // tests the undivided screen again.
    run("xrandr --delmonitor ZR; xrandr --delmonitor ZL");
}

TEST(CaptureScreen, UnreachableDisplayFailsWhileListing) {
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    const std::string saved = std::getenv("DISPLAY");
    setenv("DISPLAY", ":4711", 1);
    auto png = capture_screen_png(ScreenPoint{1, 1});
    // Restored before the assertions, since a failing ASSERT returns at once and would leave the
    // following tests with a dead display.
    setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_FALSE(png.has_value());
    EXPECT_EQ(png.error(),
              "Screenshot capture failed while listing screens: cannot open X display \":4711\". " + advice());
}

TEST(CaptureScreen, UnwritableTmpdirGivesTheFileSystemText) {
    // Root may write anywhere, so the capture runs in a child that drops to nobody.
    PrivateTmpdir tmp;
    // mkdtemp creates the folder with mode 0700. With 0755 the unprivileged child can enter it but
    // still not create a file in it.
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    int pipe_fd[2];
    ASSERT_EQ(pipe(pipe_fd), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fd[0]);
        // Another spelling of the same display makes the child open its own
        // connection instead of sharing the parent's socket.
        setenv("DISPLAY", (std::string(std::getenv("DISPLAY")) + ".0").c_str(), 1);
        if (geteuid() == 0) {
            // The order matters: after setuid the process no longer has the right to change its
            // groups or its group id. Exit code 3 makes the status check in the parent fail.
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        } else {
            // Without root the child owns the folder, so it takes the write permission away from
            // itself instead.
            chmod(tmp.path().c_str(), 0555);
        }
        auto png = capture_screen_png(std::nullopt);
        const std::string text = png ? "no error" : png.error();
        (void)!write(pipe_fd[1], text.data(), text.size());
        // _exit skips destructors and exit handlers. A normal return would delete the parent's
        // temporary folder and carry on running tests in the child.
        _exit(0);
    }
    // While the parent holds a write end open, read would not report end of file and the loop
    // below would not finish.
    close(pipe_fd[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(pipe_fd[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(pipe_fd[0]);
    int status = 0;
    // The pipe is read to its end before this wait, so a child with a long message cannot block on
    // a full pipe while the parent waits for it.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(text, "Permission denied (os error 13)");
    EXPECT_TRUE(tmp.empty());
}
