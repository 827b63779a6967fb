// The X11 hotkey facility against a real X server: keys are typed with
// XTest from a second connection, other clients' grabs provoke BadAccess.


#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "app/hotkey_forwarder.h"
#include "app/hotkey_registration.h"
#include "platform/x11_hotkeys.h"

// After everything else: Xlib defines Bool, Status, True, ... as macros.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace zarvik {
namespace {

using namespace std::chrono_literals;
using platform::HotkeyEvent;
using platform::HotkeyState;

// Errors of the test's own connections are expected (that is the point of
// a competing grab); record them instead of exiting.
int g_last_error = 0;
int record_error(Display*, XErrorEvent* e) {
    g_last_error = e->error_code;
    return 0;
}

// A second X client: types keys and grabs keys of its own.
struct OtherClient {
    Display* d = XOpenDisplay(nullptr);
    OtherClient() { XSetErrorHandler(record_error); }
    ~OtherClient() { XCloseDisplay(d); }

    KeyCode code(KeySym sym) { return XKeysymToKeycode(d, sym); }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(d, code(sym), down, CurrentTime);
        XSync(d, False);
    }
    void chord(KeySym modifier, KeySym sym) {
        key(modifier, true);
        key(sym, true);
        key(sym, false);
        key(modifier, false);
    }
    // Grabs sym with `mods` on the root window; the X error code, 0 when granted.
    int grab(KeySym sym, unsigned mods) {
        g_last_error = 0;
        XGrabKey(d, code(sym), mods, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
        XSync(d, False);
        return g_last_error;
    }
};

platform::HotkeyBinding bind(const char* text) { return *platform::parse_hotkey(text); }

struct X11Hotkeys : ::testing::Test {
    platform::HotkeyManagerPtr manager;
    support::Receiver<HotkeyEvent> events;
    OtherClient other;

    void SetUp() override {
        ASSERT_NE(other.d, nullptr) << "no X display";
        auto made = platform::create_x11_hotkey_manager();
        ASSERT_TRUE(made.has_value()) << made.error();
        manager = std::move(*made);
        events = manager->take_events();
    }

    std::vector<HotkeyEvent> drain(std::chrono::milliseconds quiet = 300ms) {
        std::vector<HotkeyEvent> got;
        while (true) {
            auto e = events.recv_for(quiet);
            if (!e) return got;
            got.push_back(*e.value);
        }
    }
};

// The registration logic on top of the X11 manager.
struct X11Registration : X11Hotkeys {
    app::HotkeyRegistration state;
    config::AppConfig config;
    std::vector<std::string> features{"SCREENSHOT", "VOICE"};
    std::ostringstream log;

