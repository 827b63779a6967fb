#pragma once
// The bar's small pieces, which the windows beside it draw too: a row of
// items 8 points apart, icon glyphs and labels in 20-point boxes, chips,
// key caps, and the hotkey hint (modifier, "+", key cap).

#include <cstdint>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "widgets/look_and_feel.h"

struct ImDrawList;
struct ImFont;
struct ImVec2;

namespace zarvik::ui {

class FontBook;

inline constexpr float kChipGap = 8.0f;   // between the items of a row
inline constexpr float kChipBox = 20.0f;  // a chip's and an icon's box
inline constexpr float kKeyCapTextSize = 12.0f;

// What the pieces are drawn with.
struct ChipLook {
    FontBook* fonts = nullptr;       // null: the toolkit's own font
    UiColor text;                    // text and glyphs
    config::ConfigColor background;  // the window colour the chips sit on
    float opacity = 1.0f;
};

// A horizontal row: items 8 points apart, plus any extra space asked for
// in between (negative pulls items closer).
class Row {
public:
    void space(float points) { extra_ += points; }
    // Call before each item.
    void item();

private:
    float extra_ = 0.0f;
    bool started_ = false;
};

// `text` in `font` at `size`, centred in the box from `min` to `max`.
void text_centred(ImDrawList* draw_list, ImFont* font, float size, ImVec2 min, ImVec2 max, uint32_t colour,
                  const std::string& text);

// A glyph of the icon font at `size`, centred in a box of its own.
void icon(const ChipLook& look, char32_t glyph, float size, float box);

// A text label centred in a 20-point high slot, moved `shift` points right.
void label(const ChipLook& look, const char* text, float shift);

// A rounded chip `width` x `height` at the cursor; a button when
// `clickable`. Returns its corners in `min`/`max`; true when clicked.
bool chip(const ChipLook& look, std::string_view id, bool clickable, float width, ImVec2& min, ImVec2& max,
          float height = kChipBox);

// A key cap with `text`, 20 x 20 (or `height` high) or wider when the text
// needs it; true when clicked (only when `clickable`).
bool key_cap(const ChipLook& look, std::string_view id, std::string_view text, bool clickable,
             float height = kChipBox);
// The width of that key cap in points.
float key_cap_width(ImFont* font, std::string_view text);
// The modifier of every hotkey: the Command glyph at `glyph_size` in a
// `height` x `height` box on macOS, a "Ctrl" key cap `height` high on Linux.
void modifier_sign(const ChipLook& look, float glyph_size, float height = kChipBox);
// The modifier, "+", and a key cap with `key_text` (a hotkey's display text).
void hotkey_hint(const ChipLook& look, std::string_view key_text, float extra_after_glyph = 0.0f);

}  // namespace zarvik::ui
