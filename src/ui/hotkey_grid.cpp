/*
 * Gets the rows' chips from the hotkey editor and notes each chip's rectangle under a numbered
 * name, adding the window position to turn window offsets into screen coordinates.
 */
#include "ui/hotkey_grid.h"

#include <imgui.h>

#include <string>

#include "app/hotkey_editor.h"
#include "ui/window_widgets.h"

namespace zarvik::ui {

void hotkey_grid_rows(app::AppState& s, float) {
    const auto chips = app::hotkey_grid_rows(s);
    const ImVec2 origin = ImGui::GetWindowPos();
    for (size_t i = 0; i < chips.size(); ++i)
        note_rect("hotkey_chip_" + std::to_string(i), origin.x + chips[i].min.x, origin.y + chips[i].min.y,
                  origin.x + chips[i].max.x, origin.y + chips[i].max.y);
}

}  // namespace zarvik::ui
