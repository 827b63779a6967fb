#pragma once
// The settings window ("Settings"): the account and key, model and syntax,
// visibility, colours and theme, the hotkeys card, and the save status.
// Every edit goes into the live record at once and asks for a settings sync.

#include "widgets/window_widgets.h"

namespace zarvik::app {
class AppState;
}
namespace zarvik::gui {
class Frame;
}

namespace zarvik::ui {

inline constexpr const char* kSettingsViewport = "settings";
inline constexpr Unmultiplied kAccentColor{255, 102, 43, 255};
inline constexpr Unmultiplied kSwatchBorder{80, 80, 80, 255};

enum class Picker { Background = 0, Text = 1, Divider = 2 };

// Draws the window as a child of the main window's frame, once per frame
// while settings open. `rects` (may be null) receives what was drawn.
void draw_settings_window(app::AppState& state, gui::Frame& frame, WidgetRects* rects = nullptr);

// Installs the window into the state's hooks.
void install_settings_window(app::AppState& state);

// Clicking a swatch: opens its picker and closes the others, or closes it.
void toggle_picker(app::AppState& state, Picker picker);

// What a picker shows for a stored colour (straight alpha, 0..1), and what
// it stores back: r, g, b, a unmultiplied; a text colour always opaque.
struct PickerColor {
    float rgba[4];
};
PickerColor picker_color(const config::ConfigColor& color);
config::ConfigColor stored_color(const PickerColor& color, bool opaque);

// The label of the syntax table's first row whose value equals `value`
// without regard to ASCII case, or `value` itself.
std::string syntax_face(std::string_view value);

// The widths of the colours box and the hotkeys box for the panel's
// available width: {left, right, left inner, right inner}.
struct BoxWidths {
    float left, right, left_inner, right_inner;
};
BoxWidths box_widths(float available);

}  // namespace zarvik::ui
