// The real program's two doors on the private desktop: the first start with
// no configuration asks for the key; the development key typed there opens
// the bar and goes to the keyring, not the file; the settings button opens
// the settings window, whose theme list reaches config.json and the
// development service.
#include <gtest/gtest.h>

#include <httplib.h>

// Before Xlib, which defines Status as a macro.
#include "platform/credential_store.h"

#include "desktop/program_driver.h"
#include "integration/devservice_process.h"

namespace {

using namespace zarvik::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The theme list and its "Light" row, in settings window points (the
// layout is fixed: 320 by 575, fixed margins and fonts; on this desktop the
// two lines under the stealth box move them 24 points down).
constexpr int kThemeListY = 492;
constexpr int kLightRowY = 523;
// The background colour's swatch in the Colors card.
constexpr int kBackgroundSwatchX = 97;
constexpr int kBackgroundSwatchY = 399;

// Where a window's inside sits on the screen, and its size.
struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
};
Placement placement(Display* d, Window w) {
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    Placement p{0, 0, a.width, a.height};
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &p.x, &p.y, &child);
    return p;
}

void click(Display* d, int x, int y) {
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XFlush(d);
    std::this_thread::sleep_for(100ms);
    XTestFakeButtonEvent(d, 1, True, 0);
    XFlush(d);
    std::this_thread::sleep_for(60ms);
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
    std::this_thread::sleep_for(150ms);
}

void type_key(Display* d, KeySym sym, std::chrono::milliseconds held = 0ms) {
    KeyCode code = XKeysymToKeycode(d, sym);
    XTestFakeKeyEvent(d, code, True, 0);
    XFlush(d);
    std::this_thread::sleep_for(held);
    XTestFakeKeyEvent(d, code, False, 0);
    XFlush(d);
    std::this_thread::sleep_for(15ms);
}

// Letters, digits and '-' are enough for the development key.
void type_text(Display* d, const std::string& text) {
    for (char c : text) {
        char name[2] = {c, 0};
        type_key(d, c == '-' ? XK_minus : XStringToKeysym(name));
    }
}

Window only_window(Display* d, const std::string& title) {
    auto found = windows_titled(d, title);
    return found.empty() ? 0 : found.front();
}

// Pixels of plain green inside a window: only the colour picker's hue bar
// shows them on the settings window.
size_t green_pixels(Display* d, Window w) {
    Placement p = placement(d, w);
    XImage* image = XGetImage(d, DefaultRootWindow(d), p.x, p.y, unsigned(p.width), unsigned(p.height), AllPlanes,
                              ZPixmap);
    if (!image) return 0;
    size_t n = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            unsigned long px = XGetPixel(image, x, y);
            unsigned r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
            n += g > 180 && r < 100 && b < 100;
        }
    XDestroyImage(image);
    return n;
}

nlohmann::json recorded_settings(int port) {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/_control/settings");
    if (!res || res->status != 200) return nullptr;
    return nlohmann::json::parse(res->body, nullptr, false);
}

