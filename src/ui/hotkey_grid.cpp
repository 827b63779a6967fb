#include "ui/hotkey_grid.h"

#include <imgui.h>

#include "app/app_state.h"
#include "app/hotkey_strings.h"
#include "ui/icons.h"
#include "ui/window_widgets.h"

namespace zarvik::ui {

void hotkey_grid_rows(app::AppState& s, float) {
    for (const app::HotkeyActionInfo& info : app::hotkey_actions()) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        text_at(s, info.label, 12.0f);
        ImGui::TableNextColumn();
        std::string key = icon_text(kIconCommand) + " + " +
                          app::hotkey_display_text(app::hotkey_text(s.config.hotkeys, info.action));
        text_at(s, key, 12.0f);
    }
}

}  // namespace zarvik::ui
