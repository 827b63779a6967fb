// Program entry: opens the transparent main window and runs the frame loop.

#include <cstdio>

#include "app/window_control.h"
#include "config/app_config.h"
#include "gui/glfw_backend.h"
#include "gui/window_icon.h"
#include "ui/fonts.h"
#include "ui/look_and_feel.h"

int main() {
    using namespace zarvik;
    config::AppConfig config;
    auto options = app::main_window_options(config, std::nullopt,
                                            gui::load_window_icon("assets/icon.png"));
    auto opened = gui::open_glfw_gui("Zarvik", options);
    if (!opened) {
        std::fprintf(stderr, "Error: %s\n", opened.error().c_str());
        return 1;
    }
    gui::Gui& gui = **opened;
    ui::FontBook fonts = ui::FontBook::from_embedded_assets();
    gui.set_font_provider(&fonts);
    gui.run([&](gui::Frame& frame) {
        ui::apply_theme(frame, config);
        for (const auto& command : app::main_window_commands(config)) frame.send(command);
    });
    return 0;
}
