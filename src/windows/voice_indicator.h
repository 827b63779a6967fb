#pragma once
// The small window under the bar that says the program is listening while
// the voice hotkey is held: a pulsing microphone badge between two rows of
// level bars that follow the microphone (flat while it is silent), and
// "LISTENING" with cycling dots; in the corner, how long the recording has
// run and where it stops.

#include <optional>
#include <string>

#include "app/app_state.h"

namespace zarvik::app {

inline constexpr const char* kVoiceIndicatorId = "voice_listening";
inline constexpr float kVoiceIndicatorMinWidth = 320.0f;
inline constexpr float kVoiceIndicatorHeight = 160.0f;

// Installs the indicator's draw step into the state's hooks.
void install_voice_indicator(AppState& state);

// Draws the indicator as a child of the main window's frame; skipped while
// the main window's rectangle is not known.
void draw_voice_indicator(AppState& state, gui::Frame& frame);

// Inner size for a main window `main_width` points wide.
gui::Vec2 voice_indicator_size(float main_width);
// Outer position under the bar, left-aligned with it (where it goes when
// that fits on the bar's monitor).
gui::Vec2 voice_indicator_position(const gui::Rect& main_outer);

// "LISTENING" and one dot per half second, cycling through none to three;
// no dots before the recording has a start time.
std::string listening_label(std::optional<double> seconds_recording);

// How far a level report lifts the bars, 0 to 1: the peak in decibels
// below full scale, from -48 dB (nothing) to -6 dB (full height).
float meter_amount(float peak);

// Height of level bar `j` (0..11, counted outwards from the badge) for a
// meter amount of `amount`: 4 points when silent.
float level_bar_height(int j, float amount);

// "0:07 / 2:00": the time recorded so far and the longest recording.
std::string recording_time_text(double seconds_recording);

}  // namespace zarvik::app
