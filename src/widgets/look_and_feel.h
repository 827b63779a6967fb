#pragma once
// The look every window shares: the dark and light styles and the colour
// rules that turn the configured colours and opacity into fills, borders
// and text colours.

#include <cstdint>

#include "config/app_config.h"
#include "gui/gui.h"

struct ImGuiStyle;

namespace zarvik::ui {

// A colour as the GUI computes with it: sRGB, alpha premultiplied
// (gamma-correct), 8 bits per channel.
struct UiColor {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const UiColor&, const UiColor&) = default;
};

// Straight-alpha sRGBA (what the config stores and Dear ImGui draws with).
struct Unmultiplied {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Unmultiplied&, const Unmultiplied&) = default;
};

UiColor premultiply(Unmultiplied c);
Unmultiplied unmultiply(UiColor c);

UiColor to_ui_color(const config::ConfigColor& color);
UiColor with_alpha_factor(UiColor color, float factor);
UiColor scale_rgb(UiColor color, float factor);
UiColor panel_fill(const config::ConfigColor& background, float opacity);
UiColor panel_border(const config::ConfigColor& background, float opacity);
UiColor card_border(const config::ConfigColor& background, float opacity);
UiColor chip_fill(const config::ConfigColor& background, bool emphasised, float opacity);

// Packed colour for Dear ImGui's draw calls (ImU32, straight alpha).
uint32_t to_imgui(UiColor color);

// The standard dark look, or the light one when `theme` is "light" in any case.
ImGuiStyle theme_style(const config::AppConfig& config);
bool is_light(const config::AppConfig& config);
// Hands the look `theme` selects to every window (each frame).
void apply_theme(gui::Frame& frame, const config::AppConfig& config);

// Text colour override for a drawing region: pushes the text colours of
// every widget state to `text_color`. Pop with the returned count
// (ImGui::PopStyleColor(n)).
int apply_text_color(const config::ConfigColor& text_color);

// Text readability for a drawing region: the look's fills that text is
// drawn on (fields, buttons, list rows, popups, windows), seen over `panel`,
// get red, green and blue moved darker or lighter until `text_color` has a
// contrast of at least kReadableContrast on them; fills that already have
// it stay as they are. Pop with the returned count.
inline constexpr float kReadableContrast = 4.5f;
int push_readable_fills(const config::ConfigColor& text_color, UiColor panel);
// The contrast ratio of two opaque sRGB colours (1 to 21), alpha ignored.
float contrast_ratio(Unmultiplied a, Unmultiplied b);
// `fill` with red, green and blue moved just far enough that `text` reaches
// `ratio` on it (as far as black or white allow); alpha unchanged.
Unmultiplied readable_fill(Unmultiplied fill, Unmultiplied text, float ratio);
// The same for a fill with alpha drawn over the opaque `panel`: keeps the
// alpha when some colour at that alpha gives the contrast, else opaque.
Unmultiplied readable_fill_over(Unmultiplied fill, Unmultiplied panel, Unmultiplied text, float ratio);

}  // namespace zarvik::ui
