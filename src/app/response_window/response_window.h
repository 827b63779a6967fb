#pragma once
// The click-through window under the bar that shows the current answer,
// its status, or the error.

#include "app/app_state.h"

namespace zarvik::app {

// Installs the response window's draw and scroll steps into the state's hooks.
void install_response_window(AppState& state);

// Draws the response window as a child of the main window's frame.
void draw_response_window(AppState& state, gui::Frame& frame);
// Applies this frame's scroll over the main window to the answer.
void scroll_response(AppState& state, gui::Frame& frame);

// Width the window asks for: at least the bar (and 470), at most the
// configured maximum; grows with the widest line of the error or answer.
float response_width(float natural, float main_width, float max_width);

}  // namespace zarvik::app
