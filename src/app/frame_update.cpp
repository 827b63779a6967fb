#include "app/frame_update.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "app/answer_copy.h"
#include "api/settings_sync.h"
#include "app/ask_workflow.h"
#include "app/window_control.h"
#include "gui/gui.h"
#include "support/text.h"
#include "widgets/look_and_feel.h"

namespace zarvik::app {

namespace {

using namespace std::chrono_literals;

void send_visibility(gui::Frame* frame, bool visible) {
    if (!frame) return;
    for (const auto& command : visibility_commands(visible)) frame->send(command);
}

// Maps the main window while the bar is drawn and unmaps it otherwise:
// before the key is accepted nothing would paint it.
void sync_main_window(AppState& s, gui::Frame* frame) {
    if (!frame) return;
    const bool shown = s.visible && s.key_state.valid();
    if (shown == s.main_window_shown) return;
    s.main_window_shown = shown;
    send_visibility(frame, shown);
}

std::optional<HotkeyAction> action_of(const AppState& s, uint32_t id) {
    for (size_t i = 0; i < kHotkeyActionCount; ++i) {
        if (s.hotkeys.bindings[i].id == id) return static_cast<HotkeyAction>(i);
    }
    return std::nullopt;
}

void register_for_account(AppState& s) {
    unregister_hotkeys(s.hotkeys);
    auto save = [&s](const config::AppConfig&) { s.save_configuration(); };
    apply_hotkeys(s.hotkeys, s.config, s.account.features, save, s.log());
}

void apply_limits(AppState& s) {
    if (config::apply_feature_limits(s.config, s.account.features)) s.request_settings_sync();
}

void send_settings_sync(AppState& s, api::SettingsSyncJob job) {
    s.settings_sync_running->store(true, std::memory_order_release);
    s.spawn([client = s.services.client, job = std::move(job), running = s.settings_sync_running,
             wake = s.services.wake] {
        api::run_settings_sync(*client, job);
        running->store(false, std::memory_order_release);
        if (wake) wake();
    });
}

// Prepared here, sent by a worker: the frame never waits for the network.
// A service that hangs holds one request, not one per change.
void start_settings_sync(AppState& s, const config::AppConfig& written) {
    auto job = api::prepare_settings_sync(s.endpoints.image_url, written, s.account.features);
    if (!job) return;
    if (s.settings_sync_running->load(std::memory_order_acquire)) {
        s.settings_sync_waiting = std::move(*job);
        return;
    }
    send_settings_sync(s, std::move(*job));
}

void send_waiting_settings_sync(AppState& s) {
    if (!s.settings_sync_waiting || s.settings_sync_running->load(std::memory_order_acquire)) return;
    api::SettingsSyncJob job = std::move(*s.settings_sync_waiting);
    s.settings_sync_waiting.reset();
    send_settings_sync(s, std::move(job));
}

// A bar dragged (or placed) off every monitor comes back onto the nearest
// one; returns where the bar is from now on.
std::optional<gui::Rect> keep_bar_on_monitor(AppState& s, gui::Frame& frame) {
    const gui::FrameInput& input = frame.input();
    std::optional<gui::Rect> rect = input.outer_rect;
    if (!rect || s.dragging) return rect;
    if (auto inside = keep_on_monitor(*rect, input.work_areas)) {
        frame.send(gui::cmd::OuterPosition{*inside});
        const gui::Vec2 size{rect->width(), rect->height()};
        rect = gui::Rect{*inside, {inside->x + size.x, inside->y + size.y}};
    }
    return rect;
}

void save_position(AppState& s, const std::optional<gui::Rect>& outer_rect) {
    std::optional<config::WindowPosition> top_left;
    if (outer_rect) top_left = config::WindowPosition{outer_rect->min.x, outer_rect->min.y};
    if (s.services.writer) {
        config::save_position_if_moved(s.file, s.config, top_left, *s.services.writer, s.now);
    }
}

}  // namespace

void handle_hotkey_event(AppState& s, const platform::HotkeyEvent& event, gui::Frame* frame) {
    auto action = action_of(s, event.id);
    if (!action) return;
    handle_hotkey_action(s, *action, event.state == platform::HotkeyState::Pressed, frame);
}

void handle_control_action(AppState& s, ControlAction action, gui::Frame* frame) {
    switch (action) {
    case ControlAction::Screenshot: return handle_hotkey_action(s, HotkeyAction::Screenshot, true, frame);
    case ControlAction::VoicePress: return handle_hotkey_action(s, HotkeyAction::Voice, true, frame);
    case ControlAction::VoiceRelease: return handle_hotkey_action(s, HotkeyAction::Voice, false, frame);
    case ControlAction::VoiceToggle:
        return handle_hotkey_action(s, HotkeyAction::Voice, !s.recording.has_value(), frame);
    case ControlAction::CloseResponse: return handle_hotkey_action(s, HotkeyAction::CloseResponse, true, frame);
    case ControlAction::ShowHide: return handle_hotkey_action(s, HotkeyAction::ShowHide, true, frame);
    case ControlAction::Quit: return handle_hotkey_action(s, HotkeyAction::Quit, true, frame);
    case ControlAction::CopyAnswer: copy_answer(s); return;
    case ControlAction::CopyCodeBlock: copy_last_code_block(s); return;
    case ControlAction::Show:
        if (!s.visible) {
            s.visible = true;
            s.content_alpha = 0.0f;
            s.visible_flag->store(true, std::memory_order_release);
        }
        sync_main_window(s, frame);
        if (frame && s.main_window_shown) frame->send(gui::cmd::Focus{});
        return;
    }
}

void handle_hotkey_action(AppState& s, HotkeyAction action, bool pressed, gui::Frame* frame) {
    switch (action) {
    case HotkeyAction::ShowHide:
        if (!pressed) return;
        s.visible = !s.visible;
        s.visible_flag->store(s.visible, std::memory_order_release);
        sync_main_window(s, frame);
        return;
    case HotkeyAction::Screenshot:
        if (!pressed) return;
        if (frame) s.remember_window_centre(frame->input().outer_rect, frame->input().pixels_per_point);
        press_screenshot(s);
        return;
    case HotkeyAction::Voice:
        if (!s.key_state.valid() || !s.has_feature(config::kFeatureVoice)) return;
        if (pressed) {
            press_voice(s);
        } else {
            release_voice(s);
        }
        return;
    case HotkeyAction::CloseResponse:
        s.dismiss_response();
        return;
    case HotkeyAction::Quit:
        if (pressed) s.quit_requested = true;
        return;
    }
}

void handle_job_event(AppState& s, JobEvent event) {
    if (!s.current_request || api::request_id_of(event) != *s.current_request) return;
    std::visit(
        [&](auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, api::job_event::Uploading>) {
                s.set_status(kStatusUploading);
                s.busy = true;
            } else if constexpr (std::is_same_v<T, api::job_event::Delta>) {
                if (!s.answer) s.answer = Answer{};
                s.answer->text += e.text;
                s.busy = true;
                s.set_status(kStatusGenerating);
            } else if constexpr (std::is_same_v<T, api::job_event::Finished>) {
                std::string code(support::trim(e.code));
                if (support::equals_ignore_ascii_case(code, "rs") ||
                    support::equals_ignore_ascii_case(code, "rust") ||
                    support::equals_ignore_ascii_case(code, "code")) {
                    code.clear();
                }
                // The whole text usually repeats what streamed in: the
                // answer then only grows by what is missing, once.
                if (s.answer && e.text.starts_with(s.answer->text)) {
                    s.answer->text.append(e.text, s.answer->text.size());
                    s.answer->code = std::move(code);
                } else {
                    s.answer = Answer{std::move(e.text), std::move(code)};
                }
                s.error.reset();
                s.busy = false;
                s.set_status(kStatusReady);
                s.start_silent_refresh();
            } else {
                s.answer.reset();
                s.error = std::move(e.message);
                s.busy = false;
                s.set_status(kStatusError);
                s.start_silent_refresh();
            }
        },
        event);
}

