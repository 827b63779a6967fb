#pragma once
// Global hotkeys on X11: passive key grabs on the root window through a
// display connection of our own, read by one event thread.

#include <string>

#include "platform/global_hotkeys.h"

namespace zarvik::platform {

// Opens `display_name` (empty: $DISPLAY) and starts the event thread.
// Errors: "cannot open X display ..." and system errors of the thread set-up.
Result<HotkeyManagerPtr> create_x11_hotkey_manager(const std::string& display_name = {});

}  // namespace zarvik::platform
