#pragma once
// Global hotkeys through the desktop portal's GlobalShortcuts (KDE Plasma
// 5.27+, GNOME 48+, Hyprland): one session for the run, one shortcut per
// action with our key as the preferred trigger, the desktop's Activated
// and Deactivated signals as presses and releases. The desktop decides the
// keys in the end: it shows its own dialog at the first bind and keeps the
// user's choice in its keyboard settings.
//
// All D-Bus work runs on the manager's own thread with a private
// connection; registering only records what is wanted and wakes it.
// Destroying the manager closes the session and joins the thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/global_hotkeys.h"
#include "support/result.h"

namespace zarvik::platform {

struct PortalShortcutsOptions {
    // Told to org.freedesktop.host.portal.Registry where the portal has it
    // (the .desktop file's name without ".desktop").
    std::string app_id;
    // One line each (with its line feed) for the user: bound, refused,
    // ended. Called on the manager's thread. Default: standard error.
    std::function<void(const std::string&)> report;
    // The interface's version where the caller already asked the portal
    // (0: the manager asks).
    uint32_t version = 0;
};

// Starts the manager's thread; the session is made there. Fails only when
// the thread cannot start.
Result<HotkeyManagerPtr> create_portal_hotkey_manager(PortalShortcutsOptions options);

// A binding in the portal's trigger syntax: "CTRL+q", "CTRL+F5",
// "CTRL+Escape", "LOGO+SHIFT+7".
std::string portal_trigger(const HotkeyBinding& binding);

// The D-Bus names of the portal backends that serve `impl_interface` on
// this desktop, as the portal frontend finds them: the .portal files in
// `portal_dir` whose Interfaces list it, those whose UseIn names one of
// `current_desktops` (XDG_CURRENT_DESKTOP, colon-separated) first, else
// all of them. Reads at most a few dozen small files.
std::vector<std::string> portal_backend_names(const std::string& portal_dir, std::string_view impl_interface,
                                              std::string_view current_desktops);

}  // namespace zarvik::platform
