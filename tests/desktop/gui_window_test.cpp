// Real windows under Xvfb with openbox: window manager states, click
// passthrough, geometry commands, waking while hidden, and the program's
// own main window.

#include <gtest/gtest.h>
#include <imgui.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef Status

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/window_control.h"
#include "gui/glfw_backend.h"
#include "platform/window_extras.h"

namespace zarvik::gui {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "needs the desktop session";
        alarm(60);  // a wait that never ends fails the test instead of hanging
    }
    void TearDown() override {
        alarm(0);
        gui_.reset();
        if (display_) XCloseDisplay(display_);
    }

    void open(const ViewportOptions& options) {
        auto opened = open_glfw_gui("ZarvikTest", options);
        ASSERT_TRUE(opened) << opened.error();
        gui_ = std::move(*opened);
    }

    // Runs frames (with `draw` inside) until `done` holds or 5 s pass.
    bool run_until(const std::function<bool()>& done,
                   const std::function<void(Frame&)>& draw = [](Frame&) {}) {
        const auto give_up = Steady::now() + 5s;
        while (Steady::now() < give_up) {
            gui_->run_frame([&](Frame& f) {
                draw(f);
                f.request_repaint_after(10ms);
            });
            XSync(display_, False);
            if (done()) return true;
            gui_->wait_for_frame();
        }
        return false;
    }
    void send(WindowCommand command) {
        gui_->run_frame([&](Frame& f) { f.send(command); });
    }

    Window root_window() { return *native_window(*gui_, ""); }
    std::vector<std::string> states() { return platform::read_wm_state({display_, root_window()}); }
    bool has_state(const char* name) {
        auto s = states();
        return std::find(s.begin(), s.end(), name) != s.end();
    }
    bool viewable(Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
    }
    // The window's left-top corner on the screen and its size.
    Rect screen_rect(Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(display_, w, &a);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return Rect{{float(x), float(y)}, {float(x + a.width), float(y + a.height)}};
    }

    Display* display_ = nullptr;
    std::unique_ptr<Gui> gui_;
};

ViewportOptions titled_child() {
    ViewportOptions o;
    o.title = "Settings";
    o.inner_size = Vec2{320, 200};
    o.decorations = true;
    return o;
}

ViewportOptions overlay_options(Vec2 pos, Vec2 size) {
    config::AppConfig cfg;
    cfg.always_on_top = true;
    ViewportOptions o = app::main_window_options(cfg, pos, std::nullopt);
    o.inner_size = size;
    return o;
}

TEST_F(DesktopTest, OverlayIsAboveAndOffTheTaskbarUntilToldOtherwise) {
    open(overlay_options({40, 40}, {320, 30}));
    ASSERT_TRUE(run_until([&] {
        return has_state("_NET_WM_STATE_ABOVE") && has_state("_NET_WM_STATE_SKIP_TASKBAR");
    }));
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, root_window(), &attributes);
    EXPECT_EQ(attributes.depth, 32);  // a framebuffer with alpha

    send(cmd::Level{WindowLevel::Normal});
    EXPECT_TRUE(run_until([&] { return !has_state("_NET_WM_STATE_ABOVE"); }));
    EXPECT_TRUE(has_state("_NET_WM_STATE_SKIP_TASKBAR"));
    send(cmd::Level{WindowLevel::AlwaysOnTop});
    EXPECT_TRUE(run_until([&] { return has_state("_NET_WM_STATE_ABOVE"); }));

    // Hidden and shown again, the window keeps its states.
    send(cmd::Visible{false});
    ASSERT_TRUE(run_until([&] { return !viewable(root_window()); }));
    send(cmd::Visible{true});
    EXPECT_TRUE(run_until([&] {
        return viewable(root_window()) && has_state("_NET_WM_STATE_ABOVE") &&
               has_state("_NET_WM_STATE_SKIP_TASKBAR");
    }));
}

