#pragma once
// The per-frame update of the main window: drains the channels, advances
// the key, request, voice and save state, draws the windows and schedules
// the next frame.

#include "app/app_state.h"

namespace zarvik::gui {
class Frame;
}

namespace zarvik::app {

void update_frame(AppState& state, gui::Frame& frame);

// The autosave step: writes the configuration when an edit has waited long
// enough, then mirrors it to the service.
void run_autosave(AppState& state);

// The repaint the loop asks for after a frame: none, or a delay.
std::optional<std::chrono::milliseconds> next_repaint(const AppState& state);

// How long a key check that could not reach the service waits before it
// runs again, after `failures` such failures in a row: 2 s, doubling, at
// most a minute.
std::chrono::milliseconds key_retry_delay(int failures);

// "scheme://host:port" of a service address, for telling the user which
// address could not be reached.
std::string service_origin(std::string_view url);

// Frame steps, exposed for tests.
// What a hotkey action does on its press or release (the table of the
// hotkey actions), whichever way the event came.
void handle_hotkey_action(AppState& state, HotkeyAction action, bool pressed, gui::Frame* frame);

// An action from the control channel, as the hotkey it is named after;
// voice-toggle presses when no recording runs and releases otherwise.
void handle_control_action(AppState& state, ControlAction action, gui::Frame* frame);

void handle_hotkey_event(AppState& state, const platform::HotkeyEvent& event, gui::Frame* frame);
void handle_job_event(AppState& state, JobEvent event);
void handle_key_check_event(AppState& state, KeyCheckEvent event);

}  // namespace zarvik::app
