/*
 * Lays out and paints small row pieces at Dear ImGui's cursor. A piece reads the cursor, reserves
 * its box with an ImGui item, then paints over that box through the window's draw list, which
 * takes no layout space itself. Row::item() has to run before each piece, because it decides where
 * the cursor stands; hotkey_hint shows the pattern.
 */
#include "widgets/key_cap.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/platform_texts.h"
#include "widgets/icons.h"
#include "widgets/window_widgets.h"

namespace zarvik::ui {

namespace {

// Room left and right of a key cap's text when it is wider than the cap.
constexpr float kKeyCapPadding = 3.0f;

}  // namespace

void Row::item() {
    if (started_) {
        // Clamped at zero because SameLine takes a negative spacing as a request for the style's
        // default gap.
        ImGui::SameLine(0.0f, std::max(kChipGap + extra_, 0.0f));
    } else if (extra_ > 0.0f) {
        // The first item has no neighbour to keep away from, so extra space becomes an empty box
        // before it; a negative extra is dropped.
        ImGui::Dummy(ImVec2(extra_, kChipBox));
        ImGui::SameLine(0.0f, 0.0f);
    }
    started_ = true;
    extra_ = 0.0f;
}

void text_centred(ImDrawList* dl, ImFont* font, float size, ImVec2 min, ImVec2 max, uint32_t colour,
                  const std::string& text) {
    ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
    // Text larger than the box gets a negative offset and sticks out equally on both sides.
    // Flooring puts the text on whole coordinates: 13 wide in a 20 box at x 10 starts at 13, not
    // 13.5.
    ImVec2 pos{std::floor(min.x + (max.x - min.x - extent.x) * 0.5f),
               std::floor(min.y + (max.y - min.y - extent.y) * 0.5f)};
    dl->AddText(font, size, pos, colour, text.c_str());
}

void icon(const ChipLook& look, char32_t glyph, float size, float box) {
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(box, box));
    ImVec2 max{min.x + box, min.y + box};
    std::string text = icon_text(glyph);
    text_centred(ImGui::GetWindowDrawList(), font_at(look.fonts, size), size, min, max, packed(look.text), text);
}

// The shift moves only the painted text; the reserved slot stays put, so the items after it do not
// move.
void label(const ChipLook& look, const char* text, float shift) {
    ImVec2 slot = ImGui::GetCursorScreenPos();
    ImVec2 extent = ImGui::CalcTextSize(text);
    ImGui::Dummy(ImVec2(extent.x, kChipBox));
    float y = std::floor(slot.y + (kChipBox - extent.y) * 0.5f);
    ImGui::GetWindowDrawList()->AddText(ImVec2(slot.x + shift, y), packed(look.text), text);
}

bool chip(const ChipLook& look, std::string_view id, bool clickable, float width, ImVec2& min, ImVec2& max,
          float height) {
    min = ImGui::GetCursorScreenPos();
    max = ImVec2(min.x + width, min.y + height);
    bool clicked = false;
    bool hovered = false;
    // A string_view need not end in a null character, which InvisibleButton relies on. The id is
    // used only for a clickable chip, so the others may pass an empty one.
    std::string sid(id);
    if (clickable) {
        clicked = ImGui::InvisibleButton(sid.c_str(), ImVec2(width, height));
        hovered = ImGui::IsItemHovered();
    } else {
        ImGui::Dummy(ImVec2(width, height));
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Painted after the button, since the hover state picks the fill.
    dl->AddRectFilled(min, max, packed(chip_fill(look.background, hovered, look.opacity)), 4.0f);
    dl->AddRect(min, max, packed(card_border(look.background, look.opacity)), 4.0f, 0, 1.0f);
    return clicked;
}

float key_cap_width(ImFont* font, std::string_view text) {
    const ImVec2 extent = font->CalcTextSizeA(kKeyCapTextSize, FLT_MAX, 0.0f, text.data(),
                                              text.data() + text.size());
    // Text 13 wide needs 19 and gets the minimum of 20; text 20.4 wide needs 26.4 and gets 27.
    return std::max(kChipBox, std::ceil(extent.x + 2.0f * kKeyCapPadding));
}

bool key_cap(const ChipLook& look, std::string_view id, std::string_view text, bool clickable, float height) {
    ImFont* font = font_at(look.fonts, kKeyCapTextSize);
    ImVec2 min, max;
    bool clicked = chip(look, id, clickable, key_cap_width(font, text), min, max, height);
    text_centred(ImGui::GetWindowDrawList(), font, kKeyCapTextSize, min, max, packed(look.text),
                 std::string(text));
    return clicked;
}

void modifier_sign(const ChipLook& look, float glyph_size, float height) {
    const std::string_view cap = platform::modifier_key_cap();
    if (cap.empty()) {
        // The height also serves as the box's width here; the key cap below ignores glyph_size.
        icon(look, kIconCommand, glyph_size, height);
    } else {
        key_cap(look, "", cap, false, height);
    }
}

void hotkey_hint(const ChipLook& look, std::string_view key_text, float extra_after_glyph) {
    Row row;
    row.item();
    modifier_sign(look, 16.0f);
    // Without extra space the gap before the "+" is 8 - 3 = 5 points, and the one after it 8 - 1 =
    // 7.
    row.space(-3.0f + extra_after_glyph);
    row.item();
    label(look, "+", 0.0f);
    row.space(-1.0f);
    row.item();
    key_cap(look, "", key_text, false);
}

}  // namespace zarvik::ui
