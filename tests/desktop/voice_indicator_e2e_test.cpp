// The real program on the private desktop: holding the voice hotkey shows
// the "Zarv Voice" indicator under the bar; releasing it removes it.
#include <gtest/gtest.h>

#include "desktop/program_driver.h"
#include "integration/devservice_process.h"

namespace {

using namespace zarvik::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(VoiceIndicatorDesktop, HoldingTheVoiceKeyShowsTheIndicatorUnderTheBar) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session.sh";
    DevServiceProcess service({"--pace-ms", "2"});
    ::setenv("ZARVIK_SERVICE_URL", service.url("").c_str(), 1);
    const fs::path work = fresh_work_folder("voice-work");
    std::ofstream(work / "config.json") << R"({"api_key": "zarvik-dev-key"})";
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // Windows come and go while we look at them: a vanished one is not an error.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

    Program program(ZARVIK_BINARY_DIR "/zarvik", work, work / "stderr.log");
    ASSERT_TRUE(program.started());
    const Window bar = wait_for_drawn_bar(d, 20s);
    ASSERT_NE(bar, Window{0}) << read_file(work / "stderr.log");
    std::this_thread::sleep_for(500ms);  // the bar settles at its size
    EXPECT_FALSE(viewable(d, "Zarv Voice"));

    press_key(d, XK_Control_L, true);
    press_key(d, XK_v, true);
    Window indicator = 0;
    bool shown = wait_until([&] {
        auto found = windows_titled(d, "Zarv Voice");
        if (found.empty() || !viewable(d, "Zarv Voice")) return false;
        indicator = found.front();
        return distinct_colours(d, indicator) > 8;
    }, 10s);
    Placement b = placement(d, bar);
    Placement v = indicator ? placement(d, indicator) : Placement{};
    press_key(d, XK_v, false);
    press_key(d, XK_Control_L, false);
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
