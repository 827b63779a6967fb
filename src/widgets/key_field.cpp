/*
 * Draws the key text field for one frame, edits the caller's string in place and reports Enter and
 * loss of focus.
 */
#include "widgets/key_field.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "support/utf8.h"
#include "widgets/window_widgets.h"

namespace zarvik::ui {

KeyFieldResult key_field(FontBook* fonts, std::string& key_input, bool show_key, const char* id, const char* hint,
                         float width) {
    KeyFieldResult out;
    ImGuiIO& io = ImGui::GetIO();
    // Reads the keyboard, not the field, so focus plays no part; false ignores key repeat.
    out.enter = ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Enter], false) ||
                ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_KeyPadEnter], false);
    ImGuiInputTextFlags flags = show_key ? ImGuiInputTextFlags_None : ImGuiInputTextFlags_Password;
    ImGui::PushFont(font_at(fonts, body_text_size()));
    ImGui::SetNextItemWidth(width);
    if (ImGui::InputTextWithHint(id, hint, &key_input, flags)) key_input.resize(support::utf8_prefix(key_input, kMaxKeyInput));
    ImGui::PopFont();
    note_item("key_field");
    // Asks about the last item submitted, so no other widget may come between it and the field.
    out.lost_focus = ImGui::IsItemDeactivated();
    return out;
}

}  // namespace zarvik::ui
