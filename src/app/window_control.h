#pragma once
// How the program's overlay windows are opened and which commands each
// gets every frame, from the settings stealth, always_on_top and the
// positions it computed.

#include <optional>
#include <span>
#include <vector>

#include "config/app_config.h"
#include "gui/window_types.h"
#include "platform/screen_capture.h"

namespace zarvik::app {

using gui::Vec2;
using gui::WindowCommand;

inline constexpr Vec2 kMainInnerSize{320.0f, 30.0f};
inline constexpr Vec2 kKeySetupInnerSize{470.0f, 250.0f};
inline constexpr Vec2 kSettingsInnerSize{320.0f, 575.0f};

gui::WindowLevel window_level(const config::AppConfig& config);

// True when `now` should be sent: nothing sent yet, or moved by a squared
// distance above 0.5.
bool position_changed(const std::optional<Vec2>& sent, Vec2 now);

// Whether a saved top-left position still puts the 320 x 30 bar on some
// display. An empty or unknown display list keeps it.
bool placement_accepted(const config::WindowPosition& position,
                        std::span<const platform::ScreenInfo> screens);

// Where a window that hangs off the bar (the response window, the voice
// indicator) goes. `desired` is its rectangle 10 points under the bar,
// left-aligned with it. That place is kept when the window fits on the
// bar's monitor; otherwise the window goes 10 points above the bar when it
// fits there, and it is shifted left (or right) just enough to stay on the
// monitor. Returns the top-left corner. Without work areas, `desired`.
Vec2 place_near_bar(gui::Rect desired, gui::Rect bar, std::span<const gui::Rect> work_areas);
// Height left for a window under the bar (10 points below it) down to the
// bottom of the bar's work area; when that is less than `least`, the height
// left above the bar instead (place_near_bar puts it there), and never less
// than `least`. None when the work areas are not known.
std::optional<float> room_near_bar(gui::Rect bar, std::span<const gui::Rect> work_areas, float least);

// Where the bar must go so that it stays on a monitor: inside the work
// area of the monitor it overlaps most (or the nearest one), or nothing
// when it is already inside one.
std::optional<Vec2> keep_on_monitor(gui::Rect bar, std::span<const gui::Rect> work_areas);

gui::ViewportOptions main_window_options(const config::AppConfig& config,
                                         std::optional<Vec2> position,
                                         std::optional<gui::IconImage> icon);
gui::ViewportOptions response_window_options(const config::AppConfig& config, Vec2 position,
                                             Vec2 inner_size);
gui::ViewportOptions voice_indicator_options(const config::AppConfig& config, Vec2 position,
                                             Vec2 inner_size);
// The bar's button tooltip: above everything, never focused, clicked through.
gui::ViewportOptions bar_tooltip_options(const config::AppConfig& config, Vec2 position, Vec2 inner_size);
// The bar's right-click menu: above everything, clicks reach it.
gui::ViewportOptions bar_menu_options(const config::AppConfig& config, Vec2 position, Vec2 inner_size);
gui::ViewportOptions key_setup_options(const config::AppConfig& config);
gui::ViewportOptions settings_options(const config::AppConfig& config);

// Per-frame commands, in the order they are sent.
std::vector<WindowCommand> main_window_commands(const config::AppConfig& config);

// `position_sent` is updated when the position goes out; `resized` is the
// new inner size when the width or height changed this frame.
std::vector<WindowCommand> response_window_commands(const config::AppConfig& config,
                                                    Vec2 position,
                                                    std::optional<Vec2>& position_sent,
                                                    std::optional<Vec2> resized);
std::vector<WindowCommand> voice_indicator_commands(const config::AppConfig& config,
                                                    Vec2 position,
                                                    std::optional<Vec2>& position_sent);
std::vector<WindowCommand> key_setup_commands(const config::AppConfig& config);
std::vector<WindowCommand> settings_commands(const config::AppConfig& config);

// Showing or hiding the main window: visible, then focus when shown.
std::vector<WindowCommand> visibility_commands(bool visible);

}  // namespace zarvik::app
