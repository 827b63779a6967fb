// The hotkey editor against the real X server: a new key that another X
// client already holds is refused, the three lines go to the log and the
// old hotkeys keep working. Runs under scripts/desktop-session.sh.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "app/app_state.h"
#include "app/frame_update.h"
#include "app/hotkey_editor.h"
#include "app/hotkey_forwarder.h"
#include "app/window_control.h"
#include "gui/headless_backend.h"
#include "platform/credential_store.h"
#include "platform/global_hotkeys.h"

// After everything else: Xlib defines Status and None as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace zarvik::app {
namespace {

using namespace std::chrono_literals;

// The single test runs the app state frame by frame on a headless GUI while its hotkeys are
// registered with the real X server. A typed key travels from the server through the hotkey
// manager's event stream to the forwarder thread, which passes it to the frames. Background work
// is queued and run by hand between frames, so the key check, answered here with a fixed
// acceptance, finishes at a known point. A second X connection first takes a key and later types
// one.
class AcceptingService final : public api::ServiceClient {
public:
    api::KeyCheckResult check_key(const std::string&, const std::string&) const override {
        api::AppKeyCheckResponse r;
        r.user_id = "u1";
        r.features = {"SCREENSHOT", "VOICE"};
        return r;
    }
    Result<api::ApiResponse> ask_with_upload(api::UploadRequest, const support::Sender<JobEvent>&,
                                             RequestId) const override {
        return fail("not asked here");
    }
    Status sync_settings(const std::string&, const std::string&, const nlohmann::json&) const override { return {}; }
};

// Another X client that holds keys of its own.
struct OtherClient {
    Display* d = XOpenDisplay(nullptr);
    ~OtherClient() {
        if (d) XCloseDisplay(d);
    }
    void grab(KeySym sym) {
        // The key must be free: no error handler is set here, and Xlib's default one ends the
        // process on BadAccess.
        XGrabKey(d, XKeysymToKeycode(d, sym), ControlMask, DefaultRootWindow(d), False, GrabModeAsync,
                 GrabModeAsync);
        // XGrabKey has no reply; the round trip makes sure the grab is in place before the app
        // asks for the same key.
        XSync(d, False);
    }
    void control_key(KeySym sym) {
        KeyCode control = XKeysymToKeycode(d, XK_Control_L), code = XKeysymToKeycode(d, sym);
        // Control goes down first and up last, so the press of the other key carries ControlMask
        // and matches the app's grab.
        XTestFakeKeyEvent(d, control, True, 0);
        XTestFakeKeyEvent(d, code, True, 0);
        XTestFakeKeyEvent(d, code, False, 0);
        XTestFakeKeyEvent(d, control, False, 0);
        XFlush(d);
    }
};

TEST(HotkeyEditorX11, KeyHeldByAnotherClientKeepsTheOldHotkeys) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session.sh";
    config::AppConfig config;
    config.api_key = "good-key";
    auto hg = gui::open_headless_gui(main_window_options(config, std::nullopt, std::nullopt));
    hg.backend->set_outer_rect("", gui::Rect{{100, 100}, {420, 130}});

    auto registration = make_hotkey_registration([] { return platform::create_global_hotkey_manager(); },
                                                 config.hotkeys);
    ASSERT_TRUE(registration) << registration.error();
    // The stream and the shared id are taken out before the registration moves into startup,
    // because the forwarder needs them later.
    auto events = registration->manager->take_events();
    auto show_hide_id = registration->show_hide_id;
    std::vector<std::function<void()>> workers;
    std::ostringstream log;
    AppStartup startup;
    startup.config = config;
    startup.config_path = std::filesystem::path(std::getenv("ZARVIK_SESSION_DIR") ? std::getenv("ZARVIK_SESSION_DIR")
                                                                                   : "/tmp") /
                          "editor-config.json";
    startup.endpoints = api::derive_endpoints("");
    startup.hotkeys = std::move(*registration);
    startup.services.client = std::make_shared<AcceptingService>();
    startup.services.store = std::make_shared<platform::MemoryCredentialStore>();
    startup.services.log = &log;
    startup.services.spawn = [&](std::function<void()> body) { workers.push_back(std::move(body)); };
    support::Sender<platform::HotkeyEvent> hotkey_tx;
    auto s = make_app_state(std::move(startup), hotkey_tx);
    install_hotkey_editor(*s);
    std::thread forwarder(run_hotkey_forwarder,
                          HotkeyForwarder{std::move(events), std::move(hotkey_tx), s->visible_flag, show_hide_id, [] {}});

    auto frame = [&] {
        hg.backend->advance(0.016);
        hg.gui->run_frame([&](gui::Frame& f) { update_frame(*s, f); });
    };
    frame();
    // The exchange empties the list before the loop, so a worker that spawns another adds to a
    // fresh vector, not the one being iterated.
    for (auto& w : std::exchange(workers, {})) w();  // the start-up key check
    frame();
    ASSERT_TRUE(s->key_state.valid());
    ASSERT_TRUE(s->hotkeys.registered) << log.str();
    const HotkeyBindings old = s->hotkeys.bindings;

    OtherClient other;
    ASSERT_NE(other.d, nullptr);
    // K is grabbed only after the app has registered its defaults, so the conflict first appears
    // when the hotkey is changed.
    other.grab(XK_k);
    // Arm "Close response" and press K in the main window.
    s->editing_slot = size_t(HotkeyAction::CloseResponse);
    // This K goes straight to the GUI backend and not through X, so the other client's grab cannot
    // swallow it.
    hg.backend->script("", gui::ScriptedInput{.keys = {gui::KeyEvent{.key = gui::Key::K, .down = true}}});
    frame();
    EXPECT_EQ(s->editing_slot, kNoHotkeyAction);
    std::istringstream lines(log.str());
    std::string line;
    std::vector<std::string> got;
    while (std::getline(lines, line)) got.push_back(line);
    // The log is never cleared, so the count also shows that start-up wrote nothing to it.
    ASSERT_EQ(got.size(), 3u) << log.str();
    EXPECT_EQ(got[0], "Update hotkey CloseResponse -> K");
    EXPECT_EQ(got[1], "Apply hotkeys: show_hide=H screenshot=Q voice=V close=K quit=P");
    EXPECT_TRUE(got[2].starts_with("Failed to register hotkeys: close-response hotkey: ")) << got[2];
    // The config holds the new choice even though registration failed; only the active bindings
    // stay as they were.
    EXPECT_EQ(s->config.hotkeys.close_response, "K");
    EXPECT_EQ(s->hotkeys.bindings, old);

    // The old Control+X still closes the answer.
    s->begin_request("Ready");
    ASSERT_TRUE(s->response_open);
    other.control_key(XK_x);
    // The event crosses the server and another thread, and only a frame acts on it, so this polls
    // for up to 200 x 10 ms = 2 s.
    for (int i = 0; i < 200 && s->response_open; ++i) {
        std::this_thread::sleep_for(10ms);
        frame();
    }
    EXPECT_FALSE(s->response_open) << "Control+X did not arrive";

    s->hotkeys.manager.reset();  // ends the event stream and the forwarder
    forwarder.join();
}

}  // namespace
}  // namespace zarvik::app
