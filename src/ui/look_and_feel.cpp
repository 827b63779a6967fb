/*
 * Derives the windows' colours and style from the config. Configured colours are premultiplied
 * into UiColor; changes of opacity or brightness unmultiply, adjust and premultiply again, so one
 * does not distort the other. to_imgui converts back to straight alpha at the end.
 */
#include "ui/look_and_feel.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "support/text.h"

namespace zarvik::ui {

namespace {
float srgb_to_linear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}
float linear_to_srgb(float v) {
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}
uint8_t to_byte(float unit) {
    return static_cast<uint8_t>(std::clamp(std::lround(unit * 255.0f), 0L, 255L));
}
// Takes a value already on the 0 to 255 scale, unlike to_byte, which takes 0 to 1.
uint8_t round_cap(float v) {
    return static_cast<uint8_t>(std::min(std::lround(std::max(v, 0.0f)), 255L));
}
float clamp_factor(float f) {
    // std::clamp would hand NaN back unchanged, so it is turned into 0 first.
    if (std::isnan(f)) return 0.0f;
    return std::clamp(f, 0.0f, 1.0f);
}
}  // namespace

// Alpha is applied in linear light: white at alpha 128 gives channels of 188, not 128. Alpha 0
// drops the colour altogether, and unmultiply cannot bring it back.
UiColor premultiply(Unmultiplied c) {
    if (c.a == 255) return {c.r, c.g, c.b, 255};
    if (c.a == 0) return {0, 0, 0, 0};
    const float alpha = c.a / 255.0f;
    auto channel = [&](uint8_t v) {
        return to_byte(linear_to_srgb(srgb_to_linear(v / 255.0f) * alpha));
    };
    return {channel(c.r), channel(c.g), channel(c.b), c.a};
}

Unmultiplied unmultiply(UiColor c) {
    if (c.a == 255) return {c.r, c.g, c.b, 255};
    if (c.a == 0) return {0, 0, 0, 0};
    const float alpha = c.a / 255.0f;
    auto channel = [&](uint8_t v) {
        // Rounding to 8 bits can push the quotient past 1: 188 at alpha 128 gives about 1.002,
        // which is capped and returns as 255.
        return to_byte(linear_to_srgb(std::min(srgb_to_linear(v / 255.0f) / alpha, 1.0f)));
    };
    return {channel(c.r), channel(c.g), channel(c.b), c.a};
}

UiColor to_ui_color(const config::ConfigColor& color) {
    return premultiply({color.r, color.g, color.b, color.a});
}

UiColor with_alpha_factor(UiColor color, float factor) {
    Unmultiplied u = unmultiply(color);
    u.a = round_cap(u.a * clamp_factor(factor));
    return premultiply(u);
}

UiColor scale_rgb(UiColor color, float factor) {
    Unmultiplied u = unmultiply(color);
    const float f = clamp_factor(factor);
    u.r = round_cap(u.r * f);
    u.g = round_cap(u.g * f);
    u.b = round_cap(u.b * f);
    return premultiply(u);
}

UiColor panel_fill(const config::ConfigColor& background, float opacity) {
    return with_alpha_factor(to_ui_color(background), opacity);
}
UiColor panel_border(const config::ConfigColor& background, float opacity) {
    // Scales the colour after opacity is applied and leaves alpha alone, so the border is as
    // transparent as the fill. An opaque channel of 100 becomes 60.
    return scale_rgb(panel_fill(background, opacity), 0.6f);
}
UiColor card_border(const config::ConfigColor& background, float opacity) {
    return scale_rgb(panel_fill(background, opacity), 0.7f);
}
UiColor chip_fill(const config::ConfigColor& background, bool emphasised, float opacity) {
    // The factors multiply, with rounding after each: alpha 255 at opacity 0.5 is 128, and a plain
    // chip then gets 102.
    return with_alpha_factor(panel_fill(background, opacity), emphasised ? 0.95f : 0.8f);
}

uint32_t to_imgui(UiColor color) {
    Unmultiplied u = unmultiply(color);
    return IM_COL32(u.r, u.g, u.b, u.a);
}

bool is_light(const config::AppConfig& config) {
    return support::equals_ignore_ascii_case(config.theme, "light");
}

ImGuiStyle theme_style(const config::AppConfig& config) {
    // A local style is filled through the pointer, so the current context's style is untouched
    // until the frame is given this one.
    ImGuiStyle style;
    if (is_light(config)) ImGui::StyleColorsLight(&style);
    else ImGui::StyleColorsDark(&style);
    return style;
}

void apply_theme(gui::Frame& frame, const config::AppConfig& config) {
    frame.set_style(theme_style(config));
}

int apply_text_color(const config::ConfigColor& text_color) {
    // The round trip gives text the same 8-bit rounding as colours that pass through to_imgui.
    const Unmultiplied u = unmultiply(to_ui_color(text_color));
    const ImVec4 c(u.r / 255.0f, u.g / 255.0f, u.b / 255.0f, u.a / 255.0f);
    // Dear ImGui keeps one text colour for all widget states; disabled
    // widgets draw it through their own alpha.
    static constexpr std::array kSlots = {ImGuiCol_Text, ImGuiCol_TextDisabled};
    for (ImGuiCol slot : kSlots) ImGui::PushStyleColor(slot, c);
    return static_cast<int>(kSlots.size());
}

}  // namespace zarvik::ui
