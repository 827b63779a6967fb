#include "windows/hotkey_grid.h"

#include <imgui.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "app/hotkey_editor.h"
#include "widgets/key_cap.h"
#include "widgets/look_and_feel.h"
#include "widgets/window_widgets.h"
#include "windows/chip_look.h"

namespace zarvik::ui {

namespace {

constexpr float kCellGap = 4.0f;
constexpr float kModifierSize = 12.0f;
constexpr Unmultiplied kArmedBorder{86, 168, 255, 255};

// Colours drawn by hand follow a disabled region's fading like widgets do.
UiColor styled(UiColor c) { return with_alpha_factor(c, ImGui::GetStyle().Alpha); }

// `text` in `font` centred in a box of `box` at the cursor; the box is laid out.
void centred_text(ImFont* font, float size, ImVec2 box, const std::string& text) {
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(box);
    ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
    ImVec2 at{std::floor(min.x + (box.x - extent.x) * 0.5f), std::floor(min.y + (box.y - extent.y) * 0.5f)};
    ImGui::GetWindowDrawList()->AddText(font, size, at, ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
}

// A key chip's face: its box at `min` (the last item's place), filled,
// framed and with `text` in the middle.
void chip_face(const config::AppConfig& c, ImVec2 min, ImVec2 box, const std::string& text, bool hovered, bool armed) {
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
    const ImVec2 max{min.x + box.x, min.y + box.y};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, packed(styled(chip_fill(c.background, hovered, c.opacity))), 4.0f);
    if (armed) {
        dl->AddRect(min, max, packed(styled(premultiply(kArmedBorder))), 4.0f, 0, 1.4f);
    } else {
        dl->AddRect(min, max, packed(styled(card_border(c.background, c.opacity))), 4.0f, 0, 1.0f);
    }
    ImVec2 at{std::floor(min.x + (box.x - extent.x) * 0.5f), std::floor(min.y + (box.y - extent.y) * 0.5f)};
    dl->AddText(font, size, at, ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
}

// The width of a chip showing `text`.
float chip_width(const std::string& text) {
    return std::ceil(ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0.0f, text.c_str()).x) + 6.0f;
}

// The key chip: click to arm. Returns true when clicked.
bool key_chip(app::AppState& s, const app::HotkeyGridRow& row) {
    const ImVec2 box{chip_width(row.chip_text), std::ceil(ImGui::GetFontSize()) + 4.0f};
    const ImVec2 min = ImGui::GetCursorScreenPos();
    std::string id = "chip_" + std::string(app::hotkey_action_info(row.action).name);
    bool clicked = ImGui::InvisibleButton(id.c_str(), box);
    chip_face(s.config, min, box, row.chip_text, ImGui::IsItemHovered(), row.armed);
    return clicked;
}

}  // namespace

std::array<gui::Rect, app::kHotkeyActionCount> draw_hotkey_grid(app::AppState& s) {
    const auto rows = app::hotkey_grid_model(s);
    std::array<gui::Rect, app::kHotkeyActionCount> chips{};
    // Rows are as high as the key chip; the modifier's key cap matches it,
    // so that the five rows fit the card.
    const float chip_height = ImGui::GetFontSize() + 4.0f;
    const float row_height = chip_height;
    const ImVec2 origin = ImGui::GetWindowPos();
    for (size_t i = 0; i < rows.size(); ++i) {
        const app::HotkeyGridRow& row = rows[i];
        ImGui::TableNextRow();
        ImGui::BeginDisabled(!row.enabled);
        ImGui::TableNextColumn();
        ImVec2 at = ImGui::GetCursorScreenPos();
        ImVec2 extent = ImGui::CalcTextSize(row.label.data(), row.label.data() + row.label.size());
        ImGui::Dummy(ImVec2(extent.x, row_height));
        ImGui::GetWindowDrawList()->AddText(ImVec2(at.x, std::floor(at.y + (row_height - extent.y) * 0.5f)),
                                            ImGui::GetColorU32(ImGuiCol_Text), row.label.data(),
                                            row.label.data() + row.label.size());
        ImGui::TableNextColumn();
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kCellGap, 0.0f));
        const float top = ImGui::GetCursorPosY();
        modifier_sign(app::chip_look(s), kModifierSize, chip_height);
        ImGui::SameLine();
        ImGui::SetCursorPosY(top);
        centred_text(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(ImGui::CalcTextSize("+").x, row_height), "+");
        ImGui::SameLine();
        ImGui::SetCursorPosY(top + std::floor((row_height - chip_height) * 0.5f));
        ImGui::PushID(int(i));
        if (key_chip(s, row) && row.enabled) {
            if (s.editing_slot != size_t(row.action)) s.hotkey_refusal.reset();
            s.editing_slot = size_t(row.action);
        }
        ImGui::PopID();
        ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        chips[i] = gui::Rect{{min.x - origin.x, min.y - origin.y}, {max.x - origin.x, max.y - origin.y}};
        note_rect("hotkey_chip_" + std::to_string(i), min.x, min.y, max.x, max.y);
        ImGui::PopStyleVar();
        ImGui::EndDisabled();
    }
    return chips;
}

void draw_desktop_shortcuts(app::AppState& s, const platform::DesktopShortcuts& desktop) {
    const auto rows = app::desktop_shortcut_rows(s, desktop);
    // A little lower than the editor's rows, to leave room for the line below.
    const float row_height = ImGui::GetFontSize() + 1.0f;
    for (size_t i = 0; i < rows.size(); ++i) {
        const app::DesktopShortcutRow& row = rows[i];
        ImGui::TableNextRow();
        ImGui::BeginDisabled(!row.enabled);
        ImGui::TableNextColumn();
        centred_text(ImGui::GetFont(), ImGui::GetFontSize(),
                     ImVec2(ImGui::CalcTextSize(row.label.data(), row.label.data() + row.label.size()).x, row_height),
                     std::string(row.label));
        ImGui::TableNextColumn();
        // The desktop's key, in a chip like the editor's but not clickable.
        const ImVec2 box{chip_width(row.key_text), row_height};
        const ImVec2 min = ImGui::GetCursorScreenPos();
        ImGui::Dummy(box);
        chip_face(s.config, min, box, row.key_text, false, false);
        note_rect("desktop_key_" + std::to_string(i), min.x, min.y, min.x + box.x, min.y + box.y);
        ImGui::EndDisabled();
    }
}

}  // namespace zarvik::ui
