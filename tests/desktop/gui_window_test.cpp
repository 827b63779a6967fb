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
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/window_control.h"
#include "gui/glfw_backend.h"
#include "platform/window_extras.h"
#include "widgets/fonts.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>
#undef Status

namespace zarvik::gui {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Holds two separate views of the desktop: gui_ is the program's window layer, and display_ is the
// test's own X connection, used to inspect windows and to inject input as an outsider. Changes
// pass through the X server and the window manager and so arrive late. The tests therefore send a
// command or an event, then run frames until the outside view shows the result.
class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "needs the desktop session";
        // The deadline in run_until is checked between frames, so it cannot end a call that
        // blocks. The default action of SIGALRM then ends the whole process.
        alarm(60);  // a wait that never ends fails the test instead of hanging
    }
    void TearDown() override {
        alarm(0);
        // The windows go first, while the test's connection is still open and the alarm is already
        // off.
        gui_.reset();
        if (display_) XCloseDisplay(display_);
    }

    void open(const ViewportOptions& options, FontProvider* fonts = nullptr) {
        auto opened = open_glfw_gui("ZarvikTest", options, fonts);
        ASSERT_TRUE(opened) << opened.error();
        gui_ = std::move(*opened);
    }

    // Runs frames (with `draw` inside) until `done` holds or 5 s pass.
    bool run_until(const std::function<bool()>& done,
                   const std::function<void(Frame&)>& draw = [](Frame&) {}) {
        // At least one frame runs, and done is asked after it, so a condition may depend on
        // variables that draw sets in that same frame.
        const auto give_up = Steady::now() + 5s;
        while (Steady::now() < give_up) {
            gui_->run_frame([&](Frame& f) {
                draw(f);
                // Asks for another frame soon even if no event arrives. Without this,
                // wait_for_frame could sleep on a quiet window while the condition changes
                // somewhere else, such as in the window manager.
                f.request_repaint_after(10ms);
            });
            XSync(display_, False);
            if (done()) return true;
            gui_->wait_for_frame();
        }
        return false;
    }
    // Runs one frame that draws nothing and carries just the command. Its effect is not waited for
    // here, so callers follow it with run_until.
    void send(WindowCommand command) {
        gui_->run_frame([&](Frame& f) { f.send(command); });
    }

    // The empty name stands for the main window. The result is dereferenced without a check, so
    // open has to have succeeded first.
    Window root_window() { return *native_window(*gui_, ""); }
    std::vector<std::string> states() { return platform::read_wm_state({display_, root_window()}); }
    bool has_state(const char* name) {
        auto s = states();
        return std::find(s.begin(), s.end(), name) != s.end();
    }
    // IsViewable requires the window and its ancestors to be mapped. A window whose window manager
    // frame is still hidden therefore does not count, even if it is mapped itself.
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
        // The position in the attributes is relative to the parent, which may be a window manager
        // frame. Translating the window's own (0, 0) to the root gives true screen coordinates,
        // with any title bar left out.
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return Rect{{float(x), float(y)}, {float(x + a.width), float(y + a.height)}};
    }

    // The window X says has the keyboard focus, and the one the window
    // manager calls active.
    Window input_focus() {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(display_, &w, &revert);
        return w;
    }
    // Reads the property the window manager keeps on the root window and gives 0 if it is missing
    // or empty. This can differ from input_focus while a change of focus is under way, so tests
    // that care check both.
    Window active() {
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        Window w = 0;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_),
                               XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                               AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
            data) {
            // Xlib hands back items of format 32 as an array of longs, so one item can be read
            // directly as a Window.
            if (count == 1) w = *reinterpret_cast<Window*>(data);
            XFree(data);
        }
        return w;
    }
    // Runs frames for about `span`.
    void pump(std::chrono::milliseconds span, const std::function<void(Frame&)>& draw) {
        const auto until = Steady::now() + span;
        while (Steady::now() < until) {
            gui_->run_frame([&](Frame& f) {
                draw(f);
                f.request_repaint_after(5ms);
            });
            XSync(display_, False);
            gui_->wait_for_frame();
        }
    }

    Display* display_ = nullptr;
    std::unique_ptr<Gui> gui_;
    // The contents of the text field. ImGui edits the caller's buffer in place, so it has to keep
    // its contents from frame to frame.
    std::array<char, 64> text_buffer_{};
};