TEST(KeySetupAndSettings, FirstStartKeyThenThemeReachesFileAndService) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session.sh";
    // A development service of its own on a free port, which the program is pointed at.
    DevServiceProcess service({"--pace-ms", "0"});
    ASSERT_GT(service.port(), 0);
    ::setenv("ZARVIK_SERVICE_URL", service.url("").c_str(), 1);

    fs::path work = fs::path(std::getenv("ZARVIK_SESSION_DIR") ? std::getenv("ZARVIK_SESSION_DIR") : "/tmp") /
                    "ui-windows-work";
    fs::remove_all(work);
    fs::create_directories(work);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // Windows close while the test looks at them; such errors are no failure.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // The test's own look into the keyring waits as long as it takes: on a
    // busy machine a first answer has taken seconds, and a look that gave
    // up would read from memory for the rest of the test.
    auto keyring = zarvik::platform::make_secret_service_store(30s);
    ASSERT_TRUE(keyring->remove_api_key().has_value());

    Program program(ZARVIK_BINARY_DIR "/zarvik", work, work / "stderr.log");
    ASSERT_TRUE(program.started());

    // First start: the key setup window, and no key check.
    Window setup = 0;
    ASSERT_TRUE(wait_until([&] { return (setup = only_window(d, "Zarvik - Setup")) != 0; }, 10s))
        << read_file(work / "stderr.log");
    ASSERT_TRUE(wait_until([&] { return distinct_colours(d, setup) > 8; }, 5s));
    // Nothing draws the bar before a key is accepted: it is not on screen.
    EXPECT_FALSE(viewable(d, "Zarvik"));

    // Typing goes straight into the key field once the window manager has
    // given the window the focus, as a user sees it; Enter submits it.
    ASSERT_TRUE(wait_until([&] {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(d, &focused, &revert);
        return focused == setup;
    }, 5s)) << "the key setup window never got the keyboard focus";
    type_text(d, "zarvik-dev-key");
    type_key(d, XK_Return);  // a quick tap, as xdotool key sends it

    Window bar = 0;
    ASSERT_TRUE(wait_until([&] {
        bar = only_window(d, "Zarvik");
        return bar != 0 && only_window(d, "Zarvik - Setup") == 0 && distinct_colours(d, bar) > 8;
    }, 10s)) << read_file(work / "stderr.log");

    // The key lives in the keyring; the file holds "" for it.
    ASSERT_TRUE(wait_until([&] {
        auto stored = keyring->read_api_key();
        return stored && *stored && **stored == "zarvik-dev-key";
    }, 5s));
    std::string file = read_file(work / "config.json");
    EXPECT_NE(file.find("\"api_key\": \"\""), std::string::npos) << file;
    EXPECT_EQ(file.find("zarvik-dev-key"), std::string::npos) << file;

    // The gear sits left of the quit button at the bar's right end.
    std::this_thread::sleep_for(500ms);  // the bar has faded in
    Placement b = placement(d, bar);
    click(d, b.x + b.width - 52, b.y + b.height / 2);
    Window settings = 0;
    ASSERT_TRUE(wait_until([&] { return (settings = only_window(d, "Settings")) != 0; }, 5s))
        << read_file(work / "stderr.log");
    ASSERT_TRUE(wait_until([&] { return distinct_colours(d, settings) > 8; }, 5s));
    Placement s = placement(d, settings);
    EXPECT_EQ(s.width, 320);
    EXPECT_EQ(s.height, 575);

    // The theme list: open it, pick its second row.
    std::this_thread::sleep_for(300ms);
    { Placement s2 = placement(d, settings); fprintf(stderr, "TRACE pid %d settings at %d,%d %dx%d (before sleep %d,%d)\n", program.pid(), s2.x, s2.y, s2.width, s2.height, s.x, s.y); }
    click(d, s.x + 70, s.y + kThemeListY);
    click(d, s.x + 70, s.y + kLightRowY);

    ASSERT_TRUE(wait_until([&] {
        return read_file(work / "config.json").find("\"theme\": \"light\"") != std::string::npos;
    }, 8s)) << read_file(work / "config.json");
    nlohmann::json mirrored;
    ASSERT_TRUE(wait_until([&] {
        mirrored = recorded_settings(service.port());
        return mirrored.is_object() && mirrored.value("theme", "") == "light";
    }, 8s)) << mirrored.dump();
    EXPECT_EQ(mirrored.value("api_key", ""), "zarvik-dev-key");

    send_control_key(d, XK_p);
    EXPECT_EQ(program.wait_exit(10s), 0) << read_file(work / "stderr.log");
    XCloseDisplay(d);
}

}  // namespace

namespace {

// Clicks that reach the program in awkward moments still land: an instant
// click (press and release within one frame) on a settings window opened a
// moment ago, and two clicks read in one go, the second on a popup the
// first opened, with the pointer already gone from the first.
// Started while its service is down, the program shows the key setup
// window and asks again by itself: once the service is up the bar appears,
// with no click.
TEST(KeySetupAndSettings, UnreachableServiceIsAskedAgainUntilItAnswers) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session.sh";
    const int port = closed_port();
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    ::setenv("ZARVIK_SERVICE_URL", origin.c_str(), 1);
    const fs::path work = fresh_work_folder("ui-windows-retry");
    auto keyring = zarvik::platform::make_secret_service_store(30s);
    ASSERT_TRUE(keyring->remove_api_key().has_value());
    {
        std::ofstream(work / "config.json") << R"({"api_key": "zarvik-dev-key"})";
    }
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

