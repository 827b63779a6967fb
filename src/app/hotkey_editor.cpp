#include "app/hotkey_editor.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ostream>

#include "app/control_bar.h"
#include "app/hotkey_registration.h"
#include "gui/gui.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/look_and_feel.h"
#include "ui/window_widgets.h"

namespace zarvik::app {

namespace {

using ui::packed;

constexpr float kCellGap = 4.0f;
constexpr float kModifierSize = 12.0f;
constexpr ui::Unmultiplied kArmedBorder{86, 168, 255, 255};

struct RowSpec {
    std::string_view label;
    HotkeyAction action;
    std::string_view feature;  // empty: always enabled
};

constexpr std::array<RowSpec, kHotkeyActionCount> kRows{{
    {"Screenshot", HotkeyAction::Screenshot, config::kFeatureScreenshot},
    {"Voice hold", HotkeyAction::Voice, config::kFeatureVoice},
    {"Close response", HotkeyAction::CloseResponse, {}},
    {"Show/Hide", HotkeyAction::ShowHide, {}},
    {"Quit app", HotkeyAction::Quit, {}},
}};

bool action_allowed(const AppState& s, HotkeyAction action) {
    if (action == HotkeyAction::Screenshot) return s.has_feature(config::kFeatureScreenshot);
    if (action == HotkeyAction::Voice) return s.has_feature(config::kFeatureVoice);
    return true;
}

// Colours drawn by hand follow a disabled region's fading like widgets do.
ui::UiColor styled(ui::UiColor c) { return ui::with_alpha_factor(c, ImGui::GetStyle().Alpha); }

// `text` in `font` centred in a box of `box` at the cursor; the box is laid out.
void centred_text(ImFont* font, float size, ImVec2 box, const std::string& text) {
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(box);
    ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
    ImVec2 at{std::floor(min.x + (box.x - extent.x) * 0.5f), std::floor(min.y + (box.y - extent.y) * 0.5f)};
    ImGui::GetWindowDrawList()->AddText(font, size, at, ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
}

// The key chip: click to arm. Returns true when clicked.
bool key_chip(AppState& s, const HotkeyGridRow& row) {
    const config::AppConfig& c = s.config;
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, row.chip_text.c_str());
    ImVec2 box{std::ceil(extent.x) + 6.0f, std::ceil(extent.y) + 4.0f};
    ImVec2 min = ImGui::GetCursorScreenPos();
    std::string id = "chip_" + std::string(hotkey_action_info(row.action).name);
    bool clicked = ImGui::InvisibleButton(id.c_str(), box);
    bool hovered = ImGui::IsItemHovered();
    ImVec2 max{min.x + box.x, min.y + box.y};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, packed(styled(ui::chip_fill(c.background, hovered, c.opacity))), 4.0f);
    if (row.armed) {
        dl->AddRect(min, max, packed(styled(ui::premultiply(kArmedBorder))), 4.0f, 0, 1.4f);
    } else {
        dl->AddRect(min, max, packed(styled(ui::card_border(c.background, c.opacity))), 4.0f, 0, 1.0f);
    }
    ImVec2 at{std::floor(min.x + (box.x - extent.x) * 0.5f), std::floor(min.y + (box.y - extent.y) * 0.5f)};
    dl->AddText(font, size, at, ImGui::GetColorU32(ImGuiCol_Text), row.chip_text.c_str());
    return clicked;
}

}  // namespace

std::array<HotkeyGridRow, kHotkeyActionCount> hotkey_grid_model(const AppState& s) {
    std::array<HotkeyGridRow, kHotkeyActionCount> rows{};
    for (size_t i = 0; i < kRows.size(); ++i) {
        const RowSpec& spec = kRows[i];
        rows[i] = HotkeyGridRow{spec.label, spec.action, action_allowed(s, spec.action),
                                hotkey_display_text(hotkey_text(s.config.hotkeys, spec.action)),
                                s.editing_slot == size_t(spec.action)};
    }
    return rows;
}

std::optional<std::string> captured_key_text(gui::Key key) {
    using gui::Key;
    if (key == Key::Escape) return "ESC";
    if (key >= Key::A && key <= Key::Z) return std::string(1, char('A' + (int(key) - int(Key::A))));
    if (key >= Key::Num0 && key <= Key::Num9) return std::string(1, char('0' + (int(key) - int(Key::Num0))));
    if (key >= Key::F1 && key <= Key::F35) return "F" + std::to_string(1 + int(key) - int(Key::F1));
    return std::nullopt;
}

std::array<gui::Rect, kHotkeyActionCount> hotkey_grid_rows(AppState& s) {
    const auto rows = hotkey_grid_model(s);
    std::array<gui::Rect, kHotkeyActionCount> chips{};
    // Rows are as high as the key chip; the modifier's key cap matches it,
    // so that the five rows fit the card.
    const float chip_height = ImGui::GetFontSize() + 4.0f;
    const float row_height = chip_height;
    const ImVec2 origin = ImGui::GetWindowPos();
    for (size_t i = 0; i < rows.size(); ++i) {
        const HotkeyGridRow& row = rows[i];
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
        modifier_sign(s, kModifierSize, chip_height);
        ImGui::SameLine();
        ImGui::SetCursorPosY(top);
        centred_text(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(ImGui::CalcTextSize("+").x, row_height), "+");
        ImGui::SameLine();
        ImGui::SetCursorPosY(top + std::floor((row_height - chip_height) * 0.5f));
        ImGui::PushID(int(i));
        if (key_chip(s, row) && row.enabled) s.editing_slot = size_t(row.action);
        ImGui::PopID();
        ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        chips[i] = gui::Rect{{min.x - origin.x, min.y - origin.y}, {max.x - origin.x, max.y - origin.y}};
        ImGui::PopStyleVar();
        ImGui::EndDisabled();
    }
    return chips;
}

void capture_hotkey_key(AppState& s, gui::Frame& frame) {
    if (s.editing_slot >= kHotkeyActionCount) return;
    const auto action = static_cast<HotkeyAction>(s.editing_slot);
    if (!action_allowed(s, action)) {
        s.editing_slot = kNoHotkeyAction;
        return;
    }
    std::optional<std::string> text;
    for (const gui::KeyEvent& key : frame.input().keys) {
        if (!key.down) continue;
        if ((text = captured_key_text(key.key))) break;
    }
    if (!text) return;

    s.log() << "Update hotkey " << hotkey_action_info(action).name << " -> " << *text << '\n' << std::flush;
    hotkey_text(s.config.hotkeys, action) = *text;
    rebind_hotkeys(s.hotkeys, s.config, s.account.features,
                   [&s](const config::AppConfig&) { s.save_configuration(); }, s.log());
    s.request_settings_sync();
    s.editing_slot = kNoHotkeyAction;
}

void install_hotkey_editor(AppState& state) { state.hooks.capture_hotkey_key = capture_hotkey_key; }

}  // namespace zarvik::app
