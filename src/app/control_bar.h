#pragma once
// The main control bar: hotkey hints, the settings button, the two-click
// quit, the drag area, and the window size that follows the content.

#include <string_view>

#include "app/app_state.h"

struct ImFont;

namespace zarvik::gui {
class Frame;
}

namespace zarvik::app {

// Draws the bar into the main window's frame; sends the drag and size
// commands to it.
void draw_control_bar(AppState& state, gui::Frame& frame);

// The inner size the bar asks for, from the measured content size.
gui::Vec2 control_bar_size(gui::Vec2 content, bool quit_confirmation_open, bool response_open);

// Small drawing routines the response window header shares.
// A key cap with `text`, 20 x 20 (or `height` high) or wider when the text
// needs it; true when clicked (only when `clickable`).
bool key_cap(AppState& state, std::string_view id, std::string_view text, bool clickable, float height = 20.0f);
// The width of that key cap in points.
float key_cap_width(ImFont* font, std::string_view text);
// The modifier of every hotkey: the Command glyph at `glyph_size` in a
// `height` x `height` box on macOS, a "Ctrl" key cap `height` high on Linux.
void modifier_sign(AppState& state, float glyph_size, float height = 20.0f);
// The modifier, "+", and the key cap of a stored hotkey text.
void hotkey_hint(AppState& state, std::string_view stored_key, float extra_after_glyph = 0.0f);

}  // namespace zarvik::app