    Program program(ZARVIK_BINARY_DIR "/zarvik", work, work / "stderr.log");
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_until([&] { return viewable(d, "Zarvik - Setup"); }, 20s)) << read_file(work / "stderr.log");
    EXPECT_FALSE(viewable(d, "Zarvik"));
    // It keeps failing while nothing listens, and says where it looks.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(viewable(d, "Zarvik - Setup"));
    EXPECT_NE(read_file(work / "stderr.log").find("Request to " + origin + "/v1/app/key-check failed"),
              std::string::npos);

    DevServiceProcess service({"--pace-ms", "0", "--port", std::to_string(port)});
    ASSERT_EQ(service.port(), port);
    // The next attempts come at most a few seconds apart at this point.
    EXPECT_NE(wait_for_drawn_bar(d, 30s), 0u) << read_file(work / "stderr.log");
    EXPECT_TRUE(wait_until([&] { return !viewable(d, "Zarvik - Setup"); }, 5s));

    send_control_key(d, XK_p);
    EXPECT_EQ(program.wait_exit(10s), 0) << read_file(work / "stderr.log");
    EXPECT_TRUE(keyring->remove_api_key().has_value());
    ::unsetenv("ZARVIK_SERVICE_URL");
    XCloseDisplay(d);
}

// What another program pasting would get: the CLIPBOARD selection as
// UTF-8 text, asked for by a second X client; empty when nobody owns it.
std::string clipboard_text(Display* d) {
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom prop = XInternAtom(d, "ZARVIK_TEST_PASTE", False);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(d, clipboard, utf8, prop, w, CurrentTime);
    XFlush(d);
    std::string text;
    XEvent e;
    const bool answered = wait_until([&] { return XCheckTypedWindowEvent(d, w, SelectionNotify, &e) == True; }, 5s);
    if (answered && e.xselection.property != None) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, prop, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success && data) {
            text.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
    }
    XDestroyWindow(d, w);
    return text;
}

// A right click on the bar opens its menu; "Copy answer" and "Copy last
// code block" put the answer's text and its code where another program's
// paste finds them, and they stay there after the answer is closed.
TEST(BarMenu, CopiesReachOtherPrograms) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session.sh";
    DevServiceProcess service({"--pace-ms", "0"});
    ::setenv("ZARVIK_SERVICE_URL", service.url("").c_str(), 1);
    const fs::path work = fresh_work_folder("ui-windows-copy");
    auto keyring = zarvik::platform::make_secret_service_store(30s);
    ASSERT_TRUE(keyring->remove_api_key().has_value());
    { std::ofstream(work / "config.json") << R"({"api_key": "zarvik-dev-key"})"; }
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Program program(ZARVIK_BINARY_DIR "/zarvik", work, work / "stderr.log");
    ASSERT_TRUE(program.started());
    const Window bar = wait_for_drawn_bar(d, 30s);
    ASSERT_NE(bar, 0u) << read_file(work / "stderr.log");
    send_control_key(d, XK_q);
    ASSERT_TRUE(wait_until([&] { return count_path(service.requests(), "/v1/image-stream") >= 1; }, 20s));
    ASSERT_TRUE(wait_until([&] { return viewable(d, "Zarv Response"); }, 10s));
    std::this_thread::sleep_for(1s);

    auto menu_row = [&](int row) {
        const Placement b = placement(d, bar);
        XTestFakeMotionEvent(d, -1, b.x + 40, b.y + b.height / 2, 0);
        XTestFakeButtonEvent(d, 3, True, 0);
        XTestFakeButtonEvent(d, 3, False, 0);
        XFlush(d);
        Window menu = 0;
        EXPECT_TRUE(wait_until([&] {
            auto found = windows_titled(d, "Zarvik Menu");
            if (found.empty() || !viewable(d, "Zarvik Menu")) return false;
            menu = found.front();
            return true;
        }, 5s)) << "no menu";
        if (!menu) return;
        std::this_thread::sleep_for(300ms);
        const Placement m = placement(d, menu);
        click(d, m.x + 30, m.y + 6 + 22 * row + 11);
    };
    menu_row(0);
    std::string copied;
    EXPECT_TRUE(wait_until([&] { return !(copied = clipboard_text(d)).empty(); }, 5s));
    EXPECT_NE(copied.find("Your screenshot"), std::string::npos) << copied;
    EXPECT_NE(copied.find("```"), std::string::npos) << copied;  // the Markdown itself
    menu_row(1);
    EXPECT_TRUE(wait_until([&] { return clipboard_text(d).find("```") == std::string::npos; }, 5s));
    const std::string code = clipboard_text(d);
    EXPECT_NE(code.find("width:"), std::string::npos) << code;
    // Closed answer: the clipboard still has it.
    send_control_key(d, XK_x);
    EXPECT_TRUE(wait_until([&] { return !viewable(d, "Zarv Response"); }, 5s));
    EXPECT_EQ(clipboard_text(d), code);

    send_control_key(d, XK_p);
    EXPECT_EQ(program.wait_exit(10s), 0) << read_file(work / "stderr.log");
    EXPECT_TRUE(keyring->remove_api_key().has_value());
    ::unsetenv("ZARVIK_SERVICE_URL");
    XCloseDisplay(d);
}

