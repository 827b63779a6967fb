#pragma once
// Whole frames of the program on headless windows: what every such test
// shares, and for the key setup and settings windows a fake service that
// records key checks and settings syncs and helpers that click and type.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string_view>

#include "app/app_state.h"
#include "app/frame_update.h"
#include "app/window_control.h"
#include "fakes/fake_hotkeys.h"
#include "gui/headless_backend.h"
#include "widgets/window_widgets.h"
#include "windows/control_bar.h"

namespace zarvik::testing {

class RecordingServiceClient final : public api::ServiceClient {
public:
    std::vector<std::string> features{"SCREENSHOT", "VOICE", "MODEL_SWAP", "SPECIFIC_LANGUAGE"};
    mutable std::vector<std::string> key_checks;
    mutable std::vector<nlohmann::json> syncs;

    api::KeyCheckResult check_key(const std::string&, const std::string& key) const override {
        key_checks.push_back(key);
        if (key == "bad") return fail("Invalid API key.");
        api::AppKeyCheckResponse r;
        r.user_id = "u1";
        r.package_id = 3;
        r.package_name = "Pro";
        r.remaining_credits = 250;
        r.features = features;
        return r;
    }
    Result<api::ApiResponse> ask_with_upload(api::UploadRequest, const support::Sender<api::JobEvent>&,
                                             api::RequestId) const override {
        return api::ApiResponse{};
    }
    Status sync_settings(const std::string&, const std::string&, const nlohmann::json& payload) const override {
        syncs.push_back(payload);
        return {};
    }
};

// What every whole-frame test of the program shares: a private folder for
// config.json, the main window at a known place on a headless GUI, the
// in-memory key store, configuration writes within the frame, workers
// queued until the test runs them, and the bar installed as the program
// installs it.
struct HeadlessProgram {
    std::filesystem::path dir;
    gui::HeadlessGui hg;
    std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();
    support::Sender<platform::HotkeyEvent> hotkey_tx;
    std::unique_ptr<app::AppState> s;
    std::vector<std::function<void()>> workers;  // started, not yet run
    std::ostringstream log;

    HeadlessProgram(const config::AppConfig& config, std::string_view folder) {
        static int counter = 0;
        dir = std::filesystem::temp_directory_path() /
              (std::string(folder) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::create_directories(dir);
        hg = gui::open_headless_gui(app::main_window_options(config, std::nullopt, std::nullopt));
        hg.backend->set_outer_rect("", gui::Rect{{100, 100}, {420, 130}});
    }
    HeadlessProgram(const HeadlessProgram&) = delete;
    HeadlessProgram& operator=(const HeadlessProgram&) = delete;
    ~HeadlessProgram() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // The start-up record over `config`, `client` and the hotkey facility.
    app::AppStartup startup(config::AppConfig config, std::shared_ptr<const api::ServiceClient> client,
                            platform::HotkeyManagerPtr manager) {
        auto shared = std::make_shared<platform::HotkeyManagerPtr>(std::move(manager));
        auto registration = app::make_hotkey_registration(
            [shared]() -> Result<platform::HotkeyManagerPtr> { return std::move(*shared); }, config.hotkeys);
        EXPECT_TRUE(registration.has_value());
        app::AppStartup startup;
        startup.config = std::move(config);
        startup.config_path = dir / "config.json";
        startup.endpoints = api::derive_endpoints("");
        startup.hotkeys = std::move(*registration);
        startup.services.client = std::move(client);
        startup.services.store = store;
        // Writes happen within the frame, so a test reads the file right after it.
        startup.services.writer = std::make_shared<config::ConfigWriter>(store, config::ConfigWriter::Mode::Inline);
        startup.services.log = &log;
        startup.services.spawn = [this](std::function<void()> body) { workers.push_back(std::move(body)); };
        startup.start = config::Clock::now();
        return startup;
    }
    void start(app::AppStartup startup) {
        s = app::make_app_state(std::move(startup), hotkey_tx);
        app::install_control_bar(*s);
    }

    void frame(double dt = 0.016) {
        hg.backend->advance(dt);
        hg.gui->run_frame([&](gui::Frame& f) { app::update_frame(*s, f); });
    }
    void run_workers() {
        auto pending = std::move(workers);
        workers.clear();
        for (auto& w : pending) w();
    }
};

struct WindowHarness : HeadlessProgram {
    std::shared_ptr<RecordingServiceClient> client = std::make_shared<RecordingServiceClient>();
    ui::WidgetRects rects;  // what the window under test drew last

    explicit WindowHarness(config::AppConfig config, std::vector<std::string> features = {
                                                         "SCREENSHOT", "VOICE", "MODEL_SWAP", "SPECIFIC_LANGUAGE"})
        : HeadlessProgram(config, "zarvik-window") {
        client->features = std::move(features);
        start(startup(std::move(config), client, std::make_unique<platform::FakeHotkeyManager>()));
    }

    // The start-up check answered and the bar is drawn.
    void become_valid() {
        frame();
        run_workers();
        for (int i = 0; i < 3; ++i) frame();
        ASSERT_TRUE(s->key_state.valid());
    }
    // Input for the next frame of window `name`, then that frame.
    void input(const std::string& name, gui::ScriptedInput in) {
        hg.backend->script(name, std::move(in));
        frame();
    }
    // Moves there, presses, releases: three frames.
    void click(const std::string& name, gui::Vec2 at) {
        input(name, {.mouse = at});
        input(name, {.mouse = at, .mouse_down = true});
        input(name, {.mouse = at});
    }
    void click(const std::string& name, std::string_view widget) {
        ASSERT_NE(rects.find(widget), nullptr) << widget << " was not drawn";
        click(name, rects.centre(widget));
    }
    void type(const std::string& name, std::string text) { input(name, {.text = std::move(text)}); }
    void enter(const std::string& name) {
        input(name, {.keys = {gui::KeyEvent{.key = gui::Key::Enter, .down = true}}});
    }
};

}  // namespace zarvik::testing