// As the bar does: a drag area over the whole window sends start drag once
// per drag.
struct DragArea {
    // Set by the first frame that sees the drag and cleared as soon as the button is no longer
    // held and dragged. A drag that lasts thirty frames thus sends one command, and the next drag
    // can send its own.
    bool started = false;
    void operator()(Frame& f) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("bar", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        ImGui::InvisibleButton("drag", ImGui::GetContentRegionAvail());
        // The pointer has to move about 2 pixels with the button down before this holds, so a
        // plain click on the area does not start a move.
        if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 2.0f)) {
            if (!started) f.send(cmd::StartDrag{});
            started = true;
        } else {
            started = false;
        }
        ImGui::End();
    }
};

ViewportOptions titled_child() {
    ViewportOptions o;
    o.title = "Settings";
    o.inner_size = Vec2{320, 200};
    o.decorations = true;
    return o;
}

// Starts from the options the program itself uses for its main window, so the tests exercise those
// settings. Just the size is replaced.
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
    // The wait is for the one state to go away. The check after it shows that leaving the top
    // level did not also put the window back on the taskbar.
    EXPECT_TRUE(run_until([&] { return !has_state("_NET_WM_STATE_ABOVE"); }));
    EXPECT_TRUE(has_state("_NET_WM_STATE_SKIP_TASKBAR"));
    send(cmd::Level{WindowLevel::AlwaysOnTop});
    EXPECT_TRUE(run_until([&] { return has_state("_NET_WM_STATE_ABOVE"); }));

    // Hidden and shown again, the window keeps its states.
    send(cmd::Visible{false});
    // The window has to be seen hidden before it is shown again. Otherwise the last check could
    // pass on the state from before the hide.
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
    // These flags say that the user chose the place and the size, which asks the window manager to
    // keep (100, 100) and not to pick a spot of its own.
    hints.flags = USPosition | USSize;
    hints.x = 100;
    hints.y = 100;
    hints.width = 400;
    hints.height = 200;
    XSetWMNormalHints(display_, below, &hints);
    // Selected on the test's connection, so presses that reach this window wait in the queue of
    // display_ until presses_below collects them.
    XSelectInput(display_, below, ButtonPressMask);
    XMapWindow(display_, below);
    XSync(display_, False);

    // The overlay covers x from 150 to 350 and y from 120 to 220, entirely within the window
    // below. Its centre (250, 170) therefore hits one window or the other, depending on
    // passthrough.
    ViewportOptions o = overlay_options({150, 120}, {200, 100});
    o.mouse_passthrough = true;
    open(o);
    int gui_clicks = 0;
    auto draw = [&](Frame&) {
        if (ImGui::IsMouseClicked(0)) ++gui_clicks;
    };
    // Ready once the window manager's frame lets clicks through as well.
    auto frame_click_through = [&] {
        // The window manager may wrap the window in a frame of its own, which would catch clicks
        // even if the window inside lets them through. If the parent is the root there is no frame
        // to check.
        const unsigned long frame = platform::parent_of({display_, root_window()});
        return frame == DefaultRootWindow(display_) || platform::input_region_empty({display_, frame});
    };
    ASSERT_TRUE(run_until([&] {
        return viewable(root_window()) && viewable(below) &&
               screen_rect(root_window()).min == (Vec2{150, 120}) && frame_click_through();
    }, draw));

    auto click_centre = [&] {
        // The -1 means the screen the pointer is on, and CurrentTime as the delay means at once.
        XTestFakeMotionEvent(display_, -1, 250, 170, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    };
    // Takes the waiting presses out of the queue as it counts them, so a second call reports just
    // those that came since the first.
    auto presses_below = [&] {
        int n = 0;
        XEvent e;
        while (XCheckTypedWindowEvent(display_, below, ButtonPress, &e)) ++n;
        return n;
    };

    click_centre();
    int below_clicks = 0;
    // The count is added up across calls because each call empties the queue. The result of
    // run_until is ignored, since the exact count is checked right after.
    run_until([&] { return (below_clicks += presses_below()) > 0; }, draw);
    EXPECT_EQ(below_clicks, 1);
    EXPECT_EQ(gui_clicks, 0);

    gui_->run_frame([&](Frame& f) { f.send(cmd::MousePassthrough{false}); });
    // Waits for the frame to take input again as well. A click sent earlier could still fall
    // through to the window below.
    ASSERT_TRUE(run_until([&] { return !frame_click_through(); }, draw));
    click_centre();
    EXPECT_TRUE(run_until([&] { return gui_clicks > 0; }, draw));
    // The press from the first half was already taken from the queue, so a count of 0 here means
    // the second click did not reach the window below.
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
    // The corner (300, 200) plus the size 400 by 60 gives the far corner (700, 260).
    const Rect want{{300, 200}, {700, 260}};
    // Two sources have to agree: the rectangle the frame input reports to the program and the one
    // X reports to the test.
    EXPECT_TRUE(run_until([&] { return seen == want && screen_rect(root_window()) == want; },
                          [&](Frame& f) { seen = f.input().outer_rect; }))
        << "frame saw " << (seen ? seen->min.x : -1) << "," << (seen ? seen->min.y : -1);

    // A child with a title bar: its outer corner (the frame's) lands there.
    ViewportOptions child = titled_child();
    std::optional<Rect> child_seen;
    auto draw = [&](Frame& f) {
        f.show_viewport("settings", child, [&](Frame& c) {
            child_seen = c.input().outer_rect;
            // The command is repeated in each frame until the reported corner matches, because a
            // new child window has no known rectangle at first and the window manager may place it
            // elsewhere.
            if (c.input().outer_rect && c.input().outer_rect->min != (Vec2{500, 300}))
                c.send(cmd::OuterPosition{{500, 300}});
        });
    };
    EXPECT_TRUE(run_until([&] { return child_seen && child_seen->min == (Vec2{500, 300}); }, draw));
    auto settings = native_window(*gui_, "settings");
    ASSERT_TRUE(settings);
    const Rect inner = screen_rect(*settings);
    // screen_rect measures the content without the frame. With the outer corner at y = 300, the
    // content has to start at 300 or lower on the screen.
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
    // The other window must really be active first, or the check after the command would pass
    // without the command having done anything.
    ASSERT_TRUE(run_until([&] { return active() == other; }));
    send(cmd::Focus{});
    EXPECT_TRUE(run_until([&] { return active() == root_window(); }));
    XDestroyWindow(display_, other);
}

