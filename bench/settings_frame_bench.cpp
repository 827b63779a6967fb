// One headless frame of the main window with the settings window open, at
// rest and while the opacity slider is dragged (each frame an edit, the
// autosave handing a copy to the writer thread every 3 s of frame time).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>

#include "app/app_state.h"
#include "app/frame_update.h"
#include "app/window_control.h"
#include "gui/headless_backend.h"
#include "widgets/fonts.h"
#include "windows/control_bar.h"
#include "windows/settings_window.h"

namespace {

using namespace zarvik;

// Answers in place of a real service without any I/O, so network time cannot enter the frame time.
class NoService final : public api::ServiceClient {
public:
    // Both arguments are ignored: the check succeeds for whatever key it is given, with 100
    // credits and four features.
    api::KeyCheckResult check_key(const std::string&, const std::string&) const override {
        api::AppKeyCheckResponse r;
        r.user_id = "u";
        r.package_id = 1;
        r.remaining_credits = 100;
        r.features = {"SCREENSHOT", "VOICE", "MODEL_SWAP", "SPECIFIC_LANGUAGE"};
        return r;
    }
    Result<api::ApiResponse> ask_with_upload(api::UploadRequest, const support::Sender<api::JobEvent>&,
                                             api::RequestId) const override {
        return api::ApiResponse{};
    }
    Status sync_settings(const std::string&, const std::string&, const nlohmann::json&) const override { return {}; }
};

void BM_SettingsWindowFrame(benchmark::State& state) {
    const bool dragging = state.range(0) != 0;
    namespace fs = std::filesystem;
    // The process id keeps two runs at the same time from sharing one config.json.
    fs::path dir = fs::temp_directory_path() / ("zarvik-settings-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    config::AppConfig config;
    config.api_key = "k";
    auto hg = gui::open_headless_gui(app::main_window_options(config, std::nullopt, std::nullopt));
    ui::FontBook fonts = ui::FontBook::from_embedded_assets();
    hg.gui->set_font_provider(&fonts);
    auto store = std::make_shared<platform::MemoryCredentialStore>();
    app::AppStartup startup;
    startup.config = config;
    startup.config_path = dir / "config.json";
    startup.endpoints = api::derive_endpoints("");
    // The factory fails on purpose, so no platform hotkey manager is created for the run.
    auto registration = app::make_hotkey_registration(
        []() -> Result<platform::HotkeyManagerPtr> { return fail("none"); }, config.hotkeys);
    if (registration) startup.hotkeys = std::move(*registration);
    startup.services.client = std::make_shared<NoService>();
    startup.services.store = store;
    // Declared before s because the spawn hook holds a reference to it; it is therefore destroyed
    // after the state that may call the hook.
    std::vector<std::function<void()>> workers;
    // Work is collected instead of being started on a thread, so the benchmark decides when it
    // runs, if at all.
    startup.services.spawn = [&](std::function<void()> body) { workers.push_back(std::move(body)); };
    support::Sender<platform::HotkeyEvent> hotkey_tx;
    auto s = app::make_app_state(std::move(startup), hotkey_tx);
    s->fonts = &fonts;
    app::install_control_bar(*s);
    ui::WidgetRects rects;
    s->hooks.settings = [&](app::AppState& st, gui::Frame& f) { ui::draw_settings_window(st, f, &rects); };
    // Frame time is advanced by hand, 16 ms a frame, so the 3 s between autosaves pass in about
    // 188 frames however fast they are drawn.
    auto frame = [&] {
        hg.backend->advance(0.016);
        hg.gui->run_frame([&](gui::Frame& f) { app::update_frame(*s, f); });
    };
    // Work queued by the first frame is run here on this thread, before the settings window opens,
    // so none of it falls into the measurement.
    frame();
    for (auto& w : workers) w();
    workers.clear();
    s->settings_open = true;
    // The untimed frames let the window be drawn and rects be filled before the slider is looked
    // up.
    for (int i = 0; i < 5; ++i) frame();
    const gui::Rect* slider = rects.find("opacity");
    const float y = slider ? (slider->min.y + slider->max.y) / 2 : 0;
    const float x0 = slider ? slider->min.x + 4 : 0, x1 = slider ? slider->max.x - 4 : 0;
    // The button goes down at the left end before timing starts, so the loop measures a drag
    // already under way.
    if (dragging) hg.backend->script(ui::kSettingsViewport, {.mouse = gui::Vec2{x0, y}, .mouse_down = true});
    frame();
    int i = 0;
    for (auto _ : state) {
        if (dragging) {
            // The pointer sweeps the slider in 120 frames: step 0 gives t = 0, step 119 gives t =
            // 1, and step 120 jumps back to the left end.
            float t = float(i++ % 120) / 119.0f;
            hg.backend->script(ui::kSettingsViewport,
                               {.mouse = gui::Vec2{x0 + (x1 - x0) * t, y}, .mouse_down = true});
        }
        frame();
        workers.clear();  // settings mirrors are not sent
    }
    // Read before the reset below, since the writer is reached through s.
    state.counters["writes"] = double(s->services.writer->writes_done());
    // The state goes before its directory, so its teardown does not find the config path removed.
    s.reset();
    fs::remove_all(dir);
}
BENCHMARK(BM_SettingsWindowFrame)->Arg(0)->Arg(1)->ArgNames({"dragging"})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