TEST_F(DesktopTest, ClicksPassThroughOnlyWhileAsked) {
    // A plain window below that counts the clicks it gets.
    Window below = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 100, 400, 200,
                                       0, 0, 0xffffff);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = 100;
    hints.y = 100;
    hints.width = 400;
    hints.height = 200;
    XSetWMNormalHints(display_, below, &hints);
    XSelectInput(display_, below, ButtonPressMask);
    XMapWindow(display_, below);
    XSync(display_, False);

    ViewportOptions o = overlay_options({150, 120}, {200, 100});
    o.mouse_passthrough = true;
    open(o);
    int gui_clicks = 0;
    auto draw = [&](Frame&) {
        if (ImGui::IsMouseClicked(0)) ++gui_clicks;
    };
    // Ready once the window manager's frame lets clicks through as well.
    auto frame_click_through = [&] {
        const unsigned long frame = platform::parent_of({display_, root_window()});
        return frame == DefaultRootWindow(display_) || platform::input_region_empty({display_, frame});
    };
    ASSERT_TRUE(run_until([&] {
        return viewable(root_window()) && viewable(below) &&
               screen_rect(root_window()).min == (Vec2{150, 120}) && frame_click_through();
    }, draw));

    auto click_centre = [&] {
        XTestFakeMotionEvent(display_, -1, 250, 170, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    };
    auto presses_below = [&] {
        int n = 0;
        XEvent e;
        while (XCheckTypedWindowEvent(display_, below, ButtonPress, &e)) ++n;
        return n;
    };

    click_centre();
    int below_clicks = 0;
    run_until([&] { return (below_clicks += presses_below()) > 0; }, draw);
    EXPECT_EQ(below_clicks, 1);
    EXPECT_EQ(gui_clicks, 0);

    gui_->run_frame([&](Frame& f) { f.send(cmd::MousePassthrough{false}); });
    ASSERT_TRUE(run_until([&] { return !frame_click_through(); }, draw));
    click_centre();
    EXPECT_TRUE(run_until([&] { return gui_clicks > 0; }, draw));
    EXPECT_EQ(presses_below(), 0);
    XDestroyWindow(display_, below);
}

TEST_F(DesktopTest, PositionAndSizeLandWhereAsked) {
    open(overlay_options({10, 10}, {320, 30}));
    ASSERT_TRUE(run_until([&] { return viewable(root_window()); }));
    gui_->run_frame([&](Frame& f) {
        f.send(cmd::OuterPosition{{300, 200}});
        f.send(cmd::InnerSize{{400, 60}});
    });
    std::optional<Rect> seen;
    const Rect want{{300, 200}, {700, 260}};
    EXPECT_TRUE(run_until([&] { return seen == want && screen_rect(root_window()) == want; },
                          [&](Frame& f) { seen = f.input().outer_rect; }))
        << "frame saw " << (seen ? seen->min.x : -1) << "," << (seen ? seen->min.y : -1);

    // A child with a title bar: its outer corner (the frame's) lands there.
    ViewportOptions child = titled_child();
    std::optional<Rect> child_seen;
    auto draw = [&](Frame& f) {
        f.show_viewport("settings", child, [&](Frame& c) {
            child_seen = c.input().outer_rect;
            if (c.input().outer_rect && c.input().outer_rect->min != (Vec2{500, 300}))
                c.send(cmd::OuterPosition{{500, 300}});
        });
    };
    EXPECT_TRUE(run_until([&] { return child_seen && child_seen->min == (Vec2{500, 300}); }, draw));
    auto settings = native_window(*gui_, "settings");
    ASSERT_TRUE(settings);
    const Rect inner = screen_rect(*settings);
    EXPECT_GE(inner.min.y, 300.0f);  // the title bar sits above the content
}

TEST_F(DesktopTest, FocusCommandActivatesTheWindow) {
    open(overlay_options({40, 40}, {320, 30}));
    ASSERT_TRUE(run_until([&] { return viewable(root_window()); }));
    // Another application's window takes the focus.
    Window other = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 400, 400, 200, 100,
                                       0, 0, 0xffffff);
    XMapWindow(display_, other);
    XSync(display_, False);
    auto active = [&]() -> Window {
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        Window w = 0;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_),
                               XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                               AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
            data) {
            if (count == 1) w = *reinterpret_cast<Window*>(data);
            XFree(data);
        }
        return w;
    };
    ASSERT_TRUE(run_until([&] { return active() == other; }));
    send(cmd::Focus{});
    EXPECT_TRUE(run_until([&] { return active() == root_window(); }));
    XDestroyWindow(display_, other);
}