// A press and its release that reach the program between two frames (a
// quick tap while a frame is late) still count: the text field sees Enter,
// the button its click.
TEST_F(DesktopTest, QuickTapBetweenTwoFramesIsSeen) {
    ViewportOptions o = titled_child();
    o.title = "Quick taps";
    open(o);
    bool field_active = false, entered = false, clicked = false;
    Vec2 button_centre;
    auto draw = [&](Frame&) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("taps", nullptr, ImGuiWindowFlags_NoDecoration);
        // Gives the keyboard to the next widget, the text field, and just in the first frame, so
        // the field is not grabbed again later.
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        if (ImGui::InputText("##field", &text_buffer_[0], text_buffer_.size(),
                             ImGuiInputTextFlags_EnterReturnsTrue))
            entered = true;
        // Refers to the widget submitted last, so it has to stay between the text field and the
        // button.
        field_active = ImGui::IsItemActive();
        if (ImGui::Button("press", ImVec2(120, 40))) clicked = true;
        ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        button_centre = Vec2{(min.x + max.x) / 2, (min.y + max.y) / 2};
        ImGui::End();
    };
    send(cmd::Focus{});
    // Both are needed before a key is sent: X must route keys to this window, and the field inside
    // it must be the active widget.
    ASSERT_TRUE(run_until([&] { return input_focus() == root_window() && field_active; }, draw));
    pump(100ms, draw);

    struct Tap {
        // One kind of tap: send injects the press and the release back to back, and seen points at
        // the flag that draw sets once the interface has reacted.
        const char* what;
        std::function<void()> send;
        bool* seen;
    };
    const Rect window = screen_rect(root_window());
    const Tap taps[] = {
        {"Enter in the field",
         [&] {
             const KeyCode enter = XKeysymToKeycode(display_, XK_Return);
             XTestFakeKeyEvent(display_, enter, True, CurrentTime);
             XTestFakeKeyEvent(display_, enter, False, CurrentTime);
         },
         &entered},
        {"a click on the button",
         [&] {
             // The button's centre is relative to the window, so the window's corner on the screen
             // is added to get the place where the pointer has to go.
             XTestFakeMotionEvent(display_, -1, int(window.min.x + button_centre.x),
                                  int(window.min.y + button_centre.y), CurrentTime);
             XSync(display_, False);
             // These frames let ImGui see the pointer over the button, so that the test covers the
             // quick press alone and not a movement in the same frame.
             pump(100ms, draw);  // the pointer is over the button first
             XTestFakeButtonEvent(display_, 1, True, CurrentTime);
             XTestFakeButtonEvent(display_, 1, False, CurrentTime);
         },
         &clicked},
    };
    for (const Tap& tap : taps) {
        SCOPED_TRACE(tap.what);
        // No frame runs between this and the end of the sleep below. The press and the release are
        // therefore both queued when run_until starts its first frame.
        tap.send();
        XSync(display_, False);
        // Both events are waiting for the program before its next frame.
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(run_until([&] { return *tap.seen; }, draw));
    }
}