TEST(SettingsClicks, InstantAndLateClicksLandWhereTheyWereMade) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session.sh";
    DevServiceProcess service({"--pace-ms", "0"});
    ASSERT_GT(service.port(), 0);
    ::setenv("ZARVIK_SERVICE_URL", service.url("").c_str(), 1);
    fs::path work = fresh_work_folder("settings-clicks-work");
    {
        std::ofstream(work / "config.json") << R"({"api_key": "zarvik-dev-key"})";
    }
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

    Program program(ZARVIK_BINARY_DIR "/zarvik", work, work / "stderr.log");
    ASSERT_TRUE(program.started());
    Window bar = wait_for_drawn_bar(d, 10s);
    ASSERT_NE(bar, 0u) << read_file(work / "stderr.log");
    std::this_thread::sleep_for(500ms);  // the bar has faded in
    Placement b = placement(d, bar);
    click(d, b.x + b.width - 52, b.y + b.height / 2);
    Window settings = 0;
    ASSERT_TRUE(wait_until([&] { return (settings = only_window(d, "Settings")) != 0; }, 5s));
    ASSERT_TRUE(wait_until([&] { return distinct_colours(d, settings) > 8; }, 5s));
    ASSERT_EQ(green_pixels(d, settings), 0u);

    // Press and release at once on the background swatch, then no more
    // input: its picker shows.
    Placement s = placement(d, settings);
    XTestFakeMotionEvent(d, -1, s.x + kBackgroundSwatchX, s.y + kBackgroundSwatchY, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
    EXPECT_TRUE(wait_until([&] { return green_pixels(d, settings) > 50; }, 5s))
        << "the instant click on the swatch opened no picker";

    // Two clicks the program reads in one go (sent at once here; a window
    // manager or the program slowed by a busy machine does the same): the
    // first opens the theme list, the second picks its "Light" row.
    for (int y : {kThemeListY, kLightRowY}) {
        XTestFakeMotionEvent(d, -1, s.x + 70, s.y + y, 0);
        XTestFakeButtonEvent(d, 1, True, 0);
        XTestFakeButtonEvent(d, 1, False, 0);
    }
    XFlush(d);
    EXPECT_TRUE(wait_until([&] {
        return read_file(work / "config.json").find("\"theme\": \"light\"") != std::string::npos;
    }, 8s)) << "the two clicks read in one go were lost";

    send_control_key(d, XK_p);
    EXPECT_EQ(program.wait_exit(10s), 0) << read_file(work / "stderr.log");
    XCloseDisplay(d);
}

}  // namespace
