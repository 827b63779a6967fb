#pragma once
// The rows of the settings window's "Hotkeys" card: the hotkey editor's
// grid (app/hotkey_editor.h) as drawn.

#include <array>

#include "app/hotkey_editor.h"
#include "gui/window_types.h"

namespace zarvik::ui {

// Draws the five rows, one per hotkey action in grid order, into the
// current two-column table (the card's "hotkey_grid"): the label (weak when
// the account lacks the feature), then the modifier, "+" and the key chip.
// A click on a chip arms its action. Returns the chips' rectangles in row
// order, in the window's own coordinates (also noted as "hotkey_chip_N").
std::array<gui::Rect, app::kHotkeyActionCount> draw_hotkey_grid(app::AppState& state);

// The same rows where the desktop assigns the keys (the portal's
// GlobalShortcuts): the label, then the key the desktop reports, as a
// plain cap that cannot be armed. Noted as "desktop_key_N".
void draw_desktop_shortcuts(app::AppState& state, const platform::DesktopShortcuts& desktop);

}  // namespace zarvik::ui