TEST_F(DesktopTest, StartDragMovesTheWindowWithThePointer) {
    open(overlay_options({200, 200}, {320, 30}));
    ASSERT_TRUE(run_until([&] {
        return viewable(root_window()) && screen_rect(root_window()).min == (Vec2{200, 200});
    }));
    // The pointer lands 60 right of and 15 below the window's corner. That offset should hold
    // during the whole drag.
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
    // Ten steps of (10, 5) take the pointer from (260, 215) to (360, 265). Less the grip offset
    // (60, 15), the window should end at (300, 250). The pauses let the window manager follow each
    // step.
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

TEST_F(DesktopTest, EightDragsInARowEachEndWhereThePointerEnded) {
    open(overlay_options({200, 200}, {320, 30}));
    ASSERT_TRUE(run_until([&] {
        return viewable(root_window()) && screen_rect(root_window()).min == (Vec2{200, 200});
    }));
    // One object serves the eight drags, so the test also fails if its started flag is not cleared
    // between them.
    DragArea area;
    auto draw = [&](Frame& f) { area(f); };
    // Distances per drag, with alternating directions so that an error which builds up is not
    // hidden. Added up they are (120, 160), which takes the window from (200, 200) to (320, 360).
    const int moves[8][2] = {{120, 40}, {-90, 40}, {120, -60}, {-90, 40},
                             {120, 40}, {-90, -60}, {120, 40}, {-90, 40}};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE("drag " + std::to_string(i + 1));
        // Read afresh for each drag, so that a drag is judged by its own distance and not by where
        // an earlier one should have ended.
        const Vec2 start = screen_rect(root_window()).min;
        const int x0 = int(start.x) + 40, y0 = int(start.y) + 15;
        XTestFakeMotionEvent(display_, -1, x0, y0, CurrentTime);
        // Frames run here so the bar sees the pointer arrive before the press, and again after the
        // press so that it is active before the movement begins.
        pump(60ms, draw);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        pump(60ms, draw);
        for (int step = 1; step <= 5; ++step) {
            // Multiplying before dividing keeps the last step exact: for a move of -90 the steps
            // are -18, -36, -54, -72 and -90.
            XTestFakeMotionEvent(display_, -1, x0 + moves[i][0] * step / 5,
                                 y0 + moves[i][1] * step / 5, CurrentTime);
            pump(30ms, draw);
        }
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        const Vec2 want{start.x + float(moves[i][0]), start.y + float(moves[i][1])};
        EXPECT_TRUE(run_until([&] { return screen_rect(root_window()).min == want; }, draw))
            << "window at " << screen_rect(root_window()).min.x << ","
            << screen_rect(root_window()).min.y << ", pointer ended at " << want.x << ","
            << want.y;
    }
}

