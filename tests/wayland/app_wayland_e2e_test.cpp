// The real program on the headless sway session (scripts/wayland-session.sh)
// against the development service: with the bar on each of the two
// outputs (the second at scale 2), a screenshot question uploads a PNG of
// exactly that output's pixel size in that output's colour, and the answer
// window sits 10 points under the bar, where sway would have centred it,
// letting a click through to the X11 window below. The bar is an X11
// window under XWayland; the picture comes from the desktop portal.
#include <gtest/gtest.h>

#include "desktop/program_driver.h"
#include "integration/devservice_process.h"

#include <optional>
#include <sstream>
#include <utility>

namespace {

using namespace zarvik::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct SessionOutput {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    double scale = 1;
    uint32_t rgb = 0;
};

std::vector<SessionOutput> session_outputs() {
    std::vector<SessionOutput> out;
    std::istringstream lines(std::getenv("ZARVIK_OUTPUTS") ? std::getenv("ZARVIK_OUTPUTS") : "");
    std::string line, colour;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        SessionOutput o;
        if (in >> o.name >> o.x >> o.y >> o.width >> o.height >> o.scale >> colour) {
            o.rgb = uint32_t(std::stoul(colour, nullptr, 16));
            out.push_back(o);
        }
    }
    return out;
}

// The top-level X11 windows with this title, also those no window manager
// lists (override-redirect).
std::vector<Window> top_windows_titled(Display* d, const std::string& title) {
    std::vector<Window> out;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return out;
    for (unsigned int i = 0; i < count; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            if (title == name) out.push_back(children[i]);
            XFree(name);
        }
    }
    if (children) XFree(children);
    return out;
}

Window shown_window(Display* d, const std::string& title) {
    for (Window w : top_windows_titled(d, title)) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
    }
    return 0;
}

// A plain X11 window that sway tiles over the focused output, painted in
// the output's own colour (so the screenshot still shows that colour),
// noting the button presses it gets.
struct WindowBelow {
    Display* d = XOpenDisplay(nullptr);
    Window w = 0;
    explicit WindowBelow(uint32_t rgb) {
        if (!d) return;
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 200, 0, 0, rgb);
        XStoreName(d, w, "below");
        XSelectInput(d, w, ButtonPressMask);
        XMapWindow(d, w);
        XFlush(d);
    }
    ~WindowBelow() {
        if (w) XDestroyWindow(d, w);
        if (d) XCloseDisplay(d);
    }
    // Where the last press landed, in root coordinates.
    std::optional<std::pair<int, int>> press() {
        std::optional<std::pair<int, int>> at;
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ButtonPress) at = std::pair{e.xbutton.x_root, e.xbutton.y_root};
        }
        return at;
    }
};

void click_at(Display* d, int x, int y) {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(200ms);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
}

// What a desktop shortcut bound to `zarvik --send ACTION` runs: on Wayland
// the program grabs no keys (XWayland sees none typed into Wayland windows).
void send_action(const fs::path& work, const std::string& action) {
    Program sender(ZARVIK_BINARY_DIR "/zarvik", work, work / "send.log", {"--send", action});
    EXPECT_EQ(sender.wait_exit(10s), 0) << read_file(work / "send.log");
}

