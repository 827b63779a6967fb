#pragma once
// The small window under the bar that says the program is listening while
// the voice hotkey is held: a pulsing microphone badge between two rows of
// animated level bars, and "LISTENING" with cycling dots. The bars follow
// time, not the microphone.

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

// Height of level bar `j` (0..11) on side `side` (-1 left, +1 right) at time `t`.
float level_bar_height(int side, int j, double t);

}  // namespace zarvik::app