    void SetUp() override {
        X11Hotkeys::SetUp();
        state.manager = std::move(manager);
    }
};

TEST_F(X11Hotkeys, PressAndReleaseCarryTheBindingId) {
    auto q = bind("CmdOrCtrl+KeyQ");
    ASSERT_TRUE(manager->register_hotkey(q).has_value());
    other.chord(XK_Control_L, XK_q);
    other.key(XK_q, true);  // without Control: not ours
    other.key(XK_q, false);
    // The release of Control reaches us during the grab and must be ignored.
    EXPECT_EQ(drain(), (std::vector<HotkeyEvent>{{q.id, HotkeyState::Pressed},
                                                 {q.id, HotkeyState::Released}}));

    // Released after Control: still the release of the binding.
    other.key(XK_Control_L, true);
    other.key(XK_q, true);
    other.key(XK_Control_L, false);
    other.key(XK_q, false);
    EXPECT_EQ(drain(), (std::vector<HotkeyEvent>{{q.id, HotkeyState::Pressed},
                                                 {q.id, HotkeyState::Released}}));

    EXPECT_TRUE(manager->unregister_hotkey(q).has_value());
    other.chord(XK_Control_L, XK_q);
    EXPECT_TRUE(drain(150ms).empty());
}

TEST_F(X11Hotkeys, HeldKeyGivesOnePressAndOneRelease) {
    XkbSetAutoRepeatRate(other.d, XkbUseCoreKbd, 100, 20);  // repeat fast after 0.1 s
    XAutoRepeatOn(other.d);
    auto v = bind("CmdOrCtrl+KeyV");
    ASSERT_TRUE(manager->register_hotkey(v).has_value());
    other.key(XK_Control_L, true);
    other.key(XK_v, true);
    other.key(XK_v, true);  // a repeated press, as a held key sends
    std::this_thread::sleep_for(1s);
    other.key(XK_v, false);
    other.key(XK_Control_L, false);
    EXPECT_EQ(drain(), (std::vector<HotkeyEvent>{{v.id, HotkeyState::Pressed},
                                                 {v.id, HotkeyState::Released}}));
}

TEST_F(X11Hotkeys, WorksWithCapsLockAndNumLockOn) {
    auto q = bind("CmdOrCtrl+KeyQ");
    ASSERT_TRUE(manager->register_hotkey(q).has_value());
    for (KeySym lock : {XK_Caps_Lock, XK_Num_Lock}) {
        SCOPED_TRACE(lock);
        other.key(lock, true);
        other.key(lock, false);
        other.chord(XK_Control_L, XK_q);
        other.key(lock, true);  // and off again
        other.key(lock, false);
        EXPECT_EQ(drain(), (std::vector<HotkeyEvent>{{q.id, HotkeyState::Pressed},
                                                     {q.id, HotkeyState::Released}}));
    }
}

TEST_F(X11Hotkeys, KeyHeldByAnotherClientIsRefused) {
    ASSERT_EQ(other.grab(XK_h, ControlMask), 0);
    auto r = manager->register_hotkey(bind("CmdOrCtrl+KeyH"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Control+KeyH is already taken by another application");

    std::ostringstream log;
    auto all = app::register_bindings(*manager, app::build_bindings({}), true, true, log);
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(all.error(), "show/hide hotkey: Control+KeyH is already taken by another application");

    // The refused registration kept none of its CapsLock/NumLock variants.
    XUngrabKey(other.d, other.code(XK_h), ControlMask, DefaultRootWindow(other.d));
    OtherClient third;
    EXPECT_EQ(third.grab(XK_h, ControlMask | LockMask), 0);
}

// Another thread's connection causes X errors all along and swaps the
// process-wide handler around them, as the window library does on the GUI
// thread: a grab held elsewhere is still refused every time, a free one
// still granted.
std::atomic<int> g_noise_errors{0};
int count_noise(Display*, XErrorEvent*) {
    ++g_noise_errors;
    return 0;
}

TEST_F(X11Hotkeys, RefusalHoldsWhileAnotherThreadCausesXErrors) {
    ASSERT_EQ(other.grab(XK_h, ControlMask), 0);
    std::atomic<bool> stop{false};
    std::thread noise([&] {
        Display* d = XOpenDisplay(nullptr);
        while (!stop) {
            XErrorHandler before = XSetErrorHandler(count_noise);
            XMapWindow(d, 0x3fffff);  // no such window
            XSync(d, False);
            XSetErrorHandler(before);
        }
        XCloseDisplay(d);
    });
    for (int i = 0; i < 200; ++i) {
        auto refused = manager->register_hotkey(bind("CmdOrCtrl+KeyH"));
        ASSERT_FALSE(refused.has_value()) << "attempt " << i;
        ASSERT_EQ(refused.error(), "Control+KeyH is already taken by another application");
        ASSERT_TRUE(manager->register_hotkey(bind("CmdOrCtrl+F12")).has_value()) << "attempt " << i;
        ASSERT_TRUE(manager->unregister_hotkey(bind("CmdOrCtrl+F12")).has_value());
    }
    stop = true;
    noise.join();
    EXPECT_GT(g_noise_errors.load(), 0);
}

TEST_F(X11Hotkeys, QuitMovesToOWhenPIsTaken) {
    ASSERT_EQ(other.grab(XK_p, ControlMask), 0);
    std::ostringstream log;
    auto r = app::register_bindings(*manager, app::build_bindings({}), true, true, log);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->quit_text, "O");
    EXPECT_EQ(r->bindings[size_t(app::HotkeyAction::Quit)], bind("CmdOrCtrl+KeyO"));
    OtherClient third;
    EXPECT_EQ(third.grab(XK_o, ControlMask), BadAccess);  // Control+O is ours now
    EXPECT_EQ(log.str(), "");
}

TEST_F(X11Registration, UnregisteredKeysAreFreeForOthers) {
    app::apply_hotkeys(state, config, features, nullptr, log);
    ASSERT_TRUE(state.registered) << log.str();
    for (KeySym k : {XK_h, XK_q, XK_v, XK_x, XK_p}) EXPECT_EQ(other.grab(k, ControlMask), BadAccess);

    app::unregister_hotkeys(state);
    OtherClient third;
    for (KeySym k : {XK_h, XK_q, XK_v, XK_x, XK_p})
        for (unsigned mods : {ControlMask, ControlMask | LockMask, ControlMask | Mod2Mask})
            EXPECT_EQ(third.grab(k, mods), 0) << XKeysymToString(k);
}

TEST_F(X11Registration, RecoversOnceAKeyHeldElsewhereIsFree) {
    ASSERT_EQ(other.grab(XK_x, ControlMask), 0);
    app::apply_hotkeys(state, config, features, nullptr, log);
    EXPECT_FALSE(state.registered);
    EXPECT_EQ(log.str(), "Failed to register hotkeys: close-response hotkey: "
                         "Control+KeyX is already taken by another application\n");

    // The next key check tries again and must not trip over its own earlier grabs.
    XUngrabKey(other.d, other.code(XK_x), ControlMask, DefaultRootWindow(other.d));
    XSync(other.d, False);
    app::unregister_hotkeys(state);
    app::apply_hotkeys(state, config, features, nullptr, log);
    ASSERT_TRUE(state.registered) << log.str();

    // Moving close-response to a key held elsewhere keeps Control+X working.
    ASSERT_EQ(other.grab(XK_k, ControlMask), 0);
    config.hotkeys.close_response = "K";
    app::rebind_hotkeys(state, config, features, nullptr, log);
    other.chord(XK_Control_L, XK_x);
    auto x = bind("CmdOrCtrl+KeyX");
    EXPECT_EQ(drain(), (std::vector<HotkeyEvent>{{x.id, HotkeyState::Pressed},
                                                 {x.id, HotkeyState::Released}}));
    state.manager.reset();
}

TEST_F(X11Hotkeys, ForwarderTogglesVisibilityAndForwardsTheRest) {
    auto h = bind("CmdOrCtrl+KeyH");
    auto x = bind("CmdOrCtrl+KeyX");
    ASSERT_TRUE(manager->register_hotkey(h).has_value());
    ASSERT_TRUE(manager->register_hotkey(x).has_value());
    auto [to_frames, frames] = support::make_channel<HotkeyEvent>();
    auto visible = std::make_shared<std::atomic<bool>>(true);
    auto show_hide = std::make_shared<std::atomic<uint32_t>>(h.id);
    std::atomic<int> wakes{0};
    std::thread forwarder(app::run_hotkey_forwarder,
                          app::HotkeyForwarder{std::move(events), to_frames, visible, show_hide,
                                               [&] { ++wakes; }});
    to_frames.reset();

    other.chord(XK_Control_L, XK_h);
    other.chord(XK_Control_L, XK_x);
    EXPECT_EQ(*frames.recv_for(2s).value, (HotkeyEvent{x.id, HotkeyState::Pressed}));
    EXPECT_EQ(*frames.recv_for(2s).value, (HotkeyEvent{x.id, HotkeyState::Released}));
    EXPECT_FALSE(visible->load());
    other.chord(XK_Control_L, XK_h);
    other.chord(XK_Control_L, XK_x);  // events stay in order: H was handled before this
    EXPECT_EQ(*frames.recv_for(2s).value, (HotkeyEvent{x.id, HotkeyState::Pressed}));
    EXPECT_EQ(*frames.recv_for(2s).value, (HotkeyEvent{x.id, HotkeyState::Released}));
    EXPECT_TRUE(visible->load());

    // Destroying the manager ends the stream, and with it the forwarder.
    manager.reset();
    forwarder.join();
    EXPECT_EQ(wakes.load(), 6);
    EXPECT_EQ(frames.try_recv().status, support::RecvStatus::Disconnected);
}

TEST_F(X11Hotkeys, FollowsAKeyMovedToAnotherKeyCode) {
    auto q = bind("CmdOrCtrl+KeyQ");
    ASSERT_TRUE(manager->register_hotkey(q).has_value());
    int min_code = 0, max_code = 0, per = 0;
    XDisplayKeycodes(other.d, &min_code, &max_code);
    KeySym* map = XGetKeyboardMapping(other.d, min_code, max_code - min_code + 1, &per);
    KeyCode old_code = other.code(XK_q), free_code = 0;
    for (int c = max_code; c >= min_code && !free_code; --c) {
        bool empty = true;
        for (int i = 0; i < per; ++i) empty = empty && map[(c - min_code) * per + i] == NoSymbol;
        if (empty) free_code = KeyCode(c);
    }
    XFree(map);
    ASSERT_NE(free_code, 0) << "no free key code";

    KeySym q_syms[2] = {XK_q, XK_Q}, no_syms[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(other.d, free_code, 2, q_syms, 1);
    XChangeKeyboardMapping(other.d, old_code, 2, no_syms, 1);
    XSync(other.d, False);
    std::this_thread::sleep_for(300ms);  // the manager re-grabs on MappingNotify

    other.key(XK_Control_L, true);
    XTestFakeKeyEvent(other.d, free_code, True, CurrentTime);
    XTestFakeKeyEvent(other.d, free_code, False, CurrentTime);
    other.key(XK_Control_L, false);
    auto got = drain();

    XChangeKeyboardMapping(other.d, old_code, 2, q_syms, 1);
    XChangeKeyboardMapping(other.d, free_code, 2, no_syms, 1);
    XSync(other.d, False);
    EXPECT_EQ(got, (std::vector<HotkeyEvent>{{q.id, HotkeyState::Pressed},
                                             {q.id, HotkeyState::Released}}));
}

TEST_F(X11Hotkeys, RefusalTexts) {
    ASSERT_TRUE(manager->register_hotkey(bind("CmdOrCtrl+F12")).has_value());
    auto twice = manager->register_hotkey(bind("CmdOrCtrl+F12"));
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error(), "Control+F12 is already registered");
    auto unknown = manager->unregister_hotkey(bind("CmdOrCtrl+F11"));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "Control+F11 is not registered");
    // The default keymap of the test server has no key for F30.
    ASSERT_EQ(other.code(XK_F30), 0);
    auto missing = manager->register_hotkey(bind("CmdOrCtrl+F30"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Control+F30: the key is not on this keyboard");
}

TEST(X11HotkeyManager, StartsAndStopsCleanly) {
    for (int i = 0; i < 20; ++i) {
        support::Receiver<HotkeyEvent> events;  // outlives the manager
        auto m = platform::create_x11_hotkey_manager();
        ASSERT_TRUE(m.has_value()) << m.error();
        ASSERT_TRUE((*m)->register_hotkey(bind("CmdOrCtrl+F12")).has_value());
        if (i % 2) events = (*m)->take_events();  // with and without a reader
        m->reset();
        if (i % 2) {
            EXPECT_EQ(events.try_recv().status, support::RecvStatus::Disconnected);
        }
    }
    auto none = platform::create_x11_hotkey_manager(":4711");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "cannot open X display \":4711\"");
}

}  // namespace
}  // namespace zarvik