void handle_key_check_event(AppState& s, KeyCheckEvent event) {
    std::visit(
        [&](auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, key_check_event::Checked>) {
                s.initial_check_pending = false;
                s.account = std::move(e.account);
                s.key_state = {KeyState::Kind::Valid, {}};
                s.key_retry.reset();
                s.visible_flag->store(true, std::memory_order_release);
                register_for_account(s);
                if (s.key_being_checked) {
                    std::string key = std::move(*s.key_being_checked);
                    s.key_being_checked.reset();
                    s.key_input = key;
                    if (s.services.writer) {
                        config::accept_api_key(s.file, s.config, key, *s.services.writer);
                    }
                }
                apply_limits(s);
            } else if constexpr (std::is_same_v<T, key_check_event::CheckFailed>) {
                s.initial_check_pending = false;
                s.account = {};
                s.key_state = {KeyState::Kind::Invalid, std::move(e.message)};
                unregister_hotkeys(s.hotkeys);
                // The service said nothing about the key: ask again later.
                if (e.unreachable && s.key_being_checked) {
                    int failures = 1;
                    if (s.key_retry && s.key_retry->key == *s.key_being_checked) failures = s.key_retry->failures + 1;
                    s.key_retry = AppState::KeyCheckRetry{*s.key_being_checked, failures,
                                                          s.now + key_retry_delay(failures)};
                } else {
                    s.key_retry.reset();
                }
                s.key_being_checked.reset();
            } else if constexpr (std::is_same_v<T, key_check_event::Refreshed>) {
                std::vector<std::string> previous = std::move(s.account.features);
                s.account = std::move(e.account);
                apply_limits(s);
                if (s.key_state.valid() && previous != s.account.features) register_for_account(s);
            } else {
                s.log() << "Silent key-check refresh failed: " << e.message << '\n';
                s.log().flush();
            }
        },
        event);
}