TEST_F(DesktopTest, HideAndShowKeepThePosition) {
    // Placed by the window manager at first, as when no position was saved.
    ViewportOptions o = overlay_options({0, 0}, {320, 30});
    // With a position in the options the window manager might restore that one. Without it, (905,
    // 552) is known just from the later command.
    o.position.reset();
    open(o);
    ASSERT_TRUE(run_until([&] { return viewable(root_window()); }));
    send(cmd::OuterPosition{{905, 552}});
    ASSERT_TRUE(run_until([&] { return screen_rect(root_window()).min == (Vec2{905, 552}); }));
    std::optional<Rect> seen;
    auto watch = [&](Frame& f) { seen = f.input().outer_rect; };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        send(cmd::Visible{false});
        ASSERT_TRUE(run_until([&] { return !viewable(root_window()); }));
        send(cmd::Visible{true});
        // watch runs in these frames too, so seen holds what the program was told in the very
        // frame after which the window was first found visible.
        ASSERT_TRUE(run_until([&] { return viewable(root_window()); }, watch));
        // Every frame from the showing on says where the bar really is.
        EXPECT_EQ(seen->min, (Vec2{905, 552}));
        // Checks the position in each frame and not just at the end, because a brief wrong value
        // would be missed by a single look after things have settled.
        pump(300ms, [&](Frame& f) {
            watch(f);
            EXPECT_EQ(seen->min, (Vec2{905, 552}));
        });
        EXPECT_EQ(screen_rect(root_window()).min, (Vec2{905, 552}));
    }
}

TEST_F(DesktopTest, WindowsBesideTheBarLeaveTheFocusWhereItIs) {
    // Another program's window has the keyboard focus.
    Window other = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 600, 600, 300, 100,
                                       0, 0, 0xffffff);
    XSelectInput(display_, other, KeyPressMask);
    XMapWindow(display_, other);
    XSync(display_, False);
    open(overlay_options({200, 200}, {320, 30}));
    ASSERT_TRUE(run_until([&] { return viewable(root_window()); }));
    // Asks the window manager to activate the other window by the usual route, a client message
    // sent to the root window. Setting the input focus directly would leave the window manager's
    // idea of the active window out of date.
    XEvent activate{};
    activate.xclient.type = ClientMessage;
    activate.xclient.window = other;
    activate.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    activate.xclient.format = 32;
    activate.xclient.data.l[0] = 2;  // as a pager would
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureNotifyMask | SubstructureRedirectMask, &activate);
    // Both the window manager and X must agree on the other window first, so that a later
    // difference can be blamed on the window beside the bar.
    ASSERT_TRUE(run_until([&] { return active() == other && input_focus() == other; }));

    config::AppConfig cfg;
    cfg.always_on_top = true;
    const ViewportOptions response = app::response_window_options(cfg, {200, 240}, {470, 180});
    const ViewportOptions voice = app::voice_indicator_options(cfg, {200, 240}, {320, 160});
    for (const auto* options : {&response, &voice}) {
        SCOPED_TRACE(options->title);
        // The child exists for as long as it is shown in the frames, so this draw has to be passed
        // to each wait in which the window should stay open.
        auto draw = [&](Frame& f) { f.show_viewport("beside", *options, [](Frame&) {}); };
        ASSERT_TRUE(run_until([&] {
            auto w = native_window(*gui_, "beside");
            return w && viewable(*w);
        }, draw));
        pump(300ms, draw);  // time for the window manager to hand the focus over, if it would
        EXPECT_EQ(active(), other);
        EXPECT_EQ(input_focus(), other);
        // Typed keys reach the program that had the focus.
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XK_h), True, CurrentTime);
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XK_h), False, CurrentTime);
        XSync(display_, False);
        XEvent e;
        // The event is taken from the test's own queue, where it arrives if the other window
        // received the key. The frames go on meanwhile, with the new window still on the screen.
        EXPECT_TRUE(run_until([&] { return XCheckTypedWindowEvent(display_, other, KeyPress, &e); },
                              draw));
        // Both rounds use the same name, so the first window has to be gone before the second set
        // of options is tried.
        pump(50ms, [](Frame&) {});  // not drawn: the window goes away
    }
    XDestroyWindow(display_, other);
}

