/*
 * Opens a transparent ImGui window over the whole display and later closes it, with a count of
 * pushed style variables linking the two steps.
 */
#include "widgets/panel.h"

#include <imgui.h>

namespace zarvik::ui {

Panel::Panel(const char* id, const PanelOptions& options) {
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(options.padding_x, options.padding_y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    style_vars_ = 2;
    if (options.item_spacing_x >= 0.0f) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(options.item_spacing_x, 0.0f));
        ++style_vars_;
    }
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoScrollWithMouse | options.flags);
}

// There is no destructor, so a panel left without this call leaves ImGui's window and style stacks
// unbalanced.
void Panel::end() {
    // Zero means already ended, so a repeated call pops nothing.
    if (style_vars_ == 0) return;
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(style_vars_);
    style_vars_ = 0;
}

}  // namespace zarvik::ui
