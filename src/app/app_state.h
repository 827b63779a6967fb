#pragma once
// The run-time state of the program, owned by the GUI thread, and the
// operations several parts of the frame loop share.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/account_info.h"
#include "api/job_event.h"
#include "api/service_client.h"
#include "api/service_endpoints.h"
#include "api/settings_sync.h"
#include "app/capture_question.h"
#include "app/control_commands.h"
#include "app/hotkey_registration.h"
#include "app/screenshot_permission.h"
#include "config/app_config.h"
#include "config/config_autosave.h"
#include "gui/window_types.h"
#include "platform/credential_store.h"
#include "platform/global_hotkeys.h"
#include "support/cancel.h"
#include "support/channel.h"
#include "support/worker_group.h"
#include "voice_capture/voice_recorder.h"

namespace zarvik::ui {
class FontBook;
}
namespace zarvik::gui {
class Frame;
}

namespace zarvik::app {

using Clock = config::Clock;
using api::JobEvent;
using api::RequestId;

inline constexpr std::string_view kStatusCapturing = "Capturing...";
inline constexpr std::string_view kStatusPreparingAudio = "Preparing audio...";
inline constexpr std::string_view kStatusUploading = "Uploading...";
inline constexpr std::string_view kStatusGenerating = "Generating...";
inline constexpr std::string_view kStatusReady = "Ready";
inline constexpr std::string_view kStatusError = "Error";
inline constexpr std::string_view kVoiceDisconnected = "Voice capture disconnected unexpectedly.";

struct KeyState {
    enum class Kind { Unchecked, Checking, Valid, Invalid };
    Kind kind = Kind::Unchecked;
    std::string message;  // Invalid only
    bool valid() const { return kind == Kind::Valid; }
    friend bool operator==(const KeyState&, const KeyState&) = default;
};

namespace key_check_event {
struct Checked { api::AccountInfo account; };
struct CheckFailed {
    std::string message;
    bool unreachable = false;  // the service was not reached: no verdict on the key
};
struct Refreshed { api::AccountInfo account; };
struct RefreshFailed { std::string message; };
}  // namespace key_check_event
using KeyCheckEvent = std::variant<key_check_event::Checked, key_check_event::CheckFailed,
                                   key_check_event::Refreshed, key_check_event::RefreshFailed>;

// A number no earlier answer of this run had.
uint64_t next_answer_serial();

// The answer shown. Streamed pieces are appended to `text`, which is never
// rewritten in place: an answer that starts over is a new Answer, with a
// serial of its own. The response window keeps the serial and how much of
// the text it has taken, so a grown answer is continued where the new text
// starts, without comparing the texts.
struct Answer {
    std::string text;
    std::string code;
    uint64_t serial = next_answer_serial();
    friend bool operator==(const Answer& a, const Answer& b) { return a.text == b.text && a.code == b.code; }
};

struct ScrollState {
    float offset = 0.0f;
    float max = 0.0f;
};

class AppState;
struct ResponseRender;

// Windows drawn by other parts of the program. Each is called in its frame
// step; an empty one draws nothing.
struct WindowHooks {
    std::function<void(AppState&, gui::Frame&)> control_bar;
    std::function<void(AppState&, gui::Frame&)> capture_hotkey_key;  // hotkey editor input
    std::function<void(AppState&, gui::Frame&)> key_setup;
    std::function<void(AppState&, gui::Frame&)> settings;
    std::function<void(AppState&, gui::Frame&)> voice_indicator;
    std::function<void(AppState&, gui::Frame&)> response;
    std::function<void(AppState&, gui::Frame&)> scroll_response;
    // The response window was dismissed: what it kept for the answer goes.
    std::function<void(AppState&)> response_dismissed;
    // Puts text on the clipboard (the toolkit's, which the program keeps
    // while it runs).
    std::function<void(const std::string&)> set_clipboard;
};

// What the state machine starts off the GUI thread. The program passes the
// real facilities; tests pass fakes.
struct AppServices {
    std::shared_ptr<const api::ServiceClient> client;
    ScreenCaptureFn capture_screen;
    voice_capture::VoiceRecorderFn record_voice;
    // Starts every worker body (key checks, questions, the microphone,
    // settings mirroring): the program's worker group, which quitting
    // cancels and joins. A body may block for as long as its work lasts (the
    // microphone until the hotkey is released); tests queue the bodies and
    // run them.
    std::function<void(std::function<void()>)> spawn;
    std::shared_ptr<platform::CredentialStore> store;
    // Writes config.json off the GUI thread; built over `store` (on its own
    // thread) when not given.
    std::shared_ptr<config::ConfigWriter> writer;
    std::ostream* log = nullptr;  // diagnostics; standard error when null
    // Asks the GUI thread for a frame; callable from any thread. Workers
    // whose end the frame loop waits for without polling call it.
    std::function<void()> wake;
};

// How many level reports the voice indicator shows (one per bar and side).
inline constexpr size_t kMicLevelHistory = 12;

class AppState {
public:
    // configuration
    config::AppConfig config;
    config::ConfigFileState file;
    api::ServiceEndpoints endpoints;

