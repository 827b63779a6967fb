#pragma once
// The main control bar: hotkey hints, the settings button, the two-click
// quit, the drag area, and the window size that follows the content.

#include <vector>

#include "app/app_state.h"

namespace zarvik::gui {
class Frame;
}

namespace zarvik::app {

// Draws the bar into the main window's frame; sends the drag and size
// commands to it.
void draw_control_bar(AppState& state, gui::Frame& frame);

// The inner size the bar asks for, from the measured content size.
gui::Vec2 control_bar_size(gui::Vec2 content, bool quit_confirmation_open, bool response_open);

// The text sizes the bar and the lines under it draw with: baked before the
// bar first shows, so it never shows in a stand-in size.
std::vector<float> control_bar_font_sizes();

// Installs the bar's draw step into the state's hooks.
void install_control_bar(AppState& state);

// The rows of the bar's right-click menu, in order.
inline constexpr const char* kBarMenuRows[] = {"Copy answer", "Copy last code block", "Settings", "Quit"};

}  // namespace zarvik::app
