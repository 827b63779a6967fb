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

}  // namespace zarvik::ui
