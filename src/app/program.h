#pragma once
// The program from process start to the end of its event loop.

#include <optional>
#include <span>

#include "config/app_config.h"
#include "platform/x11_screen.h"

namespace zarvik::app {

// Runs the program; the process exit status.
int run_program();

// Whether a saved top-left position still puts the 320 x 30 bar on some
// display. An empty or unknown display list keeps it.
bool placement_accepted(const config::WindowPosition& position,
                        std::span<const platform::ScreenInfo> screens);

}  // namespace zarvik::app