void run_autosave(AppState& s) {
    if (!s.services.writer) return;
    // The write runs on the writer's thread; its outcome arrives in a later
    // frame (the loop repaints while the state is Saving).
    std::optional<config::AppConfig> written;
    auto outcome = config::autosave_step(s.file, s.config, *s.services.writer, s.now, &written);
    if (written && config::should_sync_settings(outcome, *written, s.key_state.valid()))
        start_settings_sync(s, *written);
    send_waiting_settings_sync(s);
}

std::chrono::milliseconds key_retry_delay(int failures) {
    const int doublings = std::clamp(failures - 1, 0, 5);
    return std::min(std::chrono::milliseconds(2000) * (1 << doublings), std::chrono::milliseconds(60000));
}

std::string service_origin(std::string_view url) {
    const size_t scheme = url.find("://");
    const size_t host = scheme == std::string_view::npos ? 0 : scheme + 3;
    return std::string(url.substr(0, url.find('/', host)));
}

namespace {

// A waiting retry of the key check starts when its time has come.
void retry_key_check(AppState& s) {
    if (!s.key_retry || s.key_state.kind != KeyState::Kind::Invalid || s.now < s.key_retry->due) return;
    const std::string key = s.key_retry->key;
    s.start_key_check(key);
}

// The repaint for everything but a waiting key-check retry.
std::optional<std::chrono::milliseconds> settled_repaint(const AppState& s) {
    using Kind = config::SettingsSyncState::Kind;
    // The fade only runs while the bar is drawn; counting it otherwise would
    // redraw at full rate behind the key setup window or while hidden.
    bool fading = s.visible && s.key_state.valid() && s.content_alpha < 1.0f;
    if (s.file.sync_state.kind == Kind::Saving || s.file.sync_requested || s.file.autosave_ticket || s.busy || fading || s.listening ||
        s.recording || s.key_state.kind == KeyState::Kind::Checking) {
        return 16ms;
    }
    // A finished answer or an error changes only on input: drawing it
    // again on a timer would only burn CPU.
    const bool response_settled = s.response_open && !s.busy && (s.answer || s.error);
    if (s.file.sync_state.kind == Kind::None && (!s.response_open || response_settled)) return std::nullopt;
    return 200ms;
}

}  // namespace

std::optional<std::chrono::milliseconds> next_repaint(const AppState& s) {
    // A waiting key-check retry: its countdown shows in whole seconds.
    std::optional<std::chrono::milliseconds> retry;
    if (s.key_retry && s.key_state.kind == KeyState::Kind::Invalid) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(s.key_retry->due - s.now);
        retry = std::clamp(left, std::chrono::milliseconds(16), std::chrono::milliseconds(1000));
    }
    const auto settled = settled_repaint(s);
    if (!retry) return settled;
    if (!settled) return retry;
    return std::min(*retry, *settled);
}


