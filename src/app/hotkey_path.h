#pragma once
// How the hotkeys reach the program in this session, decided once at start:
// X11 key grabs on an X11 desktop; on Wayland the desktop portal's
// GlobalShortcuts where the desktop offers it; otherwise the user binds
// `zarvik --send ACTION` in the desktop's own keyboard settings.

#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "platform/desktop_session.h"

namespace zarvik::app {

enum class HotkeyPath {
    X11Grabs,
    PortalShortcuts,
    ControlCommand,
};

// `portal_shortcuts`: the portal's GlobalShortcuts interface answered with
// a version (only asked in a Wayland session).
HotkeyPath choose_hotkey_path(platform::SessionType session, bool portal_shortcuts);

// One phrase for --doctor and the start line, e.g. "X11 key grabs on the root window".
std::string_view hotkey_path_text(HotkeyPath path);

// One line for standard error (ending with a line feed): what to bind when
// the user has to bind the keys, what the desktop will show when it binds
// them through the portal; nothing for X11 grabs.
std::optional<std::string> hotkey_path_notice(HotkeyPath path, const config::HotkeyConfig& hotkeys);

}  // namespace zarvik::app
