#pragma once
// The rows of the settings window's "Hotkeys" card.
//
// This is the hotkey editor's place in the settings window: the card calls
// hotkey_grid_rows inside the two-column table "hotkey_grid" (label, key)
// on every frame it is drawn. The rows are the hotkey editor's
// (app/hotkey_editor.h).

namespace zarvik::app {
class AppState;
}

namespace zarvik::ui {

// Draws the five rows, one per hotkey action in order, each as two table
// cells (ImGui::TableNextRow, then two ImGui::TableNextColumn). `width` is
// the card's content width in points.
void hotkey_grid_rows(app::AppState& state, float width);

}  // namespace zarvik::ui