void update_frame(AppState& s, gui::Frame& frame) {
    const gui::FrameInput& input = frame.input();
    s.now = s.epoch + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(input.time));

    if (!s.first_frame_done) {
        // The window starts focused and kept out of captures until the
        // settings say otherwise.
        s.first_frame_done = true;
        // Not when the key setup window opens instead: the keyboard belongs
        // to its key field, and this focus would land after its own.
        const bool key_setup_first = !s.key_state.valid() && !s.initial_check_pending;
        if (!key_setup_first && s.main_window_shown) frame.send(gui::cmd::Focus{});
        frame.send(gui::cmd::ContentProtection{true});
    }

    // 1. theme
    ui::apply_theme(frame, s.config);

    // 2. hotkeys: all waiting events are taken; they act only while the
    // hotkeys are registered and the editor is not capturing a key.
    const bool act = s.hotkeys.registered && s.editing_slot == kNoHotkeyAction;
    while (auto got = s.hotkey_rx.try_recv()) {
        if (act) handle_hotkey_event(s, *got.value, &frame);
    }
    // The same for actions sent through the control channel; a request to
    // show the program (a second start) is always taken.
    while (auto got = s.control_rx.try_recv()) {
        if (act || *got.value == ControlAction::Show) handle_control_action(s, *got.value, &frame);
    }

    // A recording whose release was just dropped, or can no longer come,
    // ends here; so does one that reached the longest recording.
    limit_recording(s);

    // 3. hotkey editor
    if (s.hooks.capture_hotkey_key) s.hooks.capture_hotkey_key(s, frame);

    // 4. job events
    while (auto got = s.job_rx.try_recv()) handle_job_event(s, std::move(*got.value));

    // 5. key-check events, and a retry that is due
    while (auto got = s.key_check_rx.try_recv()) handle_key_check_event(s, std::move(*got.value));
    retry_key_check(s);

    // 6. voice clip, and the microphone's level while it records
    take_mic_levels(s);
    poll_voice_clip(s);

    // 7. autosave
    run_autosave(s);

    // 8. expire the save status
    config::expire_sync_state(s.file, s.now);

    // 9. visibility
    bool shared_visible = s.visible_flag->load(std::memory_order_acquire);
    if (shared_visible != s.visible) {
        s.visible = shared_visible;
        if (s.visible) {
            s.content_alpha = 0.0f;
        } else {
            s.settings_open = false;
            s.editing_slot = kNoHotkeyAction;
        }
    }

    // 10. scroll
    if (s.response_open && s.hooks.scroll_response) s.hooks.scroll_response(s, frame);

    // 11. key setup
    if (!s.key_state.valid() && !s.initial_check_pending && s.hooks.key_setup) s.hooks.key_setup(s, frame);
    if (!s.key_state.valid() || s.initial_check_pending) {
        s.settings_open = false;
        s.dismiss_response();
    }

    sync_main_window(s, &frame);

    // 12. the bar and its windows
    if (s.visible && s.key_state.valid()) {
        float dt = std::max(input.frame_time, 0.0f);
        s.content_alpha = std::min(s.content_alpha + 6.0f * std::min(dt, 0.1f), 1.0f);
        s.remember_window_centre(input.outer_rect, input.pixels_per_point);
        for (const auto& command : main_window_commands(s.config)) frame.send(command);
        if (s.hooks.control_bar) s.hooks.control_bar(s, frame);
        const std::optional<gui::Rect> bar_rect = keep_bar_on_monitor(s, frame);
        if (s.settings_open && s.hooks.settings) s.hooks.settings(s, frame);
        if (s.listening && s.hooks.voice_indicator) s.hooks.voice_indicator(s, frame);
        if (s.response_open && s.hooks.response) s.hooks.response(s, frame);
        save_position(s, bar_rect);
    }

    // 13. quit
    if (s.quit_signal && s.quit_signal->load(std::memory_order_acquire) != 0) s.quit_requested = true;
    if (s.quit_requested) {
        frame.send(gui::cmd::Close{});
        return;
    }

    // 14. next frame
    if (auto delay = next_repaint(s)) frame.request_repaint_after(*delay);
}

}  // namespace zarvik::app
