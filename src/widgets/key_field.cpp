#include "widgets/key_field.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "widgets/window_widgets.h"

namespace zarvik::ui {

namespace {
// Cuts at a character boundary.
void limit_utf8(std::string& text, size_t max) {
    if (text.size() <= max) return;
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
}
}  // namespace

KeyFieldResult key_field(FontBook* fonts, std::string& key_input, bool show_key, const char* id, const char* hint,
                         float width) {
    KeyFieldResult out;
    ImGuiIO& io = ImGui::GetIO();
    out.enter = ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Enter], false) ||
                ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_KeyPadEnter], false);
    ImGuiInputTextFlags flags = show_key ? ImGuiInputTextFlags_None : ImGuiInputTextFlags_Password;
    ImGui::PushFont(font_at(fonts, body_text_size()));
    ImGui::SetNextItemWidth(width);
    if (ImGui::InputTextWithHint(id, hint, &key_input, flags)) limit_utf8(key_input, kMaxKeyInput);
    ImGui::PopFont();
    note_item("key_field");
    out.lost_focus = ImGui::IsItemDeactivated();
    return out;
}

}  // namespace zarvik::ui