    // key and account
    KeyState key_state;
    bool initial_check_pending = false;
    std::optional<std::string> key_being_checked;
    // A check that could not reach the service is tried again by itself,
    // after a delay that grows with each attempt.
    struct KeyCheckRetry {
        std::string key;
        int failures = 0;
        Clock::time_point due{};
    };
    std::optional<KeyCheckRetry> key_retry;
    std::string key_input;
    api::AccountInfo account;

    // channels
    support::Sender<JobEvent> job_tx;
    support::Receiver<JobEvent> job_rx;
    support::Sender<KeyCheckEvent> key_check_tx;
    support::Receiver<KeyCheckEvent> key_check_rx;
    support::Receiver<platform::HotkeyEvent> hotkey_rx;
    support::Receiver<ControlAction> control_rx;  // from the control channel's listener
    std::optional<voice_capture::VoiceRecording> recording;
    std::optional<support::Receiver<voice_capture::VoiceClipResult>> pending_clip;

    // request
    RequestId request_counter = 1;
    std::optional<RequestId> current_request;
    // Cancels the current request's job when the request becomes stale.
    support::CancelSource request_cancel;
    bool busy = false;
    std::optional<Answer> answer;
    std::optional<std::string> error;
    std::optional<std::string> status;

    // windows
    bool visible = true;
    std::shared_ptr<std::atomic<bool>> visible_flag = std::make_shared<std::atomic<bool>>(true);
    // Whether the main window is mapped, as last told: only while it is
    // visible and the key is valid (an undrawn bar would show as a blank box).
    bool main_window_shown = true;
    float content_alpha = 0.0f;
    bool response_open = false;
    bool settings_open = false;
    std::array<bool, 3> color_pickers_open{};  // background, text, divider
    bool show_key = false;
    bool quit_confirmation_open = false;
    // The bar's right-click menu, and where on the bar it was asked for.
    bool bar_menu_open = false;
    // The line under the bar that names the shortcuts the hotkeys take,
    // until the Hotkeys card was opened once (then the marker is written).
    bool hotkeys_notice_due = false;
    // Whether the bar was mapped when its last frame ended: the notice's
    // window opens only then, so that making it does not hold the bar up.
    bool bar_was_shown = false;
    std::filesystem::path hotkeys_seen_marker;
    float bar_menu_x = 0.0f;
    bool listening = false;
    std::optional<Clock::time_point> recording_start;
    // The microphone's level reports while recording, and the latest of
    // them, newest first: the voice indicator's bars.
    std::optional<support::Receiver<voice_capture::MicLevel>> mic_levels;
    std::array<float, kMicLevelHistory> mic_level_history{};
    gui::Vec2 response_size{860.0f, 400.0f};
    bool dragging = false;
    bool drag_started = false;
    std::optional<gui::Vec2> response_position_sent;
    std::optional<gui::Vec2> response_size_sent;
    std::optional<gui::Vec2> indicator_position_sent;
    ScrollState response_scroll;
    gui::Vec2 main_inner_size{320.0f, 30.0f};
    std::optional<ScreenPoint> main_window_centre;
    bool quit_requested = false;
    // Set from outside the GUI thread when the process is told to end
    // (SIGTERM, SIGINT, SIGHUP): the next frame quits as the quit hotkey does.
    const std::atomic<int>* quit_signal = nullptr;