TEST_F(DesktopTest, StartDragHandsTheMoveToTheWindowManager) {
    open(overlay_options({200, 200}, {320, 30}));
    ASSERT_TRUE(run_until([&] {
        return viewable(root_window()) && screen_rect(root_window()).min == (Vec2{200, 200});
    }));
    XTestFakeMotionEvent(display_, -1, 260, 215, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XSync(display_, False);
    bool sent = false;
    // As the bar does: a press on it starts the drag.
    ASSERT_TRUE(run_until([&] { return sent; }, [&](Frame& f) {
        if (!sent && ImGui::IsMouseDown(0)) {
            f.send(cmd::StartDrag{});
            sent = true;
        }
    }));
    std::this_thread::sleep_for(100ms);  // the window manager takes the pointer
    for (int step = 1; step <= 10; ++step) {
        XTestFakeMotionEvent(display_, -1, 260 + 10 * step, 215 + 5 * step, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(20ms);
    }
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
    EXPECT_TRUE(run_until([&] { return screen_rect(root_window()).min == (Vec2{300, 250}); }))
        << "window at " << screen_rect(root_window()).min.x << ","
        << screen_rect(root_window()).min.y;
}

TEST_F(DesktopTest, WakeFromAnotherThreadRunsAFrameWhileHidden) {
    open(overlay_options({40, 40}, {320, 30}));
    ASSERT_TRUE(run_until([&] { return viewable(root_window()); }));
    send(cmd::Visible{false});
    ASSERT_TRUE(run_until([&] { return !viewable(root_window()); }));
    // Let the window system fall quiet, then run the frame that settles it.
    while (gui_->backend().wait(gui_->backend().now() + 0.3)) {
    }
    int frames = 0;
    auto count = [&](Frame&) { ++frames; };
    gui_->run_frame(count);
    ASSERT_EQ(gui_->next_frame(), NextFrame{});

    std::atomic<bool> posted{false};
    RepaintHandle handle = gui_->repaint_handle();
    std::thread waker([&] {
        std::this_thread::sleep_for(300ms);
        posted = true;
        handle.request_repaint();
    });
    const auto start = Steady::now();
    ASSERT_TRUE(gui_->wait_for_frame());
    EXPECT_TRUE(posted.load());
    EXPECT_GE(Steady::now() - start, 250ms);
    gui_->run_frame(count);
    EXPECT_EQ(frames, 2);
    waker.join();
    EXPECT_FALSE(viewable(root_window()));
}

TEST_F(DesktopTest, ProgramOpensItsTransparentBar) {
    const std::string binary = ZARVIK_BINARY_DIR "/zarvik";
    if (access(binary.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built here";
    // A scratch working folder (the program keeps files there) with the assets.
    char folder[] = "/tmp/zarvik-bar-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string assets = std::string(folder) + "/assets";
    ASSERT_EQ(symlink(ZARVIK_SOURCE_DIR "/assets", assets.c_str()), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(folder) != 0) _exit(126);
        execl(binary.c_str(), "zarvik", static_cast<char*>(nullptr));
        _exit(127);
    }
    struct Reap {
        pid_t pid;
        std::string folder;
        ~Reap() {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
            std::filesystem::remove_all(folder);
        }
    } reap{pid, folder};
    std::optional<Window> bar;
    const auto give_up = Steady::now() + 10s;
    while (!bar && Steady::now() < give_up) {
        std::function<void(Window)> search = [&](Window w) {
            char* name = nullptr;
            if (XFetchName(display_, w, &name) && name) {
                if (std::string(name) == "Zarvik" && viewable(w)) bar = w;
                XFree(name);
            }
            Window root_ret, parent;
            Window* children = nullptr;
            unsigned n = 0;
            if (XQueryTree(display_, w, &root_ret, &parent, &children, &n)) {
                for (unsigned i = 0; i < n && !bar; ++i) search(children[i]);
                if (children) XFree(children);
            }
        };
        search(DefaultRootWindow(display_));
        if (!bar) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(bar) << "no window named Zarvik";
    XWindowAttributes a{};
    XGetWindowAttributes(display_, *bar, &a);
    EXPECT_EQ(a.width, 320);
    EXPECT_EQ(a.height, 30);
    EXPECT_EQ(a.depth, 32);
    // The icon from assets/icon.png reached the window manager.
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, *bar, XInternAtom(display_, "_NET_WM_ICON", False), 0, 2, False,
                       AnyPropertyType, &type, &format, &count, &after, &data);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(reinterpret_cast<long*>(data)[0], 256);
    XFree(data);
}

}  // namespace
}  // namespace zarvik::gui
