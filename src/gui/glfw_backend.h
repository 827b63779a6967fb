#pragma once
// The viewport layer on GLFW 3.3 + OpenGL 3 under X11.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gui/gui.h"
#include "support/result.h"

namespace zarvik::gui {

// Starts GLFW and opens the root window. The error text says why the
// toolkit could not start (no display, no OpenGL context). `root_options`
// is called once the window system answered, before the window and its GL
// context are made (the long part): what the options come from can be read
// while the window system starts, and work that needs no window can begin
// there. `fonts`, when given, bakes its first atlas on a thread of its own
// while the window system starts, and is the layer's font provider from
// then on.
Result<std::unique_ptr<Gui>> open_glfw_gui(const std::string& app_name,
                                           const std::function<ViewportOptions()>& root_options,
                                           FontProvider* fonts = nullptr);
inline Result<std::unique_ptr<Gui>> open_glfw_gui(const std::string& app_name, const ViewportOptions& root_options,
                                                  FontProvider* fonts = nullptr) {
    return open_glfw_gui(app_name, [&] { return root_options; }, fonts);
}

// The X11 window id of a viewport ("" = root), when it exists.
std::optional<unsigned long> native_window(Gui& gui, std::string_view viewport_id);

}  // namespace zarvik::gui
