#include "app/hotkey_path.h"

#include "app/hotkey_strings.h"

namespace zarvik::app {

HotkeyPath choose_hotkey_path(platform::SessionType session, bool portal_shortcuts) {
    switch (session) {
    case platform::SessionType::X11: return HotkeyPath::X11Grabs;
    case platform::SessionType::Wayland:
        return portal_shortcuts ? HotkeyPath::PortalShortcuts : HotkeyPath::ControlCommand;
    case platform::SessionType::None: return HotkeyPath::ControlCommand;
    }
    return HotkeyPath::ControlCommand;
}

std::string_view hotkey_path_text(HotkeyPath path) {
    switch (path) {
    case HotkeyPath::X11Grabs: return "X11 key grabs on the root window";
    case HotkeyPath::PortalShortcuts: return "the desktop portal's GlobalShortcuts";
    case HotkeyPath::ControlCommand: return "zarvik --send ACTION, bound in the desktop's keyboard settings";
    }
    return "";
}

std::optional<std::string> hotkey_path_notice(HotkeyPath path, const config::HotkeyConfig& h) {
    if (path == HotkeyPath::PortalShortcuts)
        return std::string("Hotkeys through the desktop portal's GlobalShortcuts: at the first start the desktop shows "
                           "its own dialog listing Zarvik's shortcuts with the keys it suggests; confirm it, and "
                           "change the keys later in the desktop's keyboard shortcut settings\n");
    if (path != HotkeyPath::ControlCommand) return std::nullopt;
    auto key = [](const std::string& stored) { return "Ctrl+" + hotkey_display_text(stored); };
    return "No global hotkeys in this session: bind these commands in the desktop's keyboard settings "
           "(the README has lines to paste): " +
           key(h.screenshot) + " zarvik --send screenshot; " + key(h.voice) +
           " zarvik --send voice-press, and on its release zarvik --send voice-release (or voice-toggle "
           "where only presses can be bound); " +
           key(h.close_response) + " zarvik --send close-response; " + key(h.show_hide) +
           " zarvik --send show-hide; " + key(h.quit) + " zarvik --send quit\n";
}

}  // namespace zarvik::app
