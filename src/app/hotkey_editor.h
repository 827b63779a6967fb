#pragma once
// Rebinding by example: the settings panel's hotkey grid shows one key chip
// per action; clicking a chip arms it, and the next suitable key pressed in
// the main or the settings window becomes that action's key. The modifier
// is fixed, so only the main key is captured.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"

namespace zarvik::app {

// One row of the grid as drawn.
struct HotkeyGridRow {
    std::string_view label;  // "Screenshot", "Voice hold", ...
    HotkeyAction action;
    bool enabled;            // false: weak label, chip not clickable
    std::string chip_text;   // display text of the stored key
    bool armed;
};

// The five rows in grid order: Screenshot, Voice hold, Close response,
// Show/Hide, Quit app.
std::array<HotkeyGridRow, kHotkeyActionCount> hotkey_grid_model(const AppState& state);

// Where the desktop assigns the keys (the portal's GlobalShortcuts): the
// same five rows with the key the desktop reports for each, or what stands
// in for it ("not set", "waiting", "off"), and nothing to arm.
struct DesktopShortcutRow {
    std::string_view label;
    HotkeyAction action;
    bool enabled;
    std::string key_text;
};
std::array<DesktopShortcutRow, kHotkeyActionCount> desktop_shortcut_rows(const AppState& state,
                                                                         const platform::DesktopShortcuts& desktop);

// The short line under those rows (the card is narrow): where the keys are
// changed, or why they are off.
std::string desktop_shortcuts_line(const platform::DesktopShortcuts& desktop);

// What an armed chip says instead of its key.
inline constexpr const char* kArmedChipText = "Press a key";

// The action other than `action` whose stored key is `key_text` (the same
// binding), if any.
std::optional<HotkeyAction> hotkey_taken_by(const config::HotkeyConfig& hotkeys, HotkeyAction action,
                                            std::string_view key_text);

// The stored key text a pressed key gives: "ESC", "A".."Z", "0".."9",
// "F1".."F35"; none for every other key (skipped while the slot stays armed).
std::optional<std::string> captured_key_text(gui::Key key);

// Takes the first suitable key pressed in this frame of `frame`'s window
// while an action is armed: stores it, logs it, moves the registration,
// asks for a settings sync and disarms. Disarms when the armed action's
// feature is gone.
void capture_hotkey_key(AppState& state, gui::Frame& frame);

// Installs the main window's key capture into the state's hooks.
void install_hotkey_editor(AppState& state);

}  // namespace zarvik::app
