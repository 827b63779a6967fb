#include "ui/hotkey_grid.h"

#include "app/hotkey_editor.h"

namespace zarvik::ui {

void hotkey_grid_rows(app::AppState& s, float) { (void)app::hotkey_grid_rows(s); }

}  // namespace zarvik::ui
