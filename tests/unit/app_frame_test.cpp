// Whole frames of the program on headless windows, with a fake service,
// fake capture and the in-memory hotkey facility.
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "app/app_state.h"
#include "app/answer_copy.h"
#include "app/ask_workflow.h"
#include "app/hotkey_path.h"
#include "app/frame_update.h"
#include "app/hotkey_editor.h"
#include "support/text.h"
#include "app/shortcut_notice.h"
#include "app/window_control.h"
#include "fakes/fake_hotkeys.h"
#include "gui/embedded_assets.h"
#include "gui/headless_backend.h"
#include "platform/platform_texts.h"
#include "widgets/fonts.h"
#include "widgets/key_cap.h"
#include "windows/control_bar.h"
#include "windows/hotkey_grid.h"
#include "windows/response_window.h"
#include "windows/settings_window.h"
#include "unit/window_harness.h"
#include "windows/voice_indicator.h"

#include <imgui.h>

#include <cfloat>
#include <csignal>
#include <cmath>

namespace zarvik::app {
namespace {

namespace fs = std::filesystem;
using platform::HotkeyState;

class FakeServiceClient final : public api::ServiceClient {
public:
    std::vector<std::string> all_features{"SCREENSHOT", "VOICE", "MODEL_SWAP", "SPECIFIC_LANGUAGE"};
    mutable std::vector<std::string> key_checks;
    mutable int unreachable_checks = 0;  // this many checks find no service
    mutable std::vector<api::UploadRequest> uploads;
    mutable int syncs = 0;
    mutable std::vector<nlohmann::json> synced;

    api::KeyCheckResult check_key(const std::string&, const std::string& key) const override {
        key_checks.push_back(key);
        if (unreachable_checks > 0) {
            --unreachable_checks;
            return std::unexpected(api::KeyCheckFailure("This application requires an internet connection to work. "
                                                        "Please check your connection and try again.",
                                                        true));
        }
        if (key == "bad") return fail("Invalid API key.");
        api::AppKeyCheckResponse r;
        r.user_id = "u1";
        r.package_id = 1;
        r.remaining_credits = 100;
        r.features = all_features;
        return r;
    }
    Result<api::ApiResponse> ask_with_upload(api::UploadRequest request,
                                             const support::Sender<JobEvent>& events,
                                             RequestId id) const override {
        events.send(api::job_event::Uploading{id});
        events.send(api::job_event::Delta{"Hello", id});
        uploads.push_back(std::move(request));
        return api::ApiResponse{"Hello", ""};
    }
    Status sync_settings(const std::string&, const std::string&, const nlohmann::json& payload) const override {
        ++syncs;
        synced.push_back(payload);
        return {};
    }
};

struct Harness : testing::HeadlessProgram {
    std::shared_ptr<FakeServiceClient> client = std::make_shared<FakeServiceClient>();
    platform::FakeHotkeyManager* hotkeys = nullptr;
    int captures = 0;
    std::vector<bool> capture_cancelled_at_start;  // what each capture saw of its token
    std::optional<support::Receiver<voice_capture::StopSignal>> mic_stop;
    std::optional<support::Sender<voice_capture::VoiceClipResult>> mic_clip;
    std::optional<support::Sender<voice_capture::MicLevel>> mic_levels;
    int key_setup_frames = 0;

    // `early`: the program's start-up, which begins the key check before
    // the state exists (while the window system comes up).
    explicit Harness(std::string key = "good-key", bool early = false)
        : HeadlessProgram(with_key(key), "zarvik-frame") {
        auto manager = std::make_unique<platform::FakeHotkeyManager>();
        hotkeys = manager.get();
        AppStartup startup = HeadlessProgram::startup(with_key(key), client, std::move(manager));
        startup.services.capture_screen = [this](std::optional<ScreenPoint>,
                                                 const support::CancelToken& cancel) -> Result<std::vector<uint8_t>> {
            ++captures;
            capture_cancelled_at_start.push_back(cancel.cancelled());
            return std::vector<uint8_t>{0x89, 'P', 'N', 'G'};
        };
        startup.services.record_voice = [this](support::Receiver<voice_capture::StopSignal> stop,
                                               support::Sender<voice_capture::VoiceClipResult> clip,
                                               support::Sender<voice_capture::MicLevel> levels) {
            mic_levels = std::move(levels);
            mic_stop = std::move(stop);
            mic_clip = std::move(clip);
        };
        if (early)
            startup.key_check = start_early_key_check(startup.config, startup.services.client, startup.endpoints,
                                                      startup.services.spawn);
        start(std::move(startup));
        s->hooks.key_setup = [this](AppState&, gui::Frame&) { ++key_setup_frames; };
    }
    static config::AppConfig with_key(const std::string& key) {
        config::AppConfig config;
        config.api_key = key;
        return config;
    }