TEST(ProgramOnWayland, TheScreenshotAndTheAnswerBelongToTheOutputUnderTheBar) {
    ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run inside scripts/wayland-session.sh";
    const auto outputs = session_outputs();
    ASSERT_EQ(outputs.size(), 2u);
    DevServiceProcess service({"--pace-ms", "1"});
    ::setenv("ZARVIK_SERVICE_URL", service.url("").c_str(), 1);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // A window the program closes while it is looked at (a tooltip) is no
    // reason to end the test: such a call just fails.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

    for (const auto& o : outputs) {
        SCOPED_TRACE(o.name);
        service.reset();
        // A window to click through to, on this output.
        ASSERT_EQ(std::system(("swaymsg focus output " + o.name + " >/dev/null").c_str()), 0);
        WindowBelow below(o.rgb);
        ASSERT_NE(below.w, 0u);
        const int out_w = int(o.width / o.scale), out_h = int(o.height / o.scale);
        ASSERT_TRUE(wait_until([&] {
            const Placement p = placement(d, below.w);
            return p.x == o.x && p.y == o.y && p.width == out_w && p.height == out_h;
        }, 10s)) << "sway did not tile the window below over " << o.name;

        // The bar opens where it was left, not where sway would put it
        // (in the middle of the focused output).
        const int bar_x = o.x + 60, bar_y = o.y + 40;
        const fs::path work = fresh_work_folder("wayland-e2e-" + o.name);
        std::ofstream(work / "config.json") << R"({"api_key": "zarvik-dev-key", "main_position": {"x": )"
                                            << bar_x << R"(, "y": )" << bar_y << "}}";
        Program program(ZARVIK_BINARY_DIR "/zarvik", work, work / "stderr.log");
        ASSERT_TRUE(program.started());
        Window bar = 0;
        ASSERT_TRUE(wait_until([&] { return (bar = shown_window(d, "Zarvik")) != 0; }, 15s))
            << read_file(work / "stderr.log");
        Placement b;
        ASSERT_TRUE(wait_until([&] {
            b = placement(d, bar);
            return b.x == bar_x && b.y == bar_y;
        }, 5s)) << "the bar is at " << b.x << "," << b.y;

        // The key was checked and the bar has faded in (XWayland gives no
        // pixels of its root window to look at).
        ASSERT_TRUE(wait_until([&] { return count_path(service.requests(), "/v1/app/key-check") >= 1; }, 10s));
        std::this_thread::sleep_for(1500ms);
        send_action(work, "screenshot");
        nlohmann::json requests;
        ASSERT_TRUE(wait_until([&] {
            requests = service.requests();
            return count_path(requests, "/v1/image-stream") == 1;
        }, 30s)) << read_file(work / "stderr.log");
        for (const auto& r : requests) {
            if (r["path"] != "/v1/image-stream") continue;
            const auto& part = r["form"]["parts"][0];
            ASSERT_TRUE(part.contains("png")) << r.dump().substr(0, 2000);
            EXPECT_EQ(part["png"]["width"], o.width);
            EXPECT_EQ(part["png"]["height"], o.height);
            EXPECT_EQ(part["png"]["common_rgb"].get<uint32_t>(), o.rgb);
            EXPECT_GT(part["png"]["common_share"].get<double>(), 0.5);
        }
        // The answer window: 10 points under the bar, left-aligned with
        // it, inside the bar's output, above the window below and letting
        // a click through to it.
        Window answer = 0;
        ASSERT_TRUE(wait_until([&] { return (answer = shown_window(d, "Zarv Response")) != 0; }, 10s));
        Placement a;
        const bool under = wait_until([&] {
            b = placement(d, bar);
            a = placement(d, answer);
            return a.x == b.x && a.y == b.y + b.height + 10;
        }, 10s);
        EXPECT_TRUE(under) << "bar " << b.x << "," << b.y << " " << b.width << "x" << b.height << "; answer "
                           << a.x << "," << a.y << " " << a.width << "x" << a.height;
        EXPECT_EQ(b.x, bar_x) << "the bar moved";
        EXPECT_EQ(b.y, bar_y) << "the bar moved";
        EXPECT_GE(a.x, o.x);
        EXPECT_LE(a.x + a.width, o.x + out_w);
        EXPECT_LE(a.y + a.height, o.y + out_h);
        below.press();
        const int cx = a.x + a.width / 2, cy = a.y + a.height / 2;
        click_at(d, cx, cy);
        std::optional<std::pair<int, int>> press;
        EXPECT_TRUE(wait_until([&] { return (press = below.press()).has_value(); }, 5s))
            << "the click on the answer window did not reach the window below";
        if (press) {
            EXPECT_EQ(*press, std::pair(cx, cy));
        }
        EXPECT_NE(shown_window(d, "Zarv Response"), 0u) << "a click through the answer must not close it";

        send_action(work, "quit");
        EXPECT_EQ(program.wait_exit(10s), 0) << read_file(work / "stderr.log");
    }
    XCloseDisplay(d);
}

}  // namespace