    // Settings mirroring: one request at a time. A change saved while one
    // runs waits here (the latest replaces an older one) and is sent when
    // the running request ends.
    std::shared_ptr<std::atomic<bool>> settings_sync_running = std::make_shared<std::atomic<bool>>(false);
    std::optional<api::SettingsSyncJob> settings_sync_waiting;
    bool first_frame_done = false;

    // Asking the desktop once for screenshots, from the settings window
    // (offered only where the program sets it up).
    ScreenshotPermissionAsk screenshot_permission;

    // hotkeys
    HotkeyRegistration hotkeys;
    size_t editing_slot = kNoHotkeyAction;
    // Why the last key pressed for the armed action was not taken (another
    // action has it); shown under the hotkey grid until a key is taken or
    // the arming ends.
    std::optional<std::string> hotkey_refusal;

    // clocks: frame times are seconds since `epoch`
    Clock::time_point epoch{};
    Clock::time_point now{};

    // Markdown: the syntax definitions, loaded at start, and the answer's
    // render cache (response window).
    std::shared_ptr<ResponseRender> response_render;

    AppServices services;
    WindowHooks hooks;
    ui::FontBook* fonts = nullptr;  // null in tests without fonts

    // ---- operations shared by the frame steps ----

    // Takes the next request id (never 0), opens the response window with
    // nothing in it and `status_text`.
    RequestId begin_request(std::string_view status_text);
    // Closes the response window and forgets the request and a pending clip.
    void dismiss_response();
    void set_status(std::string_view text) { status = std::string(text); }
    // Explicit check of `key`: Checking, and a worker reports Checked or CheckFailed.
    void start_key_check(std::string_view key);
    // Quiet re-check of the stored key after a question; only while Valid.
    void start_silent_refresh();
    void request_settings_sync() { config::request_settings_sync(file); }
    void save_configuration();
    // Stores the main window's centre in pixels, when its rectangle is known.
    void remember_window_centre(const std::optional<gui::Rect>& outer, float pixels_per_point);
    bool has_feature(std::string_view name) const;
    std::ostream& log() const;
    // Runs `body` through services.spawn, or through a worker group of this
    // state's own (joined when the state goes away) when none was given.
    void spawn(std::function<void()> body) const;

private:
    mutable std::unique_ptr<support::WorkerGroup> own_workers_;
};

// Everything the state needs at start that is not a default.
// A start-up key check begun before the state exists (while the window
// system comes up): its channel and the trimmed key it checks.
struct EarlyKeyCheck {
    support::Sender<KeyCheckEvent> tx;
    support::Receiver<KeyCheckEvent> rx;
    std::string key;
};

// Starts the explicit check of the configured key on `spawn`, or nothing
// when the key is blank; the state takes it over in make_app_state.
EarlyKeyCheck start_early_key_check(const config::AppConfig& config,
                                    std::shared_ptr<const api::ServiceClient> client,
                                    const api::ServiceEndpoints& endpoints,
                                    const std::function<void(std::function<void()>)>& spawn);

struct AppStartup {
    config::AppConfig config;
    std::filesystem::path config_path;
    api::ServiceEndpoints endpoints;
    HotkeyRegistration hotkeys;
    AppServices services;
    Clock::time_point start = Clock::now();
    // The file whose presence says the user has seen the Hotkeys card;
    // empty: no notice about the hotkeys under the bar.
    std::filesystem::path hotkeys_seen_marker;
    // When set, the first key check is this one instead of a new one.
    std::optional<EarlyKeyCheck> key_check;
};

// Builds the state as the program starts: channels, shared values, the
// first key check when a key is stored. The hotkey channel's sender is
// returned for the forwarder.
std::unique_ptr<AppState> make_app_state(AppStartup startup,
                                         support::Sender<platform::HotkeyEvent>& hotkey_tx);

}  // namespace zarvik::app