TEST_F(DesktopTest, ContentScaleTwoDrawsTwiceAsManyPixels) {
    // Lit pixels of text and a square drawn in points, at `dpi`.
    struct Drawn {
        float pixels_per_point = 0.0f;
        Vec2 display;
        int window_width = 0, window_height = 0;
        // square_right is the column just past the last lit one, so a square from 0 to 39 gives
        // 40. text_height counts rows from the first lit one to the last, both included.
        int square_right = 0, text_height = 0;
    };
    const Atom resources = XInternAtom(display_, "RESOURCE_MANAGER", False);
    auto draw_at = [&](int dpi) {
        // The scale is read from this resource text. 96 dpi stands for one pixel per point, so 192
        // gives two.
        const std::string text = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
        XChangeProperty(display_, DefaultRootWindow(display_), resources, XA_STRING, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                        int(text.size()));
        // The window layer uses its own connection, so the property must have reached the server
        // before open starts.
        XSync(display_, False);
        ViewportOptions o;
        o.title = "Scaled";
        o.inner_size = Vec2{200, 60};
        o.position = Vec2{50, 50};
        o.decorations = false;
        // As the program does: the first atlas is baked while the window
        // system starts (for one pixel per point: a second screen is
        // baked again before its text is drawn).
        ui::FontBook fonts = ui::FontBook::from_embedded_assets();
        open(o, &fonts);
        // Removed once the window is open, so that windows opened by later tests do not pick up
        // this scale.
        XDeleteProperty(display_, DefaultRootWindow(display_), resources);
        XSync(display_, False);
        Drawn d;
        auto draw = [&](Frame& f) {
            d.pixels_per_point = f.input().pixels_per_point;
            d.display = {ImGui::GetIO().DisplaySize.x, ImGui::GetIO().DisplaySize.y};
            ImDrawList* dl = ImGui::GetForegroundDrawList();
            // Filled over the full 60 points of height, so that the middle row of the window
            // crosses it at either scale.
            dl->AddRectFilled(ImVec2(0, 0), ImVec2(40, 60), IM_COL32_WHITE);
            dl->AddText(fonts.font(ui::FontFamily::Proportional, 20.0f), 20.0f, ImVec2(60, 10),
                        IM_COL32_WHITE, "Hl");
        };
        run_until([&] { return viewable(root_window()); }, draw);
        pump(300ms, draw);  // the fonts are baked for the scale, then drawn
        XWindowAttributes a{};
        XGetWindowAttributes(display_, root_window(), &a);
        d.window_width = a.width;
        d.window_height = a.height;
        if (XImage* image = XGetImage(display_, root_window(), 0, 0, unsigned(a.width),
                                      unsigned(a.height), AllPlanes, ZPixmap)) {
            // The limits start the wrong way round, so the first lit row sets both. If no text is
            // lit, text_height comes out negative and the check for more than 8 rows fails.
            int top = a.height, bottom = -1;
            for (int y = 0; y < a.height; ++y)
                for (int x = 0; x < a.width; ++x) {
                    const bool lit = (XGetPixel(image, x, y) & 0xff) > 0x80;
                    if (!lit) continue;
                    // Just the middle row and the left quarter are searched. At scale 1 that is up
                    // to x = 50, past the square's edge at 40 and short of the text at 60. At
                    // scale 2 the figures double.
                    if (y == a.height / 2 && x < a.width / 4) d.square_right = std::max(d.square_right, x + 1);
                    // Three tenths of the width is 60 at scale 1 and 120 at scale 2, the place
                    // where the text starts, so the square does not count as text.
                    if (x >= a.width * 3 / 10) {
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
                }
            d.text_height = bottom - top + 1;
            XDestroyImage(image);
        }
        // fonts is local to this lambda, so the window layer has to let go of it before it is
        // destroyed. Closing the window then makes room for the next call.
        gui_->set_font_provider(nullptr);
        gui_.reset();
        return d;
    };
    const Drawn one = draw_at(96);
    const Drawn two = draw_at(192);
    EXPECT_EQ(one.pixels_per_point, 1.0f);
    EXPECT_EQ(two.pixels_per_point, 2.0f);
    // The same size in points, twice the pixels, filled edge to edge.
    EXPECT_EQ(two.display, (Vec2{200, 60}));
    EXPECT_EQ(two.window_width, 400);
    EXPECT_EQ(two.window_height, 120);
    EXPECT_EQ(one.square_right, 40);
    EXPECT_EQ(two.square_right, 80);
    ASSERT_GT(one.text_height, 8);
    // Glyph edges are rounded to whole pixels at each size, so the height may be off from the
    // exact double by up to 2 rows.
    EXPECT_NEAR(two.text_height, 2 * one.text_height, 2);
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
    // No frame is planned any more, so the wait below has no timer of its own to end it and has to
    // rely on the other thread.
    ASSERT_EQ(gui_->next_frame(), NextFrame{});

    std::atomic<bool> posted{false};
    RepaintHandle handle = gui_->repaint_handle();
    std::thread waker([&] {
        std::this_thread::sleep_for(300ms);
        // Set before the request, so a wait that returns because of the request finds it true. A
        // wait that returned too early would find it false.
        posted = true;
        handle.request_repaint();
    });
    const auto start = Steady::now();
    ASSERT_TRUE(gui_->wait_for_frame());
    EXPECT_TRUE(posted.load());
    // A little less than the 300 ms the thread sleeps, because the thread may have begun its sleep
    // shortly before start was taken.
    EXPECT_GE(Steady::now() - start, 250ms);
    gui_->run_frame(count);
    // One frame to settle the window and one after the wake.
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
        // Reached just when execl fails, as a successful call does not return. _exit keeps the
        // child from running the rest of the test program.
        _exit(127);
    }
    // Cleans up however the test ends, also when an ASSERT returns early. The program is stopped
    // and waited for before its folder goes, because it may still be writing there. remove_all
    // deletes the link to the assets and not the folder it points to.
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
    // Asks for the first two items of the icon property, which are its width and height. A window
    // without an icon gives a count of 0.
    auto has_icon = [&](Window w) {
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_ICON", False), 0, 2, False,
                           AnyPropertyType, &type, &format, &count, &after, &data);
        if (data) XFree(data);
        return count == 2;
    };
    std::optional<Window> bar;
    const auto give_up = Steady::now() + 10s;
    while (!bar && Steady::now() < give_up) {
        // Searches the whole window tree, since the window manager may have placed the bar inside
        // a frame and not directly under the root. It is a std::function so that the lambda can
        // call itself by name.
        std::function<void(Window)> search = [&](Window w) {
            char* name = nullptr;
            if (XFetchName(display_, w, &name) && name) {
                // With no key yet the bar is made but not mapped (nothing
                // draws it): taken once its icon is set.
                if (std::string(name) == "Zarvik" && has_icon(w)) bar = w;
                XFree(name);
            }
            Window root_ret, parent;
            Window* children = nullptr;
            unsigned n = 0;
            if (XQueryTree(display_, w, &root_ret, &parent, &children, &n)) {
                // Stops as soon as the bar is found, so that later windows do not replace it. The
                // list of children comes from Xlib and has to be freed in either case.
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
    // The size is the bar's 320 by 30, and a depth of 32 means the window has an alpha channel,
    // which its transparency needs.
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
    // Items of format 32 arrive as longs, whatever the size of a long on the machine. The first
    // one is the icon's width.
    EXPECT_EQ(reinterpret_cast<long*>(data)[0], 256);
    XFree(data);
}

}  // namespace
}  // namespace zarvik::gui