    // Start-up check answered, a few frames run, the bar fully faded in.
    void become_valid() {
        frame();
        run_workers();
        for (int i = 0; i < 20; ++i) frame();
        ASSERT_TRUE(s->key_state.valid());
    }
    uint32_t id(HotkeyAction action) const { return s->hotkeys.bindings[static_cast<size_t>(action)].id; }
    void key(HotkeyAction action, HotkeyState state) { hotkey_tx.send({id(action), state}); }
    void press(HotkeyAction action) { key(action, HotkeyState::Pressed); }
    void release(HotkeyAction action) { key(action, HotkeyState::Released); }
    // Runs the queued microphone worker: it hands over its channels.
    void start_mic() {
        run_workers();
        ASSERT_TRUE(mic_clip.has_value());
    }
    // Voice pressed and released: the question waits for the clip.
    void record_and_release() {
        press(HotkeyAction::Voice);
        frame();
        start_mic();
        release(HotkeyAction::Voice);
        frame();
    }
};

TEST(AppFrame, StartupCheckMakesKeyValidAndRegistersHotkeys) {
    Harness h;
    EXPECT_EQ(h.s->key_state.kind, KeyState::Kind::Checking);
    EXPECT_TRUE(h.s->initial_check_pending);
    h.become_valid();
    EXPECT_FALSE(h.s->initial_check_pending);
    EXPECT_TRUE(h.s->hotkeys.registered);
    EXPECT_EQ(h.hotkeys->registered.size(), 5u);
    EXPECT_FLOAT_EQ(h.s->content_alpha, 1.0f);
    EXPECT_EQ(h.key_setup_frames, 0);
}

TEST(AppFrame, AKeyCheckBegunBeforeTheStateIsTheStartupCheck) {
    // One check, taken over by the state: the bar waits for its answer and
    // the key setup window stays away meanwhile; its failure is the
    // start-up check's failure.
    struct Case {
        const char* key;
        size_t checks;
        bool valid;
    };
    for (const Case& c : {Case{" good-key ", 1, true}, Case{"bad", 1, false}, Case{"  ", 0, false}}) {
        SCOPED_TRACE(c.key);
        Harness h(c.key, true);
        EXPECT_EQ(h.workers.size(), c.checks);
        EXPECT_EQ(h.s->initial_check_pending, c.checks == 1);
        EXPECT_EQ(h.s->key_state.kind, c.checks ? KeyState::Kind::Checking : KeyState::Kind::Unchecked);
        h.frame();
        EXPECT_EQ(h.key_setup_frames, c.checks ? 0 : 1);
        h.run_workers();
        for (int i = 0; i < 3; ++i) h.frame();
        ASSERT_EQ(h.client->key_checks.size(), c.checks);
        if (c.checks) EXPECT_EQ(h.client->key_checks[0], support::trim(c.key));
        EXPECT_EQ(h.s->key_state.valid(), c.valid);
        EXPECT_EQ(h.s->hotkeys.registered, c.valid);
        EXPECT_FALSE(h.s->initial_check_pending);
        EXPECT_EQ(h.key_setup_frames > 0, !c.valid);
    }
}

TEST(AppFrame, TwoQuickScreenshotPressesStartOneRequest) {
    Harness h;
    h.become_valid();
    h.press(HotkeyAction::Screenshot);
    h.press(HotkeyAction::Screenshot);
    h.frame();
    EXPECT_EQ(h.workers.size(), 1u);
    EXPECT_TRUE(h.s->busy);
    EXPECT_EQ(h.s->status, "Capturing...");
    EXPECT_TRUE(h.s->response_open);
    // The job captures the display under the bar's centre.
    const auto& rect = *h.hg.backend->window("")->outer_rect;
    ASSERT_TRUE(h.s->main_window_centre);
    EXPECT_EQ(h.s->main_window_centre->x, std::lround((rect.min.x + rect.max.x) / 2));
    EXPECT_EQ(h.s->main_window_centre->y, std::lround((rect.min.y + rect.max.y) / 2));

    h.run_workers();  // capture, upload, stream
    h.frame();
    EXPECT_EQ(h.captures, 1);
    ASSERT_EQ(h.client->uploads.size(), 1u);
    EXPECT_EQ(h.client->uploads[0].file_name, "screenshot.png");
    EXPECT_EQ(h.client->uploads[0].content_type, "image/png");
    EXPECT_EQ(h.client->uploads[0].api_key, "good-key");
    ASSERT_TRUE(h.s->answer);
    EXPECT_EQ(h.s->answer->text, "Hello");
    EXPECT_EQ(h.s->status, "Ready");
    EXPECT_FALSE(h.s->busy);
    // The finished question starts a silent refresh of the account.
    size_t checks = h.client->key_checks.size();
    h.run_workers();
    EXPECT_EQ(h.client->key_checks.size(), checks + 1);
}

TEST(AppFrame, StaleEventsAreDropped) {
    Harness h;
    h.become_valid();
    h.press(HotkeyAction::Screenshot);
    h.frame();
    RequestId id = *h.s->current_request;
    h.press(HotkeyAction::CloseResponse);
    h.frame();
    EXPECT_FALSE(h.s->response_open);
    h.s->job_tx.send(api::job_event::Delta{"late", id});
    h.s->job_tx.send(api::job_event::Finished{"late", "", id});
    h.frame();
    EXPECT_FALSE(h.s->response_open);
    EXPECT_FALSE(h.s->answer);
    EXPECT_FALSE(h.s->status);
    EXPECT_TRUE(h.workers.size() == 1u);  // only the job itself; no silent refresh
}

// A question that becomes stale is cancelled, so its worker gives back its
// thread and connection at once instead of reading to the end.
TEST(AppFrame, DismissedQuestionIsCancelled) {
    Harness h;
    h.become_valid();
    h.press(HotkeyAction::Screenshot);
    h.frame();
    h.run_workers();
    ASSERT_EQ(h.client->uploads.size(), 1u);
    EXPECT_FALSE(h.client->uploads[0].cancel.cancelled());  // the answer is still wanted
    h.frame();
    h.press(HotkeyAction::CloseResponse);
    h.frame();
    EXPECT_TRUE(h.client->uploads[0].cancel.cancelled());

    // Dismissed while capturing: the capture is not uploaded at all.
    h.run_workers();
    h.press(HotkeyAction::Screenshot);
    h.frame();
    h.press(HotkeyAction::CloseResponse);
    h.frame();
    h.run_workers();
    EXPECT_EQ(h.captures, 2);
    EXPECT_EQ(h.capture_cancelled_at_start, (std::vector<bool>{false, true}));
    EXPECT_EQ(h.client->uploads.size(), 1u);

    // A new request cancels the one it replaces: here a recording stopped
    // after the old request was dismissed begins a fresh, live one.
    h.press(HotkeyAction::Screenshot);
    h.frame();
    support::CancelToken first = h.s->request_cancel.token();
    h.press(HotkeyAction::CloseResponse);
    h.frame();
    h.record_and_release();
    EXPECT_TRUE(first.cancelled());
    EXPECT_FALSE(h.s->request_cancel.cancelled());
}

TEST(AppFrame, FinishedCodeRules) {
    struct Case { const char* code; const char* stored; };
    for (Case c : {Case{" RS ", ""}, Case{"rust", ""}, Case{"Code", ""}, Case{" py ", "py"}, Case{"", ""}}) {
        Harness h;
        h.become_valid();
        RequestId id = h.s->begin_request("Capturing...");
        handle_job_event(*h.s, api::job_event::Finished{"text", c.code, id});
        ASSERT_TRUE(h.s->answer) << c.code;
        EXPECT_EQ(h.s->answer->code, c.stored) << c.code;
    }
}

// Streamed pieces grow one answer; the whole text at the end grows it by
// what is missing when it repeats what streamed in, and replaces it when
// it does not (another serial: the window takes that one whole).
TEST(AppFrame, PiecesGrowOneAnswerAndADifferentEndReplacesIt) {
    Harness h;
    h.become_valid();
    RequestId id = h.s->begin_request("Capturing...");
    handle_job_event(*h.s, api::job_event::Delta{"Hel", id});
    ASSERT_TRUE(h.s->answer);
    const uint64_t serial = h.s->answer->serial;
    handle_job_event(*h.s, api::job_event::Delta{"lo", id});
    handle_job_event(*h.s, api::job_event::Finished{"Hello, world", "", id});
    EXPECT_EQ(h.s->answer->text, "Hello, world");
    EXPECT_EQ(h.s->answer->serial, serial);

    id = h.s->begin_request("Capturing...");
    handle_job_event(*h.s, api::job_event::Delta{"Draft", id});
    const uint64_t draft = h.s->answer->serial;
    EXPECT_NE(draft, serial);
    handle_job_event(*h.s, api::job_event::Finished{"Final", "py", id});
    EXPECT_EQ(h.s->answer->text, "Final");
    EXPECT_EQ(h.s->answer->code, "py");
    EXPECT_NE(h.s->answer->serial, draft);
}

TEST(AppFrame, RequestCounterWrapsToOne) {
    Harness h;
    h.s->request_counter = std::numeric_limits<RequestId>::max();
    EXPECT_EQ(h.s->begin_request("x"), std::numeric_limits<RequestId>::max());
    EXPECT_EQ(h.s->begin_request("x"), 1u);
    EXPECT_EQ(h.s->begin_request("x"), 2u);
}

TEST(AppFrame, InvalidKeyShowsKeySetupAndIgnoresHotkeys) {
    Harness h("bad");
    h.frame();
    h.run_workers();
    h.frame();
    EXPECT_EQ(h.s->key_state.kind, KeyState::Kind::Invalid);
    EXPECT_EQ(h.s->key_state.message, "Invalid API key.");
    EXPECT_GT(h.key_setup_frames, 0);
    EXPECT_FALSE(h.s->hotkeys.registered);
    h.press(HotkeyAction::Screenshot);
    h.press(HotkeyAction::Quit);
    h.frame();
    EXPECT_TRUE(h.workers.empty());
    EXPECT_FALSE(h.s->quit_requested);
    EXPECT_FALSE(h.s->response_open);
    // The bar itself is never drawn: no size command for it.
    for (const auto& c : h.hg.backend->commands())
        EXPECT_FALSE(std::holds_alternative<gui::cmd::InnerSize>(c.command)) << gui::describe(c.command);
    // Nothing animates behind the key setup window.
    EXPECT_EQ(next_repaint(*h.s), std::nullopt);
}

// The main window is mapped only while the bar is drawn: behind the key
// setup window an undrawn bar would show as a blank box.
TEST(AppFrame, MainWindowIsMappedOnlyWhileTheKeyIsValid) {
    Harness h("bad");
    auto mapped = [&] { return h.hg.backend->window("")->visible; };
    h.frame();
    EXPECT_FALSE(mapped()) << "mapped while the first check runs";
    h.run_workers();
    h.frame();
    ASSERT_EQ(h.s->key_state.kind, KeyState::Kind::Invalid);
    EXPECT_FALSE(mapped()) << "mapped beside the key setup window";
    h.s->start_key_check("good-key");
    h.frame();
    h.run_workers();
    h.hg.backend->clear_commands();
    h.frame();
    ASSERT_TRUE(h.s->key_state.valid());
    EXPECT_TRUE(mapped());
    bool focused = false;
    for (const auto& c : h.hg.backend->commands())
        focused = focused || (c.window.empty() && std::holds_alternative<gui::cmd::Focus>(c.command));
    EXPECT_TRUE(focused) << "the bar takes the keyboard when it appears";
    // Hidden with its hotkey, it stays unmapped; shown again, it comes back.
    h.press(HotkeyAction::ShowHide);
    h.frame();
    EXPECT_FALSE(mapped());
    h.press(HotkeyAction::ShowHide);
    h.frame();
    EXPECT_TRUE(mapped());
}

// The service cannot be reached at start: the setup window shows, and the
// check runs again by itself, later each time, until the service answers.
TEST(AppFrame, UnreachableServiceIsAskedAgainByItself) {
    EXPECT_EQ(key_retry_delay(1), std::chrono::milliseconds(2000));
    EXPECT_EQ(key_retry_delay(2), std::chrono::milliseconds(4000));
    EXPECT_EQ(key_retry_delay(5), std::chrono::milliseconds(32000));
    EXPECT_EQ(key_retry_delay(6), std::chrono::milliseconds(60000));
    EXPECT_EQ(key_retry_delay(100), std::chrono::milliseconds(60000));
    EXPECT_EQ(service_origin("http://127.0.0.1:3005/v1/app/key-check"), "http://127.0.0.1:3005");
    EXPECT_EQ(service_origin("https://zarvik.com/v1/app/key-check"), "https://zarvik.com");

    Harness h;
    h.client->unreachable_checks = 2;
    h.frame();
    h.run_workers();
    h.frame();
    EXPECT_EQ(h.s->key_state.kind, KeyState::Kind::Invalid);
    ASSERT_TRUE(h.s->key_retry);
    EXPECT_EQ(h.s->key_retry->failures, 1);
    EXPECT_GT(h.key_setup_frames, 0);
    // The loop wakes for the countdown even with no input.
    ASSERT_TRUE(next_repaint(*h.s));
    EXPECT_LE(*next_repaint(*h.s), std::chrono::milliseconds(1000));
    // Not before its time...
    h.frame(1.5);
    EXPECT_TRUE(h.workers.empty());
    // ...then by itself; it fails again and waits longer.
    h.frame(0.6);
    EXPECT_EQ(h.s->key_state.kind, KeyState::Kind::Checking);
    h.run_workers();
    h.frame();
    ASSERT_TRUE(h.s->key_retry);
    EXPECT_EQ(h.s->key_retry->failures, 2);
    h.frame(2.5);
    EXPECT_TRUE(h.workers.empty());
    h.frame(1.6);
    h.run_workers();
    h.frame();
    EXPECT_TRUE(h.s->key_state.valid());
    EXPECT_FALSE(h.s->key_retry);
    EXPECT_EQ(h.client->key_checks.size(), 3u);

    // A refusal is a verdict: no retry.
    Harness refused("bad");
    refused.frame();
    refused.run_workers();
    refused.frame();
    EXPECT_EQ(refused.s->key_state.kind, KeyState::Kind::Invalid);
    EXPECT_FALSE(refused.s->key_retry);
    refused.frame(120.0);
    EXPECT_TRUE(refused.workers.empty());

    // A different key typed meanwhile ends the retry of the old one.
    Harness typed;
    typed.client->unreachable_checks = 1;
    typed.frame();
    typed.run_workers();
    typed.frame();
    ASSERT_TRUE(typed.s->key_retry);
    typed.s->start_key_check("bad");
    EXPECT_FALSE(typed.s->key_retry);
}

TEST(AppFrame, EmptyKeyOpensKeySetupAtOnce) {
    Harness h("   ");
    EXPECT_EQ(h.s->key_state.kind, KeyState::Kind::Unchecked);
    h.frame();
    EXPECT_TRUE(h.workers.empty());
    EXPECT_EQ(h.key_setup_frames, 1);
}

TEST(AppFrame, SaveStatusExpiresWithoutInput) {
    Harness h;
    h.become_valid();
    h.s->request_settings_sync();
    EXPECT_EQ(next_repaint(*h.s), std::chrono::milliseconds(16));
    // The loop keeps running frames at its own pace; the autosave waits 3 s.
    double t = 0;
    while (h.s->file.sync_state.kind == config::SettingsSyncState::Kind::Saving && t < 5) {
        h.frame(next_repaint(*h.s)->count() / 1000.0);
        t += 0.016;
    }
    ASSERT_EQ(h.s->file.sync_state.kind, config::SettingsSyncState::Kind::Saved);
    EXPECT_EQ(next_repaint(*h.s), std::chrono::milliseconds(200));
    // A saved change with a valid key is mirrored to the service, by a worker.
    EXPECT_EQ(h.client->syncs, 0);
    ASSERT_EQ(h.workers.size(), 1u);
    h.run_workers();
    EXPECT_EQ(h.client->syncs, 1);
    int frames = 0;
    while (h.s->file.sync_state.kind != config::SettingsSyncState::Kind::None && frames < 100) {
        h.frame(0.2);
        ++frames;
    }
    EXPECT_EQ(h.s->file.sync_state.kind, config::SettingsSyncState::Kind::None);
    EXPECT_GE(frames, 11);  // 2.2 s at 200 ms
    EXPECT_LE(frames, 12);
    EXPECT_EQ(next_repaint(*h.s), std::nullopt);
}

// A settings endpoint that never answers holds one request, not one per
// change; what changed meanwhile goes once it ends, the latest state last.
TEST(AppFrame, OneSettingsRequestAtATime) {
    Harness h;
    h.become_valid();
    h.run_workers();
    const int before = h.client->syncs;
    int wakes = 0;
    h.s->services.wake = [&] { ++wakes; };
    for (int i = 0; i < 20; ++i) {
        h.s->config.opacity = 0.3f + 0.01f * float(i);
        h.s->request_settings_sync();
        h.frame(3.1);
    }
    ASSERT_EQ(h.workers.size(), 1u);  // the first request, still hanging
    h.run_workers();
    EXPECT_EQ(wakes, 1);  // its end asks for a frame: nothing polls meanwhile
    ASSERT_EQ(h.client->syncs, before + 1);
    EXPECT_EQ(h.client->synced.back()["opacity"], double(0.3f));
    h.frame();
    ASSERT_EQ(h.workers.size(), 1u);
    h.run_workers();
    ASSERT_EQ(h.client->syncs, before + 2);
    EXPECT_EQ(h.client->synced.back()["opacity"], double(0.3f + 0.01f * 19));
    h.frame();
    h.frame(3.1);
    EXPECT_TRUE(h.workers.empty());
}

// SIGTERM, SIGINT and SIGHUP reach the frame loop as a flag: it quits the
// way the quit hotkey does, also before the key is valid.
TEST(AppFrame, QuitSignalQuitsLikeTheQuitHotkey) {
    for (const char* key : {"good-key", "bad"}) {
        SCOPED_TRACE(key);
        Harness h(key);
        std::atomic<int> signal{0};
        h.s->quit_signal = &signal;
        h.frame();
        EXPECT_FALSE(h.s->quit_requested);
        signal.store(SIGTERM);
        h.frame();
        EXPECT_TRUE(h.s->quit_requested);
    }
}

TEST(AppFrame, FailedSaveExpiresAfterFourPointTwoSeconds) {
    Harness h;
    h.become_valid();
    // A folder where the file should be makes the write fail.
    fs::remove(h.dir / "config.json");
    fs::create_directories(h.dir / "config.json" / "x");
    h.s->request_settings_sync();
    h.frame(3.1);
    ASSERT_EQ(h.s->file.sync_state.kind, config::SettingsSyncState::Kind::Failed);
    // Nothing was written, so nothing is mirrored.
    EXPECT_TRUE(h.workers.empty());
    int frames = 0;
    while (h.s->file.sync_state.kind != config::SettingsSyncState::Kind::None && frames < 100) {
        h.frame(0.2);
        ++frames;
    }
    EXPECT_GE(frames, 21);
    EXPECT_LE(frames, 22);
}

TEST(AppFrame, HidingClosesSettingsAndShowingFadesIn) {
    Harness h;
    h.become_valid();
    h.s->settings_open = true;
    h.s->visible_flag->store(false);  // the forwarder toggled it
    h.frame();
    EXPECT_FALSE(h.s->visible);
    EXPECT_FALSE(h.s->settings_open);
    h.s->visible_flag->store(true);
    h.hg.backend->clear_commands();
    h.frame(0.0);
    EXPECT_TRUE(h.s->visible);
    EXPECT_LT(h.s->content_alpha, 0.01f);
    bool shown = false;
    for (const auto& c : h.hg.backend->commands())
        shown = shown || c.command == gui::WindowCommand(gui::cmd::Visible{true});
    EXPECT_TRUE(shown);
    EXPECT_EQ(next_repaint(*h.s), std::chrono::milliseconds(16));
    h.frame(0.05);
    EXPECT_NEAR(h.s->content_alpha, 0.3f, 2e-3);
}

TEST(AppFrame, DraggingForASecondWritesAtMostFourTimes) {
    Harness h;
    h.become_valid();
    // Let the first position record happen.
    h.frame(0.3);
    auto read = [&] {
        std::ifstream in(h.dir / "config.json");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    std::string last = read();
    int writes = 0;
    for (int i = 0; i < 60; ++i) {
        float x = 100.0f + 5.0f * float(i + 1);
        h.hg.backend->set_outer_rect("", gui::Rect{{x, 100}, {x + 320, 130}});
        h.frame(1.0 / 60.0);
        std::string now = read();
        if (now != last) ++writes;
        last = now;
    }
    EXPECT_GE(writes, 3);
    EXPECT_LE(writes, 4);
    ASSERT_TRUE(h.s->config.main_position);
}

TEST(AppFrame, VoicePressDismissesAnswerAndListens) {
    Harness h;
    h.become_valid();
    RequestId id = h.s->begin_request("Capturing...");
    handle_job_event(*h.s, api::job_event::Finished{"old answer", "", id});
    ASSERT_TRUE(h.s->response_open);
    h.run_workers();  // the refresh after the old answer
    h.press(HotkeyAction::Voice);
    h.frame();
    EXPECT_FALSE(h.s->response_open);
    EXPECT_FALSE(h.s->answer);
    EXPECT_TRUE(h.s->listening);
    EXPECT_TRUE(h.s->recording);
    // The microphone worker goes through the spawn hook like every worker.
    EXPECT_EQ(h.workers.size(), 1u);
    EXPECT_FALSE(h.mic_clip);
    h.start_mic();
    // Released: the stop channel closes and the question waits for the clip.
    h.release(HotkeyAction::Voice);
    h.frame();
    EXPECT_FALSE(h.s->listening);
    EXPECT_EQ(h.s->status, "Preparing audio...");
    EXPECT_EQ(h.mic_stop->try_recv().status, support::RecvStatus::Disconnected);
    h.mic_clip->send(std::vector<uint8_t>{'R', 'I', 'F', 'F'});
    h.frame();
    EXPECT_FALSE(h.s->pending_clip);
    h.run_workers();
    ASSERT_EQ(h.client->uploads.size(), 1u);
    EXPECT_EQ(h.client->uploads[0].file_name, "voice.wav");
    EXPECT_EQ(h.client->uploads[0].content_type, "audio/wav");
}

TEST(AppFrame, ReleaseAfterCloseResponseStillAsks) {
    Harness h;
    h.become_valid();
    h.press(HotkeyAction::Voice);
    h.frame();
    h.start_mic();
    h.press(HotkeyAction::CloseResponse);
    h.release(HotkeyAction::Voice);
    h.frame();
    EXPECT_TRUE(h.s->response_open);
    EXPECT_TRUE(h.s->pending_clip);
    h.mic_clip->send(std::vector<uint8_t>{1, 2, 3});
    h.frame();
    h.run_workers();
    EXPECT_EQ(h.client->uploads.size(), 1u);
}

TEST(AppFrame, ClosingWhilePreparingAudioDropsTheClip) {
    Harness h;
    h.become_valid();
    h.record_and_release();
    ASSERT_EQ(h.s->status, "Preparing audio...");
    h.press(HotkeyAction::CloseResponse);
    h.frame();
    EXPECT_FALSE(h.s->busy);
    EXPECT_FALSE(h.s->pending_clip);
    // The worker finds nobody listening; nothing is uploaded.
    EXPECT_FALSE(h.mic_clip->send(std::vector<uint8_t>{1}));
    h.frame();
    h.run_workers();
    EXPECT_TRUE(h.client->uploads.empty());
}

TEST(AppFrame, VoiceErrorsShowAsErrors) {
    for (bool worker_died : {false, true}) {
        Harness h;
        h.become_valid();
        h.record_and_release();
        if (worker_died) {
            h.mic_clip->reset();  // the worker ended without a word
        } else {
            h.mic_clip->send(fail("No microphone audio captured."));
        }
        h.frame();
        EXPECT_EQ(h.s->status, "Error");
        EXPECT_EQ(h.s->error, worker_died ? "Voice capture disconnected unexpectedly." : "No microphone audio captured.");
        EXPECT_FALSE(h.s->busy);
        EXPECT_FALSE(h.s->pending_clip);
        h.run_workers();
        EXPECT_TRUE(h.client->uploads.empty());
    }
}

TEST(AppFrame, FeaturesGateHotkeysAndRefreshReRegisters) {
    Harness h;
    h.client->all_features = {"voice"};
    h.become_valid();
    h.press(HotkeyAction::Screenshot);
    h.frame();
    EXPECT_TRUE(h.workers.empty());
    // The limits pulled model and syntax back and asked for a save.
    EXPECT_EQ(h.s->config.model, "gpt-5.4");
    EXPECT_EQ(h.s->file.sync_state.kind, config::SettingsSyncState::Kind::Saving);
    size_t registered = h.hotkeys->registered.size();
    handle_key_check_event(*h.s, key_check_event::Refreshed{api::AccountInfo{
                                     {}, {}, {}, {"voice", "screenshot"}}});
    EXPECT_EQ(h.hotkeys->registered.size(), registered + 1);
    handle_key_check_event(*h.s, key_check_event::RefreshFailed{"offline"});
    EXPECT_EQ(h.log.str(), "Silent key-check refresh failed: offline\n");
}

TEST(AppFrame, QuitClosesTheMainWindow) {
    Harness h;
    h.become_valid();
    h.press(HotkeyAction::Quit);
    h.frame();
    EXPECT_TRUE(h.hg.gui->root_closed());
}

TEST(AppFrame, RepaintSchedule) {
    Harness h;
    h.become_valid();
    using ms = std::chrono::milliseconds;
    EXPECT_EQ(next_repaint(*h.s), std::nullopt);
    h.s->busy = true;
    EXPECT_EQ(next_repaint(*h.s), ms(16));
    h.s->busy = false;
    h.s->response_open = true;
    EXPECT_EQ(next_repaint(*h.s), ms(200));
    h.s->listening = true;
    EXPECT_EQ(next_repaint(*h.s), ms(16));
    h.s->listening = false;
    h.s->response_open = false;
    h.s->key_state.kind = KeyState::Kind::Checking;
    EXPECT_EQ(next_repaint(*h.s), ms(16));
    h.s->key_state.kind = KeyState::Kind::Valid;
    h.s->content_alpha = 0.5f;
    EXPECT_EQ(next_repaint(*h.s), ms(16));
    h.s->visible = false;  // hidden: no fade runs
    EXPECT_EQ(next_repaint(*h.s), std::nullopt);
}

TEST(AppFrame, ResponseWindowLivesWithTheRequest) {
    Harness h;
    install_response_window(*h.s);
    h.become_valid();
    EXPECT_TRUE(h.hg.gui->child_ids().empty());
    h.press(HotkeyAction::Screenshot);
    h.frame();
    ASSERT_EQ(h.hg.gui->child_ids(), std::vector<std::string>{"response"});
    const auto* bar = h.hg.backend->window("");
    const auto* response = h.hg.backend->window("response");
    ASSERT_TRUE(bar && response && bar->outer_rect);
    // Click-through, under the bar, at least 470 wide and 180 high.
    EXPECT_EQ(response->options.mouse_passthrough, true);
    ASSERT_TRUE(response->options.position && response->options.inner_size);
    EXPECT_EQ(response->options.position->x, bar->outer_rect->min.x);
    // 10 points under the bar as it was when the window opened (before it grew by 1).
    EXPECT_EQ(response->options.position->y, bar->outer_rect->max.y - 1 + 10);
    EXPECT_EQ(response->options.inner_size->x, std::max(h.s->main_inner_size.x, 470.0f));
    EXPECT_EQ(response->options.inner_size->y, 180.0f);
    h.run_workers();
    h.frame();
    h.frame();
    // Once the answer is in and fitted, the window is not resized again.
    h.hg.backend->clear_commands();
    for (int i = 0; i < 3; ++i) h.frame(0.2);
    for (const auto& c : h.hg.backend->commands())
        EXPECT_FALSE(c.window == "response" && std::holds_alternative<gui::cmd::InnerSize>(c.command))
            << gui::describe(c.command);
    // Scrolling over the bar moves the answer only within its range.
    h.hg.backend->script("", gui::ScriptedInput{.scroll_y = -50.0f});
    h.frame();
    EXPECT_EQ(h.s->response_scroll.offset, 0.0f);  // a one-line answer does not scroll
    h.press(HotkeyAction::CloseResponse);
    h.frame();
    EXPECT_TRUE(h.hg.gui->child_ids().empty());
}

TEST(AppFrame, BarAndAnswerStayOnTheMonitor) {
    Harness h;
    install_response_window(*h.s);
    h.hg.backend->set_work_areas({gui::Rect{{0, 0}, {1920, 1080}}});
    h.become_valid();
    // Left half off the screen's right edge: the bar comes back, and that
    // position is the one saved.
    const float width = h.s->main_inner_size.x, height = h.s->main_inner_size.y;
    h.hg.backend->set_outer_rect("", gui::Rect{{1800, 1000}, {1800 + width, 1000 + height}});
    h.hg.backend->clear_commands();
    h.frame(0.3);
    const auto* bar = h.hg.backend->window("");
    ASSERT_TRUE(bar && bar->outer_rect);
    EXPECT_EQ(bar->outer_rect->min, (gui::Vec2{1920 - width, 1000}));
    ASSERT_TRUE(h.s->config.main_position);
    EXPECT_EQ(h.s->config.main_position->x, 1920 - width);
    // Near the bottom, the answer opens above the bar, not over it.
    h.press(HotkeyAction::Screenshot);
    h.frame();
    const auto* response = h.hg.backend->window("response");
    ASSERT_TRUE(response && response->options.position && response->options.inner_size);
    EXPECT_EQ(response->options.position->y, 1000 - 10 - response->options.inner_size->y);
    EXPECT_LE(response->options.position->x + response->options.inner_size->x, 1920.0f);
    // A short finished answer: the window is as tall as its content and
    // its bottom edge sits 10 points above the bar, however tall it may grow.
    h.run_workers();
    for (int i = 0; i < 6; ++i) h.frame();
    ASSERT_TRUE(h.s->answer && !h.s->busy);
    const auto rect = h.hg.backend->window("response")->outer_rect;
    ASSERT_TRUE(rect);
    EXPECT_LT(rect->height(), h.s->config.response_max_height);
    EXPECT_EQ(rect->max.y, 1000 - 10);
}

// On a 1280 x 800 screen with the bar in the middle, a long answer would
// not fit under it: the window manager then pushed it up over the bar. The
// window stays under the bar, as tall as the room there, and shrinks back
// to a short error; a long error scrolls within that room.
TEST(AppFrame, AnswerWindowStaysUnderTheBarAndFitsWhatItShows) {
    Harness h;
    install_response_window(*h.s);
    h.hg.backend->set_work_areas({gui::Rect{{0, 0}, {1280, 800}}});
    h.become_valid();
    const float bar_height = h.s->main_inner_size.y;
    h.hg.backend->set_outer_rect("", gui::Rect{{480, 385}, {480 + h.s->main_inner_size.x, 385 + bar_height}});
    h.s->config.response_max_height = 1000.0f;
    h.press(HotkeyAction::Screenshot);
    h.frame();
    h.run_workers();
    h.frame();
    const auto* bar = h.hg.backend->window("");
    ASSERT_TRUE(bar && bar->outer_rect);
    const float top = bar->outer_rect->max.y + 10.0f;
    const float room = 800.0f - top;
    auto response_rect = [&] { return h.hg.backend->window("response")->outer_rect; };

    std::string lines;
    for (int i = 0; i < 200; ++i) lines += "Line " + std::to_string(i) + " of a long answer.\n\n";
    std::string long_error;
    for (int i = 0; i < 200; ++i) long_error += "Error line " + std::to_string(i) + ".\n";
    struct Step {
        const char* name;
        bool busy;
        std::optional<std::string> answer, error;
        float height;  // 0: the room under the bar
        bool scrolls;
    };
    const Step steps[] = {
        {"a long answer streams in", true, lines, std::nullopt, 0.0f, true},
        {"it fails with a short error", false, lines, "Connection lost.", 180.0f, false},
        {"a long error", false, std::nullopt, long_error, 0.0f, true},
        {"a long finished answer", false, lines, std::nullopt, 0.0f, true},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        h.s->busy = st.busy;
        if (st.answer) h.s->answer = Answer{*st.answer, ""};
        else h.s->answer.reset();
        h.s->error = st.error;
        for (int i = 0; i < 4; ++i) h.frame();
        const auto rect = response_rect();
        ASSERT_TRUE(rect);
        EXPECT_EQ(rect->min.y, top);
        EXPECT_LE(rect->max.y, 800.0f);
        EXPECT_NEAR(rect->height(), st.height > 0.0f ? st.height : std::floor(room), 1.0f);
        EXPECT_EQ(h.s->response_scroll.max > 0.0f, st.scrolls);
        if (st.scrolls) {
            // The wheel over the bar reaches the end of it.
            h.hg.backend->script("", gui::ScriptedInput{.scroll_y = -100000.0f});
            h.frame();
            EXPECT_EQ(h.s->response_scroll.offset, h.s->response_scroll.max);
            h.hg.backend->script("", gui::ScriptedInput{.scroll_y = 100000.0f});
            h.frame();
            EXPECT_EQ(h.s->response_scroll.offset, 0.0f);
        }
    }
}

TEST(AnswerCopy, LastCodeBlock) {
    struct Case {
        const char* markdown;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {"No code here.", std::nullopt},
        {"```py\nprint(1)\n```\n", "print(1)\n"},
        {"```\nfirst\n```\ntext\n~~~ js\nsecond();\nthird();\n~~~\nafter", "second();\nthird();\n"},
        {"```\nstill ``` inside\n````\n", "still ``` inside\n"},
        {"text\n```c\nint open = 1;", "int open = 1;\n"},  // streaming, not closed yet
        {"   ```\nindented\n   ```", "indented\n"},
        {"``not a fence``", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(last_code_block(c.markdown), c.code) << c.markdown;
}

// A right click on the bar opens its menu; its rows copy the answer and
// its last code block, open the settings and ask to quit.
TEST(AppFrame, BarMenuCopiesTheAnswerAndItsCode) {
    Harness h;
    h.become_valid();
    h.s->answer = Answer{"Use this:\n\n```sh\nls -la\n```\n", ""};
    const gui::Vec2 on_bar{40.0f, 12.0f};
    auto right_click = [&] {
        h.hg.backend->script("", gui::ScriptedInput{.mouse = on_bar, .right_down = true});
        h.frame();
        h.hg.backend->script("", gui::ScriptedInput{.mouse = on_bar});
        h.frame();
    };
    auto choose = [&](int row) {
        const gui::Vec2 at{30.0f, 6.0f + 22.0f * float(row) + 11.0f};
        h.hg.backend->script("bar_menu", gui::ScriptedInput{.mouse = at, .mouse_down = true});
        h.frame();
        h.hg.backend->script("bar_menu", gui::ScriptedInput{.mouse = at});
        h.frame();
    };
    auto clipboard = [&] {
        ImGui::SetCurrentContext(h.hg.gui->root_context());
        const char* text = ImGui::GetClipboardText();
        return std::string(text ? text : "");
    };
    right_click();
    ASSERT_TRUE(h.s->bar_menu_open);
    ASSERT_NE(h.hg.backend->window("bar_menu"), nullptr);
    h.frame();
    choose(0);
    EXPECT_FALSE(h.s->bar_menu_open);
    EXPECT_EQ(clipboard(), "Use this:\n\n```sh\nls -la\n```\n");
    right_click();
    h.frame();
    choose(1);
    EXPECT_EQ(clipboard(), "ls -la\n");
    // The clipboard keeps it after the answer is gone.
    h.s->dismiss_response();
    h.s->answer.reset();
    h.frame();
    EXPECT_EQ(clipboard(), "ls -la\n");
    // `zarvik --send copy-answer` does the same.
    h.s->answer = Answer{"Another answer.", ""};
    ImGui::SetCurrentContext(h.hg.gui->root_context());
    handle_control_action(*h.s, ControlAction::CopyAnswer, nullptr);
    EXPECT_EQ(clipboard(), "Another answer.");
    EXPECT_EQ(parse_control_action("copy-code-block"), ControlAction::CopyCodeBlock);
    right_click();
    h.frame();
    choose(2);
    EXPECT_TRUE(h.s->settings_open);
    h.s->settings_open = false;
    right_click();
    h.frame();
    choose(3);
    EXPECT_TRUE(h.s->quit_confirmation_open);
    EXPECT_FALSE(h.s->quit_requested);
}

TEST(AppFrame, ModifierIsAKeyCapMeasuredLikeAnyOther) {
    EXPECT_EQ(platform::modifier_key_cap(platform::TargetOs::Linux), "Ctrl");
    EXPECT_EQ(platform::modifier_key_cap(platform::TargetOs::MacOs), "");  // the Command glyph
    ImFontAtlas atlas;
    ImFont* font = atlas.AddFontDefault();
    atlas.Build();
    EXPECT_EQ(ui::key_cap_width(font, "H"), 20.0f);
    const float ctrl = font->CalcTextSizeA(12.0f, FLT_MAX, 0.0f, "Ctrl").x;
    EXPECT_GT(ctrl, 20.0f - 6.0f);
    EXPECT_EQ(ui::key_cap_width(font, "Ctrl"), std::ceil(ctrl + 6.0f));
}

TEST(AppFrame, StartNoticeNamesTheShortcutsTheHotkeysTakeOver) {
    config::HotkeyConfig defaults;
    EXPECT_EQ(taken_shortcuts_notice(defaults),
              "Zarvik's hotkeys take Control+Q (quit), Control+V (paste), Control+X (cut) and "
              "Control+P (print) from other programs. Change them in Settings > Hotkeys.\n");
    struct Case {
        config::HotkeyConfig hotkeys;
        std::vector<std::string> taken;
    };
    const Case cases[] = {
        {{"H", "B", "G", "ESC", "F12"}, {}},
        {{"H", "B", " v ", "ESC", "F12"}, {"Control+V (paste)"}},
        {{"c", "C", "K", "Z", "P"}, {"Control+C (copy)", "Control+Z (undo)", "Control+P (print)"}},
    };
    for (const Case& c : cases) EXPECT_EQ(taken_shortcuts(c.hotkeys), c.taken);
    EXPECT_EQ(taken_shortcuts_notice({"H", "B", "G", "ESC", "F12"}), std::nullopt);
    // The bindings in use, as standard error and `make run` say them.
    EXPECT_EQ(hotkeys_line(defaults), "Hotkeys: Control+H show/hide, Control+Q screenshot question, hold "
                                      "Control+V to talk, Control+X close answer, Control+P quit.\n");
    EXPECT_EQ(hotkeys_line({"H", "B", " g ", "ESC", "F12"}),
              "Hotkeys: Control+H show/hide, Control+B screenshot question, hold Control+G to talk, "
              "Control+Esc close answer, Control+F12 quit.\n");
    // An unusable text: the key the action falls back to.
    EXPECT_EQ(hotkeys_line({"H", "Tab", "V", "X", "P"}).substr(0, 50),
              "Hotkeys: Control+H show/hide, Control+Q screenshot");
}

// First start: a line under the bar names the shortcuts the hotkeys take
// and where to change them, until the Hotkeys card is shown once; that is
// remembered in a file beside config.json.
TEST(AppFrame, HotkeysNoticeUntilTheHotkeysCardWasOpened) {
    Harness h;
    ui::install_settings_window(*h.s);
    h.s->hotkeys_notice_due = true;
    h.s->hotkeys_seen_marker = h.dir / "hotkeys-seen";
    // As at start-up, the bar maps once the key is accepted; the notice's
    // window opens only in a later frame, not before the bar shows.
    h.s->main_window_shown = false;
    h.frame();
    h.run_workers();
    bool bar_shown_before = false;
    for (int i = 0; i < 20; ++i) {
        h.frame();
        if (h.hg.backend->window("bar_notice")) EXPECT_TRUE(bar_shown_before) << "frame " << i;
        bar_shown_before = h.s->main_window_shown;
    }
    ASSERT_TRUE(h.s->key_state.valid());
    const auto* notice = h.hg.backend->window("bar_notice");
    ASSERT_NE(notice, nullptr);
    const auto* bar = h.hg.backend->window("");
    ASSERT_TRUE(bar && bar->outer_rect && notice->options.position);
    EXPECT_GT(notice->options.position->y, bar->outer_rect->max.y);  // under the bar
    EXPECT_EQ(notice->options.mouse_passthrough, true);
    // Not over an answer.
    h.press(HotkeyAction::Screenshot);
    h.frame();
    h.frame();
    EXPECT_EQ(h.hg.backend->window("bar_notice"), nullptr);
    h.press(HotkeyAction::CloseResponse);
    h.frame();
    h.frame();
    EXPECT_NE(h.hg.backend->window("bar_notice"), nullptr);
    // The settings window shows the Hotkeys card: the notice is over.
    h.s->settings_open = true;
    h.frame();
    h.run_workers();
    EXPECT_FALSE(h.s->hotkeys_notice_due);
    EXPECT_TRUE(fs::exists(h.dir / "hotkeys-seen"));
    h.s->settings_open = false;
    h.frame();
    h.frame();
    EXPECT_EQ(h.hg.backend->window("bar_notice"), nullptr);

    // Hotkeys that take no common shortcut: nothing to say.
    EXPECT_EQ(taken_shortcuts_bar_notice({"H", "B", "G", "ESC", "F12"}), std::nullopt);
}

TEST(AppFrame, SavedPositionMustOverlapADisplay) {
    std::vector<platform::ScreenInfo> screens{{"a", {0, 0, 1920, 1080}, true}, {"b", {1920, 0, 1280, 1024}, false}};
    struct Case { float x, y; bool kept; };
    for (Case c : {Case{100, 100, true}, Case{-319, -29, true}, Case{-320, 0, false}, Case{3199, 1023, true},
                   Case{3200, 100, false}, Case{100, 1080, false}, Case{5000, 5000, false}}) {
        EXPECT_EQ(placement_accepted({c.x, c.y}, screens), c.kept) << c.x << "," << c.y;
    }
    EXPECT_TRUE(placement_accepted({5000, 5000}, {}));
}

// Clicks at (x, y) of the bar: pressed in one frame, released in the next,
// then a few frames for the bar to take its new size.
void click(Harness& h, float x, float y) {
    h.hg.backend->script("", gui::ScriptedInput{.mouse = gui::Vec2{x, y}, .mouse_down = true});
    h.hg.backend->script("", gui::ScriptedInput{.mouse = gui::Vec2{x, y}, .mouse_down = false});
    for (int i = 0; i < 4 && !h.hg.gui->root_closed(); ++i) h.frame();
}

TEST(AppFrame, QuitNeedsTwoClicks) {
    Harness h;
    h.become_valid();
    const float y = 14.0f;  // the middle of the row
    float width = h.s->main_inner_size.x;
    // The quit button is the rightmost control.
    float quit_x = -1;
    for (float x = width - 4; x > width / 2 && quit_x < 0; x -= 4) {
        click(h, x, y);
        if (h.s->quit_confirmation_open) quit_x = x;
    }
    ASSERT_GT(quit_x, 0) << "no quit button found";
    EXPECT_FALSE(h.s->quit_requested);
    // The confirmation widens the bar by 20 points.
    EXPECT_GT(h.s->main_inner_size.x, width);
    // "No" is the rightmost button now: it closes the confirmation only.
    float no_x = -1;
    for (float x = h.s->main_inner_size.x - 4; x > width / 2 && no_x < 0; x -= 4) {
        click(h, x, y);
        if (!h.s->quit_confirmation_open) no_x = x;
    }
    ASSERT_GT(no_x, 0);
    EXPECT_FALSE(h.s->quit_requested);
    EXPECT_EQ(h.s->main_inner_size.x, width);
    // Open again and take "Yes", the key cap to the left of "No" (as wide
    // as its text needs).
    click(h, quit_x, y);
    ASSERT_TRUE(h.s->quit_confirmation_open);
    for (float x = no_x - 24; x > no_x - 80 && !h.s->quit_requested; x -= 2) click(h, x, y);
    EXPECT_TRUE(h.s->quit_requested);
    EXPECT_TRUE(h.hg.gui->root_closed());
}

// The bar is one row high: a button's tooltip gets a window of its own
// beside the bar instead of covering the row, under the bar or above it
// while the answer window is under it, and goes away with the pointer.
TEST(AppFrame, ButtonTooltipsLeaveTheBarUncovered) {
    for (bool response_open : {false, true}) {
        SCOPED_TRACE(response_open ? "answer shown" : "no answer");
        Harness h;
        h.hg.backend->set_work_areas({gui::Rect{{0, 0}, {1920, 1080}}});
        h.hg.backend->set_outer_rect("", gui::Rect{{100, 300}, {420, 330}});
        h.become_valid();
        h.s->response_open = response_open;
        const float y = 14.0f;
        float width = h.s->main_inner_size.x;
        const gui::HeadlessWindow* tip = nullptr;
        for (float x = width - 4; x > width / 2 && !tip; x -= 4) {
            h.hg.backend->script("", gui::ScriptedInput{.mouse = gui::Vec2{x, y}});
            h.frame();
            tip = h.hg.backend->window("bar_tooltip");
        }
        ASSERT_NE(tip, nullptr) << "no tooltip over the bar's buttons";
        ASSERT_TRUE(tip->outer_rect);
        const gui::Rect bar = *h.hg.backend->window("")->outer_rect;
        if (response_open) EXPECT_LE(tip->outer_rect->max.y, bar.min.y);
        else EXPECT_GE(tip->outer_rect->min.y, bar.max.y);
        EXPECT_EQ(tip->options.focusable, false);
        EXPECT_EQ(tip->options.mouse_passthrough, true);
        h.hg.backend->script("", gui::ScriptedInput{.mouse = gui::Vec2{4, y}});
        h.frame();
        EXPECT_EQ(h.hg.backend->window("bar_tooltip"), nullptr);
    }
}

// The bar, its tooltips and the line under it draw only in sizes baked
// before the bar shows: a size asked for later would show the bar in a
// stand-in size first, then stop the GUI thread to bake the atlas again.
TEST(AppFrame, TheBarDrawsInSizesBakedBeforeItShows) {
    auto roboto = gui::find_embedded_asset(ui::kRobotoAsset);
    if (!roboto) GTEST_SKIP() << "built without the Roboto asset";
    for (bool baked_first : {true, false}) {
        SCOPED_TRACE(baked_first ? "the bar's sizes baked first" : "the body size alone");
        std::ostringstream diagnostics;
        ui::FontBook fonts(*roboto, gui::embedded_icon_font(), diagnostics);
        if (baked_first) fonts.bake_sizes(control_bar_font_sizes());
        Harness h;
        h.hg.gui->set_font_provider(&fonts);
        h.s->fonts = &fonts;
        h.s->hotkeys_notice_due = true;
        h.s->main_window_shown = false;
        h.frame();  // the first atlas, as start-up bakes it
        ASSERT_FALSE(fonts.rebuild_needed());
        h.run_workers();
        bool tooltip = false;
        for (float x = 4; x < h.s->main_inner_size.x && !fonts.rebuild_needed(); x += 4) {
            h.hg.backend->script("", gui::ScriptedInput{.mouse = gui::Vec2{x, 14.0f}});
            h.frame();
            tooltip = tooltip || h.hg.backend->window("bar_tooltip");
        }
        if (baked_first) {
            EXPECT_TRUE(tooltip);
            EXPECT_NE(h.hg.backend->window("bar_notice"), nullptr);
        }
        EXPECT_EQ(fonts.rebuild_needed(), !baked_first);
        h.hg.gui->set_font_provider(nullptr);
    }
}

TEST(AppFrame, BarSizeRules) {
    EXPECT_EQ(control_bar_size({10, 10}, false, false), (gui::Vec2{321, 33}));
    EXPECT_EQ(control_bar_size({10, 10}, false, true), (gui::Vec2{321, 34}));
    EXPECT_EQ(control_bar_size({400.2f, 20}, true, false), (gui::Vec2{432, 33}));
}


TEST(VoiceIndicator, LabelDotsAndSize) {
    struct Case { std::optional<double> seconds; const char* label; };
    for (Case c : {Case{std::nullopt, "LISTENING"}, Case{0.0, "LISTENING"}, Case{0.5, "LISTENING."},
                   Case{1.2, "LISTENING.."}, Case{1.6, "LISTENING..."}, Case{2.0, "LISTENING"},
                   Case{2.6, "LISTENING."}}) {
        EXPECT_EQ(listening_label(c.seconds), c.label) << c.seconds.value_or(-1);
    }
    EXPECT_EQ(voice_indicator_size(250.0f), (gui::Vec2{320.0f, 160.0f}));
    EXPECT_EQ(voice_indicator_size(400.2f), (gui::Vec2{401.0f, 160.0f}));
    // Bars shrink to the outside and never vanish; silence is flat.
    for (float peak : {0.0f, 0.001f, 0.05f, 0.5f, 1.0f, 3.0f}) {
        for (int j = 0; j < 12; ++j) {
            float h = level_bar_height(j, meter_amount(peak));
            EXPECT_GE(h, 4.0f);
            EXPECT_LE(h, (1.0f - j / 16.8f) * 22.0f + 4.0f + 1e-4f);
        }
    }
    EXPECT_EQ(meter_amount(0.0f), 0.0f);
    EXPECT_EQ(meter_amount(0.003f), 0.0f);  // about -50 dB: the room's hiss
    EXPECT_EQ(level_bar_height(0, meter_amount(0.0f)), 4.0f);
    EXPECT_GT(meter_amount(0.1f), 0.5f);    // -20 dB: speech
    EXPECT_EQ(meter_amount(0.6f), 1.0f);
    EXPECT_GT(level_bar_height(0, meter_amount(0.1f)), 14.0f);
    EXPECT_EQ(recording_time_text(0.0), "0:00 / 2:00");
    EXPECT_EQ(recording_time_text(7.9), "0:07 / 2:00");
    EXPECT_EQ(recording_time_text(75.0), "1:15 / 2:00");
    EXPECT_EQ(recording_time_text(500.0), "2:00 / 2:00");
}

// The bars follow the microphone's reports: newest next to the badge,
// flat again after silence.
TEST(VoiceIndicator, BarsFollowTheMicrophone) {
    Harness h;
    install_voice_indicator(*h.s);
    h.become_valid();
    h.press(HotkeyAction::Voice);
    h.frame();
    h.start_mic();
    ASSERT_TRUE(h.mic_levels);
    h.frame();
    for (float level : h.s->mic_level_history) EXPECT_EQ(level, 0.0f);
    h.mic_levels->send(voice_capture::MicLevel{0.5f});
    h.mic_levels->send(voice_capture::MicLevel{0.25f});
    h.frame();
    EXPECT_EQ(h.s->mic_level_history[0], 0.25f);
    EXPECT_EQ(h.s->mic_level_history[1], 0.5f);
    EXPECT_EQ(h.s->mic_level_history[2], 0.0f);
    for (int i = 0; i < 12; ++i) h.mic_levels->send(voice_capture::MicLevel{0.0f});
    h.frame();
    for (float level : h.s->mic_level_history) EXPECT_EQ(level, 0.0f);
    // Released: the reports stop with the recording.
    h.release(HotkeyAction::Voice);
    h.frame();
    EXPECT_FALSE(h.s->mic_levels);
}

TEST(VoiceIndicator, ShownWhileHeldUnderTheBar) {
    Harness h;
    install_voice_indicator(*h.s);
    h.become_valid();
    h.press(HotkeyAction::Voice);
    h.frame();
    h.start_mic();
    ASSERT_EQ(h.hg.gui->child_ids(), std::vector<std::string>{"voice_listening"});
    const auto* bar = h.hg.backend->window("");
    const auto* indicator = h.hg.backend->window("voice_listening");
    ASSERT_TRUE(bar && indicator && bar->outer_rect);
    EXPECT_EQ(indicator->options.title, "Zarv Voice");
    EXPECT_EQ(indicator->options.decorations, false);
    EXPECT_EQ(indicator->options.transparent, true);
    EXPECT_EQ(indicator->options.resizable, false);
    EXPECT_EQ(indicator->options.taskbar, false);
    EXPECT_EQ(indicator->options.visible, true);
    EXPECT_FALSE(indicator->options.mouse_passthrough.value_or(false));
    ASSERT_TRUE(indicator->options.position && indicator->options.inner_size);
    EXPECT_EQ(*indicator->options.position, (gui::Vec2{bar->outer_rect->min.x, bar->outer_rect->max.y + 10}));
    EXPECT_EQ(*indicator->options.inner_size, (gui::Vec2{std::ceil(bar->outer_rect->width()), 160.0f}));

    std::optional<gui::Vec2> last_position;
    auto positions_sent = [&] {
        int n = 0;
        for (const auto& c : h.hg.backend->commands()) {
            if (c.window != "voice_listening") continue;
            if (auto* p = std::get_if<gui::cmd::OuterPosition>(&c.command)) {
                ++n;
                last_position = p->pos;
            }
        }
        return n;
    };
    EXPECT_EQ(positions_sent(), 1);
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_EQ(positions_sent(), 1);  // sent only when it moves
    // The bar moves: the indicator follows in the same frame.
    h.hg.backend->set_outer_rect("", gui::Rect{{300, 200}, {300 + bar->outer_rect->width(), 230}});
    h.frame();
    EXPECT_EQ(positions_sent(), 2);
    EXPECT_EQ(last_position, (gui::Vec2{300.0f, 240.0f}));
    EXPECT_EQ(h.hg.gui->child_ids(), std::vector<std::string>{"voice_listening"});

    // Released: the window is gone in the next frame.
    h.release(HotkeyAction::Voice);
    h.frame();
    EXPECT_TRUE(h.hg.gui->child_ids().empty());
}

TEST(VoiceIndicator, ClosingItKeepsTheRecording) {
    Harness h;
    install_voice_indicator(*h.s);
    h.become_valid();
    // A 250-point bar still gives a 320-point indicator.
    h.hg.backend->set_outer_rect("", gui::Rect{{100, 100}, {350, 130}});
    h.press(HotkeyAction::Voice);
    h.frame();
    h.start_mic();
    ASSERT_NE(h.hg.backend->window("voice_listening"), nullptr);
    EXPECT_EQ(*h.hg.backend->window("voice_listening")->options.inner_size, (gui::Vec2{320.0f, 160.0f}));
    h.hg.backend->script("voice_listening", gui::ScriptedInput{.close_requested = true});
    h.frame();
    h.frame();
    EXPECT_FALSE(h.s->listening);
    EXPECT_TRUE(h.hg.gui->child_ids().empty());
    ASSERT_TRUE(h.s->recording);
    h.release(HotkeyAction::Voice);
    h.frame();
    EXPECT_EQ(h.s->status, "Preparing audio...");
    EXPECT_EQ(h.mic_stop->try_recv().status, support::RecvStatus::Disconnected);
}


TEST(AppFrame, RecordingNeverRunsAway) {
    // Each case holds the voice key and then never delivers its release.
    struct Case {
        const char* name;
        std::function<void(Harness&)> then;
        bool asks;  // ends as at the release (true) or is dropped (false)
    };
    const Case cases[] = {
        {"the longest recording passes", [](Harness& h) {
             h.frame(60.0);
             ASSERT_TRUE(h.s->recording) << "ended early";
             h.frame(60.0);
         }, true},
        {"the hotkey editor is armed", [](Harness& h) {
             h.s->editing_slot = size_t(HotkeyAction::Quit);
             h.release(HotkeyAction::Voice);  // dropped while armed
             h.frame();
         }, false},
        {"the VOICE feature is gone", [](Harness& h) {
             handle_key_check_event(*h.s, key_check_event::Refreshed{api::AccountInfo{{}, {}, {}, {"SCREENSHOT"}}});
             h.frame();
         }, false},
        {"the key check fails", [](Harness& h) {
             handle_key_check_event(*h.s, key_check_event::CheckFailed{"Invalid API key."});
             h.frame();
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.become_valid();
        h.press(HotkeyAction::Voice);
        h.frame();
        h.start_mic();
        c.then(h);
        EXPECT_FALSE(h.s->recording);
        EXPECT_FALSE(h.s->listening);
        // The microphone worker is told to stop either way.
        EXPECT_EQ(h.mic_stop->try_recv().status, support::RecvStatus::Disconnected);
        if (c.asks) {
            EXPECT_EQ(h.s->status, "Preparing audio...");
            EXPECT_TRUE(h.s->pending_clip);
            h.release(HotkeyAction::Voice);  // the late release changes nothing
            h.frame();
            EXPECT_TRUE(h.s->pending_clip);
        } else {
            EXPECT_FALSE(h.s->pending_clip);
            EXPECT_FALSE(h.s->busy);
            EXPECT_FALSE(h.mic_clip->send(std::vector<uint8_t>{1}));  // nobody waits for it
        }
    }
    // Dropped, the next press records again.
    Harness h;
    h.become_valid();
    h.press(HotkeyAction::Voice);
    h.frame();
    h.start_mic();
    h.s->editing_slot = size_t(HotkeyAction::Quit);
    h.frame();
    h.s->editing_slot = kNoHotkeyAction;
    h.press(HotkeyAction::Voice);
    h.frame();
    EXPECT_TRUE(h.s->recording);
    EXPECT_TRUE(h.s->listening);
}


// The settings window as it hosts the hotkey grid: its own key capture,
// then the rows.
struct GridHost {
    std::array<gui::Rect, kHotkeyActionCount> chips{};
    explicit GridHost(Harness& h) {
        install_hotkey_editor(*h.s);
        h.s->hooks.settings = [this](AppState& s, gui::Frame& f) {
            f.show_viewport("settings", settings_options(s.config), [&](gui::Frame& child) {
                capture_hotkey_key(s, child);
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
                ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
                if (ImGui::BeginTable("hotkey_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
                    chips = ui::draw_hotkey_grid(s);
                    ImGui::EndTable();
                }
                ImGui::End();
            });
        };
        h.s->settings_open = true;
        h.frame();
        h.frame();  // the table fits its columns after its first frame
    }
    // Hover, press and release on the chip of grid row `row`.
    void click(Harness& h, size_t row) const {
        const gui::Rect& r = chips[row];
        gui::Vec2 at{(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2};
        for (bool down : {false, true, false}) {
            h.hg.backend->script("settings", gui::ScriptedInput{.mouse = at, .mouse_down = down});
            h.frame();
        }
    }
};

size_t grid_row(HotkeyAction action) {
    constexpr HotkeyAction order[] = {HotkeyAction::Screenshot, HotkeyAction::Voice, HotkeyAction::CloseResponse,
                                      HotkeyAction::ShowHide, HotkeyAction::Quit};
    return size_t(std::find(std::begin(order), std::end(order), action) - std::begin(order));
}

gui::KeyEvent down(gui::Key key, bool control = false) {
    return gui::KeyEvent{.key = key, .down = true, .control = control};
}

TEST(HotkeyEditor, GridRowsInOrder) {
    Harness h;
    h.client->all_features = {"VOICE"};
    h.become_valid();
    auto rows = hotkey_grid_model(*h.s);
    const char* labels[] = {"Screenshot", "Voice hold", "Close response", "Show/Hide", "Quit app"};
    const char* chips[] = {"Q", "V", "X", "H", "P"};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].label, labels[i]);
        EXPECT_EQ(rows[i].chip_text, chips[i]);
        EXPECT_EQ(rows[i].enabled, i != 0) << labels[i];  // no SCREENSHOT feature
        EXPECT_FALSE(rows[i].armed);
    }
    // The disabled row's chip cannot be clicked; another row's chip arms it.
    GridHost grid(h);
    grid.click(h, grid_row(HotkeyAction::Screenshot));
    EXPECT_EQ(h.s->editing_slot, kNoHotkeyAction);
    grid.click(h, grid_row(HotkeyAction::Quit));
    EXPECT_EQ(h.s->editing_slot, size_t(HotkeyAction::Quit));
    EXPECT_TRUE(hotkey_grid_model(*h.s)[grid_row(HotkeyAction::Quit)].armed);
    // Clicking again keeps it armed; another chip moves the arming.
    grid.click(h, grid_row(HotkeyAction::Quit));
    EXPECT_EQ(h.s->editing_slot, size_t(HotkeyAction::Quit));
    grid.click(h, grid_row(HotkeyAction::Voice));
    EXPECT_EQ(h.s->editing_slot, size_t(HotkeyAction::Voice));
    // Closing the window from the bar leaves it armed; hiding the bar does not.
    h.s->settings_open = false;
    h.frame();
    EXPECT_EQ(h.s->editing_slot, size_t(HotkeyAction::Voice));
    h.s->visible_flag->store(false);
    h.frame();
    EXPECT_EQ(h.s->editing_slot, kNoHotkeyAction);
}

TEST(HotkeyEditor, CapturedKeys) {
    using gui::Key;
    struct Case {
        HotkeyAction action;
        std::vector<std::vector<gui::KeyEvent>> frames;  // key presses, one frame each
        const char* window;                              // where the keys are typed
        const char* stored;
        const char* chip;
        const char* canonical;
    };
    const Case cases[] = {
        {HotkeyAction::Quit, {{down(Key::Escape)}}, "settings", "ESC", "Esc", "CmdOrCtrl+Escape"},
        {HotkeyAction::Screenshot, {{down(Key::Tab)}, {down(Key::Left)}, {down(Key::S)}}, "", "S", "S",
         "CmdOrCtrl+KeyS"},
        {HotkeyAction::CloseResponse, {{down(Key::F5)}}, "", "F5", "F5", "CmdOrCtrl+F5"},
        {HotkeyAction::Voice, {{down(Key::Other), down(Key::K, true)}}, "settings", "K", "K", "CmdOrCtrl+KeyK"},
        {HotkeyAction::ShowHide, {{gui::KeyEvent{.key = Key::J}, down(Key::Num7)}}, "", "7", "7",
         "CmdOrCtrl+Digit7"},
    };
    for (const Case& c : cases) {
        const auto& info = hotkey_action_info(c.action);
        SCOPED_TRACE(std::string(info.name));
        Harness h;
        h.become_valid();
        GridHost grid(h);
        grid.click(h, grid_row(c.action));
        ASSERT_EQ(h.s->editing_slot, size_t(c.action));
        ASSERT_EQ(h.s->file.sync_state.kind, config::SettingsSyncState::Kind::None);
        for (size_t f = 0; f < c.frames.size(); ++f) {
            h.hg.backend->script(c.window, gui::ScriptedInput{.keys = c.frames[f]});
            h.frame();
            // Keys the editor skips leave the slot armed for the next frame.
            EXPECT_EQ(h.s->editing_slot == kNoHotkeyAction, f + 1 == c.frames.size());
        }
        EXPECT_EQ(hotkey_text(h.s->config.hotkeys, c.action), c.stored);
        EXPECT_EQ(hotkey_grid_model(*h.s)[grid_row(c.action)].chip_text, c.chip);
        auto expected = platform::parse_hotkey(c.canonical);
        ASSERT_TRUE(expected);
        EXPECT_EQ(h.s->hotkeys.bindings[size_t(c.action)], *expected);
        EXPECT_TRUE(h.hotkeys->is_registered(*expected));
        EXPECT_NE(h.s->file.sync_state.kind, config::SettingsSyncState::Kind::None);
        config::HotkeyConfig k = h.s->config.hotkeys;
        EXPECT_EQ(h.log.str(), "Update hotkey " + std::string(info.name) + " -> " + c.stored +
                                   "\nApply hotkeys: show_hide=" + k.show_hide + " screenshot=" + k.screenshot +
                                   " voice=" + k.voice + " close=" + k.close_response + " quit=" + k.quit + "\n");
    }
}

// Screenshot set to the key Voice has would leave Voice dead: refused with
// a line under the grid, nothing stored or synced, the chip still armed
// ("Press a key") until a free key comes.
TEST(HotkeyEditor, AKeyAnotherActionHasIsRefused) {
    using gui::Key;
    Harness h;
    h.become_valid();
    GridHost grid(h);
    const config::HotkeyConfig before = h.s->config.hotkeys;
    const auto bindings = h.s->hotkeys.bindings;
    grid.click(h, grid_row(HotkeyAction::Screenshot));
    ASSERT_EQ(h.s->editing_slot, size_t(HotkeyAction::Screenshot));
    EXPECT_EQ(hotkey_grid_model(*h.s)[grid_row(HotkeyAction::Screenshot)].chip_text, "Press a key");
    for (Key taken : {Key::V, Key::H, Key::P}) {
        h.hg.backend->script("", gui::ScriptedInput{.keys = {down(taken)}});
        h.frame();
        EXPECT_EQ(h.s->editing_slot, size_t(HotkeyAction::Screenshot));
        EXPECT_EQ(h.s->config.hotkeys, before);
        EXPECT_EQ(h.s->hotkeys.bindings, bindings);
        EXPECT_FALSE(h.s->file.sync_requested);
        ASSERT_TRUE(h.s->hotkey_refusal);
    }
    EXPECT_EQ(*h.s->hotkey_refusal, "Ctrl+P is already Quit app.");
    EXPECT_EQ(h.log.str(), "");
    // Its own key is no conflict, and a free key is taken.
    EXPECT_EQ(hotkey_taken_by(before, HotkeyAction::Screenshot, "q"), std::nullopt);
    EXPECT_EQ(hotkey_taken_by(before, HotkeyAction::Screenshot, " v "), HotkeyAction::Voice);
    h.hg.backend->script("", gui::ScriptedInput{.keys = {down(Key::B)}});
    h.frame();
    EXPECT_EQ(h.s->config.hotkeys.screenshot, "B");
    EXPECT_EQ(h.s->editing_slot, kNoHotkeyAction);
    EXPECT_FALSE(h.s->hotkey_refusal);
    EXPECT_EQ(hotkey_grid_model(*h.s)[grid_row(HotkeyAction::Screenshot)].chip_text, "B");
}

TEST(HotkeyEditor, SameKeyTouchesNoRegistrationButSyncs) {
    Harness h;
    h.become_valid();
    install_hotkey_editor(*h.s);
    h.s->editing_slot = size_t(HotkeyAction::ShowHide);
    h.hotkeys->calls.clear();
    h.hg.backend->script("", gui::ScriptedInput{.keys = {down(gui::Key::H)}});
    h.frame();
    EXPECT_EQ(h.s->editing_slot, kNoHotkeyAction);
    EXPECT_TRUE(h.hotkeys->calls.empty()) << h.hotkeys->calls.front();
    EXPECT_NE(h.s->file.sync_state.kind, config::SettingsSyncState::Kind::None);
}

TEST(HotkeyEditor, RefusedKeyKeepsTheOldHotkeys) {
    Harness h;
    h.become_valid();
    install_hotkey_editor(*h.s);
    const HotkeyBindings old = h.s->hotkeys.bindings;
    h.hotkeys->refuse(*platform::parse_hotkey("CmdOrCtrl+KeyK"), "held by another program");
    h.s->editing_slot = size_t(HotkeyAction::CloseResponse);
    h.hg.backend->script("", gui::ScriptedInput{.keys = {down(gui::Key::K)}});
    h.frame();
    EXPECT_EQ(h.log.str(),
              "Update hotkey CloseResponse -> K\n"
              "Apply hotkeys: show_hide=H screenshot=Q voice=V close=K quit=P\n"
              "Failed to register hotkeys: close-response hotkey: held by another program\n");
    EXPECT_EQ(h.s->config.hotkeys.close_response, "K");
    EXPECT_EQ(hotkey_grid_model(*h.s)[grid_row(HotkeyAction::CloseResponse)].chip_text, "K");
    EXPECT_EQ(h.s->hotkeys.bindings, old);
    for (const auto& b : old) EXPECT_TRUE(h.hotkeys->is_registered(b)) << platform::binding_text(b);
    // The old close-response hotkey still closes the answer.
    h.press(HotkeyAction::Screenshot);
    h.frame();
    ASSERT_TRUE(h.s->response_open);
    h.press(HotkeyAction::CloseResponse);
    h.frame();
    EXPECT_FALSE(h.s->response_open);
}

TEST(HotkeyEditor, ArmedSlotDropsHotkeysAndEndsWithItsFeature) {
    Harness h;
    h.become_valid();
    install_hotkey_editor(*h.s);
    h.s->editing_slot = size_t(HotkeyAction::Voice);
    // Global hotkeys do nothing while a chip is armed.
    h.press(HotkeyAction::Screenshot);
    h.press(HotkeyAction::Quit);
    h.frame();
    EXPECT_TRUE(h.workers.empty());
    EXPECT_FALSE(h.s->response_open);
    EXPECT_FALSE(h.s->quit_requested);
    EXPECT_EQ(h.s->editing_slot, size_t(HotkeyAction::Voice));
    // The account loses VOICE: the next frame disarms.
    handle_key_check_event(*h.s, key_check_event::Refreshed{api::AccountInfo{{}, {}, {}, {"SCREENSHOT"}}});
    h.frame();
    EXPECT_EQ(h.s->editing_slot, kNoHotkeyAction);
    EXPECT_TRUE(h.s->config.hotkeys.voice == "V");
}

}  // namespace
}  // namespace zarvik::app

namespace zarvik::app {
namespace {

TEST(AppFrame, ScrollingWithTheResponseClosedChangesNothingAndAShownAnswerRestsWithoutInput) {
    Harness h;
    install_response_window(*h.s, false);
    h.become_valid();
    h.s->response_scroll = {30.0f, 100.0f};
    h.hg.backend->script("", gui::ScriptedInput{.scroll_y = -20.0f});
    h.frame();
    EXPECT_EQ(h.s->response_scroll.offset, 30.0f);
    // A finished answer (or an error) is drawn again only on input.
    h.s->response_open = true;
    h.s->answer = Answer{"Done.", ""};
    EXPECT_EQ(next_repaint(*h.s), std::nullopt);
    h.s->busy = true;
    EXPECT_EQ(next_repaint(*h.s), std::chrono::milliseconds(16));
    h.s->busy = false;
    h.s->answer.reset();
    h.s->error = "Request failed.";
    EXPECT_EQ(next_repaint(*h.s), std::nullopt);
}

}  // namespace
}  // namespace zarvik::app

namespace zarvik::app {
namespace {

using Ms = std::chrono::milliseconds;

TEST(ControlActions, RepeatedPressesOfAHeldKeyAreDropped) {
    using A = ControlAction;
    struct Step {
        int at_ms;
        A action;
        bool passes;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"voice held with key repeat, then released",
         {{0, A::VoicePress, true}, {600, A::VoicePress, false}, {640, A::VoicePress, false},
          {680, A::VoicePress, false}, {1500, A::VoicePress, false}, {1520, A::VoiceRelease, true}}},
        {"a repeat's process that arrives after the release",
         {{0, A::VoicePress, true}, {40, A::VoicePress, false}, {60, A::VoiceRelease, true},
          {80, A::VoicePress, false}, {700, A::VoicePress, true}}},
        {"a lost release does not lock the voice key for good",
         {{0, A::VoicePress, true}, {2000, A::VoicePress, true}}},
        {"press-only shortcuts: a repeat train counts once",
         {{0, A::Screenshot, true}, {100, A::Screenshot, false}, {140, A::Screenshot, false},
          {600, A::Screenshot, true}}},
        {"different actions do not hide each other",
         {{0, A::Screenshot, true}, {1, A::CloseResponse, true}, {2, A::ShowHide, true}, {3, A::Quit, true}}},
    };
    for (const auto& c : cases) {
        PressDebounce debounce;
        const auto t0 = PressDebounce::Clock::now();
        for (const auto& step : c.steps)
            EXPECT_EQ(debounce.pass(step.action, t0 + Ms(step.at_ms)), step.passes)
                << c.name << ": " << control_action_name(step.action) << " at " << step.at_ms << " ms";
    }
}

// The listener's dispatch feeding the real frame loop, as the program wires it.
struct ControlHarness : Harness {
    ControlDispatch dispatch;
    int wakes = 0;
    PressDebounce::Clock::time_point t = PressDebounce::Clock::now();
    ControlHarness() {
        auto [tx, rx] = support::make_channel<ControlAction>();
        s->control_rx = std::move(rx);
        dispatch = ControlDispatch{std::move(tx), s->visible_flag, [this] { ++wakes; }, {}};
    }
    std::string send(std::string_view message, int after_ms = 300) {
        t += Ms(after_ms);
        return dispatch.handle(message, t);
    }
};

TEST(ControlActions, ActLikeTheirHotkeys) {
    ControlHarness h;
    // Not before the key is accepted, like the hotkeys; "show" always.
    h.frame();
    EXPECT_EQ(h.send("screenshot"), "ok");
    EXPECT_EQ(h.wakes, 1);
    h.frame();
    EXPECT_FALSE(h.s->busy);
    h.run_workers();
    for (int i = 0; i < 20; ++i) h.frame();
    ASSERT_TRUE(h.s->key_state.valid());

    // Unknown names are refused and reach nothing.
    EXPECT_EQ(h.send("screenshot now"), "refused: unknown action \"screenshot now\"");
    EXPECT_EQ(h.send("Screenshot"), "refused: unknown action \"Screenshot\"");
    EXPECT_EQ(h.send(std::string("\x1b[2J", 4)), "refused: unknown action \"?[2J\"");
    EXPECT_EQ(h.s->control_rx.try_recv().status, support::RecvStatus::Empty);

    // Held voice key with repeats: one recording, as long as the hold.
    EXPECT_EQ(h.send("voice-press"), "ok");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(h.send("voice-press\n", 40), "ok");
    h.frame();
    EXPECT_TRUE(h.s->recording);
    h.start_mic();
    EXPECT_EQ(h.workers.size(), 0u) << "a repeat started a second recording";
    EXPECT_EQ(h.send("voice-release"), "ok");
    h.frame();
    EXPECT_FALSE(h.s->recording);
    EXPECT_EQ(h.s->status, "Preparing audio...");
    h.mic_clip->send(std::vector<uint8_t>{'R', 'I', 'F', 'F'});
    h.frame();
    h.run_workers();
    ASSERT_EQ(h.client->uploads.size(), 1u);
    EXPECT_EQ(h.client->uploads[0].file_name, "voice.wav");
    h.frame();        // the answer is in
    h.run_workers();  // the refresh after it
    ASSERT_FALSE(h.s->busy);

    // voice-toggle: press on the first, release on the second.
    h.send("voice-toggle");
    h.frame();
    EXPECT_TRUE(h.s->recording);
    h.start_mic();
    h.send("voice-toggle");
    h.frame();
    EXPECT_FALSE(h.s->recording);
    h.send("close-response");
    h.frame();
    EXPECT_FALSE(h.s->pending_clip);

    // show-hide flips the shared flag on the listener's thread; show brings
    // the bar back and gives it the keyboard.
    auto mapped = [&] { return h.hg.backend->window("")->visible; };
    h.send("show-hide");
    EXPECT_FALSE(h.s->visible_flag->load());
    h.frame();
    EXPECT_FALSE(mapped());
    h.hg.backend->clear_commands();
    h.send("show");
    h.frame();
    EXPECT_TRUE(mapped());
    bool focused = false;
    for (const auto& c : h.hg.backend->commands())
        focused = focused || (c.window.empty() && std::holds_alternative<gui::cmd::Focus>(c.command));
    EXPECT_TRUE(focused);

    h.send("screenshot");
    h.frame();
    EXPECT_TRUE(h.s->busy);
    h.send("quit");
    h.frame();
    EXPECT_TRUE(h.s->quit_requested);
}

TEST(HotkeyPaths, ChosenBySessionAndSaidWithTheKeysToBind) {
    using platform::SessionType;
    EXPECT_EQ(choose_hotkey_path(SessionType::X11, false), HotkeyPath::X11Grabs);
    EXPECT_EQ(choose_hotkey_path(SessionType::X11, true), HotkeyPath::X11Grabs);
    EXPECT_EQ(choose_hotkey_path(SessionType::Wayland, true), HotkeyPath::PortalShortcuts);
    EXPECT_EQ(choose_hotkey_path(SessionType::Wayland, false), HotkeyPath::ControlCommand);
    EXPECT_EQ(choose_hotkey_path(SessionType::None, false), HotkeyPath::ControlCommand);

    EXPECT_FALSE(hotkey_path_notice(HotkeyPath::X11Grabs, {}));
    // The portal path: one line saying what the desktop will show.
    auto portal = hotkey_path_notice(HotkeyPath::PortalShortcuts, {});
    ASSERT_TRUE(portal);
    EXPECT_EQ(std::count(portal->begin(), portal->end(), '\n'), 1);
    EXPECT_NE(portal->find("the desktop shows its own dialog"), std::string::npos) << *portal;
    config::HotkeyConfig keys;
    keys.screenshot = "f5";
    keys.quit = "esc";
    auto notice = hotkey_path_notice(HotkeyPath::ControlCommand, keys);
    ASSERT_TRUE(notice);
    // One line, naming the configured keys with the command for each.
    EXPECT_EQ(std::count(notice->begin(), notice->end(), '\n'), 1);
    EXPECT_EQ(notice->back(), '\n');
    for (const char* piece : {"Ctrl+F5 zarvik --send screenshot;", "Ctrl+V zarvik --send voice-press,",
                              "zarvik --send voice-release", "Ctrl+X zarvik --send close-response;",
                              "Ctrl+H zarvik --send show-hide;", "Ctrl+Esc zarvik --send quit"})
        EXPECT_NE(notice->find(piece), std::string::npos) << piece << "\n" << *notice;
}

}  // namespace
}  // namespace zarvik::app
