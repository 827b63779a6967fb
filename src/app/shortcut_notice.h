#pragma once
// The everyday editing shortcuts of other programs that the global hotkeys
// take over while the program runs (a grabbed Control+V no longer pastes
// anywhere else), said once on standard error at start.

#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"

namespace zarvik::app {
class AppState;
}

namespace zarvik::app {

// "Control+V (paste)" and the like, one per hotkey whose key is a common
// shortcut, in the order of the hotkey actions.
std::vector<std::string> taken_shortcuts(const config::HotkeyConfig& hotkeys);

// The line for standard error, ending with a line feed; nothing when no
// common shortcut is taken.
std::optional<std::string> taken_shortcuts_notice(const config::HotkeyConfig& hotkeys);

// The line under the bar on first start: the shortcuts taken and where to
// change them; nothing when no common shortcut is taken.
std::optional<std::string> taken_shortcuts_bar_notice(const config::HotkeyConfig& hotkeys);

// The Hotkeys card was shown: the notice under the bar ends, for good (the
// marker file is written on a worker).
void hotkeys_card_seen(AppState& state);

// The bindings in use, for standard error and `make run`: "Hotkeys:
// Control+H show/hide, Control+Q screenshot question, hold Control+V to
// talk, Control+X close answer, Control+P quit." and a line feed. A stored
// text that cannot be used shows the key the action falls back to.
std::string hotkeys_line(const config::HotkeyConfig& hotkeys);

}  // namespace zarvik::app
