// The real program on the private desktop: holding the voice hotkey shows
// the "Zarv Voice" indicator under the bar; releasing it removes it.
#include <gtest/gtest.h>

#include "desktop/program_driver.h"
#include "integration/devservice_process.h"

namespace {

using namespace zarvik::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Placed {
    int x = 0, y = 0, width = 0, height = 0;
};

Placed placed(Display* d, Window w) {
    XWindowAttributes attrs{};
    XGetWindowAttributes(d, w, &attrs);
    Placed p{0, 0, attrs.width, attrs.height};
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &p.x, &p.y, &child);
    return p;
}

bool viewable(Display* d, const std::string& title) {
    for (Window w : windows_titled(d, title)) {
        XWindowAttributes attrs{};
        if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable) return true;
    }
    return false;
}

void key(Display* d, KeySym sym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, 0);
    XFlush(d);
}

TEST(VoiceIndicatorDesktop, HoldingTheVoiceKeyShowsTheIndicatorUnderTheBar) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session.sh";
    DevServiceProcess service({"--port", "3005", "--pace-ms", "2"});
    fs::path work = fs::path(std::getenv("ZARVIK_SESSION_DIR") ? std::getenv("ZARVIK_SESSION_DIR") : "/tmp") /
                    "voice-work";
    fs::create_directories(work);
    std::ofstream(work / "config.json") << R"({"api_key": "zarvik-dev-key"})";
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // Windows come and go while we look at them: a vanished one is not an error.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

    Program program(ZARVIK_BINARY_DIR "/zarvik", work, work / "stderr.log");
    ASSERT_TRUE(program.started());
    Window bar = 0;
    ASSERT_TRUE(wait_until([&] {
        auto found = windows_titled(d, "Zarvik");
        if (found.empty()) return false;
        bar = found.front();
        return distinct_colours(d, bar) > 8;
    }, 20s)) << read_file(work / "stderr.log");
    std::this_thread::sleep_for(500ms);  // the bar settles at its size
    EXPECT_FALSE(viewable(d, "Zarv Voice"));

    key(d, XK_Control_L, true);
    key(d, XK_v, true);
    Window indicator = 0;
    bool shown = wait_until([&] {
        auto found = windows_titled(d, "Zarv Voice");
        if (found.empty() || !viewable(d, "Zarv Voice")) return false;
        indicator = found.front();
        return distinct_colours(d, indicator) > 8;
    }, 10s);
    Placed b = placed(d, bar);
    Placed v = indicator ? placed(d, indicator) : Placed{};
    key(d, XK_v, false);
    key(d, XK_Control_L, false);
    ASSERT_TRUE(shown) << read_file(work / "stderr.log");
    // Under the bar, left-aligned, at least as wide as the bar and 160 high.
    EXPECT_EQ(v.x, b.x);
    EXPECT_EQ(v.y, b.y + b.height + 10);
    EXPECT_GE(v.width, std::max(b.width, 320));
    EXPECT_EQ(v.height, 160);

    // Released: the indicator goes and the question is asked.
    EXPECT_TRUE(wait_until([&] { return !viewable(d, "Zarv Voice"); }, 5s));
    EXPECT_TRUE(wait_until([&] { return viewable(d, "Zarv Response"); }, 10s));

    send_control_key(d, XK_p);
    EXPECT_EQ(program.wait_exit(10s), 0) << read_file(work / "stderr.log");
    XCloseDisplay(d);
}

}  // namespace
