#pragma once
// The outputs (monitors) of a Wayland session, as the compositor lays them
// out: each one's rectangle in layout coordinates (the coordinates X11
// clients see through XWayland) and its own size in pixels. Their ratio is
// the output's scale, also a fractional one.

#include "platform/screen_capture.h"
#include "support/result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarvik::platform {

struct WaylandOutput {
    std::string name;         // "HEADLESS-1", "DP-1"
    ScreenRect layout;        // position and size in layout coordinates
    uint32_t pixel_width = 0;  // the output's own pixels, after its rotation
    uint32_t pixel_height = 0;
};

// Connects to $WAYLAND_DISPLAY, asks once and disconnects. Needs the
// compositor's xdg-output interface (sway, KDE, GNOME and Hyprland have it).
Result<std::vector<WaylandOutput>> list_wayland_outputs();

}  // namespace zarvik::platform
