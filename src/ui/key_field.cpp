/*
 * Draws the key input over the shared s.key_input, masked unless show_key is set, and reports
 * Enter and loss of focus to the caller.
 */
#include "ui/key_field.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/app_state.h"
#include "ui/window_widgets.h"

namespace zarvik::ui {

namespace {
// Cuts at a character boundary.
void limit_utf8(std::string& text, size_t max) {
    if (text.size() <= max) return;
    // text[cut] is the first byte dropped; while it is a continuation byte, the cut moves back.
    // "aé" with max 2 becomes "a".
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
}
}  // namespace

KeyFieldResult key_field(app::AppState& s, const char* id, const char* hint, float width) {
    KeyFieldResult out;
    ImGuiIO& io = ImGui::GetIO();
    out.enter = ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Enter], false) ||
                ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_KeyPadEnter], false);
    ImGuiInputTextFlags flags = s.show_key ? ImGuiInputTextFlags_None : ImGuiInputTextFlags_Password;
    ImGui::PushFont(font_at(s, body_text_size(s)));
    ImGui::SetNextItemWidth(width);
    if (ImGui::InputTextWithHint(id, hint, &s.key_input, flags)) limit_utf8(s.key_input, kMaxKeyInput);
    ImGui::PopFont();
    note_item("key_field");
    // Asks about the last item submitted, so no other widget may come between.
    out.lost_focus = ImGui::IsItemDeactivated();
    return out;
}

}  // namespace zarvik::ui
