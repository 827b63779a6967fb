#pragma once
// The window that asks for the API key while the key is not valid
// ("Zarvik - Setup"). Closing it, or "Quit", ends the program.

#include <string>
#include <string_view>

#include "platform/browser_launcher.h"
#include "widgets/window_widgets.h"

namespace zarvik::app {
class AppState;
}
namespace zarvik::gui {
class Frame;
}

namespace zarvik::ui {

inline constexpr const char* kKeySetupViewport = "app_setup";
inline constexpr Unmultiplied kInvalidKeyColor{255, 170, 170, 255};

// The public web origin the link points to (a build setting), e.g.
// "https://zarvik.com". Independent of the service base address.
std::string_view web_origin();

// "zarvik.com/panel/keys": the origin without its scheme, plus the page.
std::string key_panel_link_text(std::string_view origin);
// "https://zarvik.com/panel/keys"; a plain-HTTP origin is raised to HTTPS.
std::string key_panel_link_target(std::string_view origin);

// What the window needs besides the state; both may be null.
struct KeySetupContext {
    platform::BrowserLauncher* browser = nullptr;  // opens the panel link
    WidgetRects* rects = nullptr;        // where widgets were drawn
};

// Draws the window as a child of the main window's frame, once per frame
// while the frame loop shows it.
void draw_key_setup_window(app::AppState& state, gui::Frame& frame, KeySetupContext context = {});

// Installs the window into the state's hooks, with its own browser launcher.
void install_key_setup_window(app::AppState& state);

}  // namespace zarvik::ui
