/*
 * Turns configured colours and opacity into fills and borders, and adjusts the style's fills until
 * text on them is readable. Configured colours are premultiplied on entry; the helpers that change
 * alpha or brightness undo that, work on bytes and premultiply again, and to_imgui undoes it for
 * drawing. For readability, push_readable_fills sends the current style's visible fills through
 * readable_fill_over, which mixes each with the panel, lets readable_fill move the mix, and solves
 * back for the fill. Both functions that push style colours return a count the caller must pop.
 */
#include "widgets/look_and_feel.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "support/text.h"

namespace zarvik::ui {

namespace {
// The sRGB transfer curve for values from 0 to 1, with its straight segment near black. Light adds
// and scales correctly only in linear values.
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
// The weights add up to 1, so black gives 0 and white gives 1.
float luminance(Unmultiplied c) {
    return 0.2126f * srgb_to_linear(c.r / 255.0f) + 0.7152f * srgb_to_linear(c.g / 255.0f) +
           0.0722f * srgb_to_linear(c.b / 255.0f);
}
float clamp_factor(float f) {
    // Clamping would let NaN through, as its comparisons are all false, and rounding NaN to an
    // integer has no defined value.
    if (std::isnan(f)) return 0.0f;
    return std::clamp(f, 0.0f, 1.0f);
}
}  // namespace

UiColor premultiply(Unmultiplied c) {
    if (c.a == 255) return {c.r, c.g, c.b, 255};
    if (c.a == 0) return {0, 0, 0, 0};
    const float alpha = c.a / 255.0f;
    auto channel = [&](uint8_t v) {
        // Alpha is applied in linear light: white at alpha 128 becomes 188 per channel, not 128.
        return to_byte(linear_to_srgb(srgb_to_linear(v / 255.0f) * alpha));
    };
    return {channel(c.r), channel(c.g), channel(c.b), c.a};
}

Unmultiplied unmultiply(UiColor c) {
    if (c.a == 255) return {c.r, c.g, c.b, 255};
    // At alpha 0 the colour was already lost in premultiply, and dividing by alpha would fail.
    if (c.a == 0) return {0, 0, 0, 0};
    const float alpha = c.a / 255.0f;
    auto channel = [&](uint8_t v) {
        // Capped at 1 because a channel may hold more than its alpha allows, for example after
        // rounding.
        return to_byte(linear_to_srgb(std::min(srgb_to_linear(v / 255.0f) / alpha, 1.0f)));
    };
    return {channel(c.r), channel(c.g), channel(c.b), c.a};
}

UiColor to_ui_color(const config::ConfigColor& color) {
    return premultiply({color.r, color.g, color.b, color.a});
}

// Goes through straight alpha so that only the opacity changes, up to rounding. Factors outside 0
// to 1 are clamped, so this can never make a colour more opaque.
UiColor with_alpha_factor(UiColor color, float factor) {
    Unmultiplied u = unmultiply(color);
    u.a = round_cap(u.a * clamp_factor(factor));
    return premultiply(u);
}

UiColor scale_rgb(UiColor color, float factor) {
    Unmultiplied u = unmultiply(color);
    // Scales the sRGB bytes directly, not linear light, and leaves alpha alone; it can only
    // darken.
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
    return scale_rgb(panel_fill(background, opacity), 0.6f);
}
UiColor card_border(const config::ConfigColor& background, float opacity) {
    return scale_rgb(panel_fill(background, opacity), 0.7f);
}
UiColor chip_fill(const config::ConfigColor& background, bool emphasised, float opacity) {
    // Both factors apply in turn, with rounding between: alpha 255 at opacity 0.5 gives 128, then
    // 102 normally or 122 when emphasised.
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
    ImGuiStyle style;
    if (is_light(config)) ImGui::StyleColorsLight(&style);
    else ImGui::StyleColorsDark(&style);
    return style;
}

void apply_theme(gui::Frame& frame, const config::AppConfig& config) {
    frame.set_style(theme_style(config));
}

int apply_text_color(const config::ConfigColor& text_color) {
    const Unmultiplied u = unmultiply(to_ui_color(text_color));
    const ImVec4 c(u.r / 255.0f, u.g / 255.0f, u.b / 255.0f, u.a / 255.0f);
    // Dear ImGui keeps one text colour for all widget states; disabled
    // widgets draw it through their own alpha.
    static constexpr std::array kSlots = {ImGuiCol_Text, ImGuiCol_TextDisabled};
    for (ImGuiCol slot : kSlots) ImGui::PushStyleColor(slot, c);
    return static_cast<int>(kSlots.size());
}

float contrast_ratio(Unmultiplied a, Unmultiplied b) {
    const float la = luminance(a), lb = luminance(b);
    // The 0.05 keeps black from dividing by zero and sets the top of the range: white on black is
    // 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

Unmultiplied readable_fill(Unmultiplied fill, Unmultiplied text, float ratio) {
    if (contrast_ratio(fill, text) >= ratio) return fill;
    const float lt = luminance(text), lf = luminance(fill);
    // Towards black or towards white, whichever can give the text more contrast.
    const bool darker = (lt + 0.05f) / 0.05f >= 1.05f / (lt + 0.05f);
    // The meaning of amount depends on the direction. Darkening, it is a factor, where 1 keeps the
    // colour and 0 gives black; lightening, it is the share of the way to white, where 0 keeps it.
    auto move = [&](uint8_t v, float amount) {
        const float linear = srgb_to_linear(v / 255.0f);
        return to_byte(linear_to_srgb(darker ? linear * amount : linear + (1.0f - linear) * amount));
    };
    float amount = 0.0f;
    if (darker) {
        // Luminance scales with linear red, green and blue.
        const float target = std::max((lt + 0.05f) / ratio - 0.05f, 0.0f);
        // White text at ratio 4.5 allows a luminance of 1.05 / 4.5 - 0.05 = 0.183, so a fill at
        // 0.5 is scaled by 0.367.
        amount = lf > 0.0f ? std::clamp(target / lf, 0.0f, 1.0f) : 0.0f;
    } else {
        // Black text at ratio 4.5 needs a luminance of 4.5 * 0.05 - 0.05 = 0.175; a fill at 0.1
        // goes 0.083 of the way to white.
        const float target = std::min(ratio * (lt + 0.05f) - 0.05f, 1.0f);
        amount = lf < 1.0f ? std::clamp((target - lf) / (1.0f - lf), 0.0f, 1.0f) : 0.0f;
    }
    Unmultiplied out{move(fill.r, amount), move(fill.g, amount), move(fill.b, amount), fill.a};
    // Rounding to bytes may land a hair short: one more step of the same way.
    for (int i = 0; i < 8 && contrast_ratio(out, text) < ratio; ++i) {
        // At most eight steps, so a ratio that even black or white cannot give still ends with the
        // nearest result.
        amount = darker ? amount * 0.97f : std::min(amount + 0.02f, 1.0f);
        out = {move(fill.r, amount), move(fill.g, amount), move(fill.b, amount), fill.a};
    }
    return out;
}

Unmultiplied readable_fill_over(Unmultiplied fill, Unmultiplied panel, Unmultiplied text, float ratio) {
    // Dear ImGui blends straight alpha in sRGB: what the eye sees is the mix.
    const float a = fill.a / 255.0f;
    auto mix = [a](uint8_t f, uint8_t p) { return to_byte((a * f + (1.0f - a) * p) / 255.0f); };
    const Unmultiplied seen{mix(fill.r, panel.r), mix(fill.g, panel.g), mix(fill.b, panel.b), 255};
    const Unmultiplied wanted = readable_fill(seen, text, ratio);
    // An invisible fill is returned as it is, which also keeps the division by alpha below valid.
    if (wanted == seen || a <= 0.0f) return fill;
    // The fill that gives that mix at its own alpha, if there is one.
    bool reachable = true;
    auto unmix = [&](uint8_t w, uint8_t p) {
        // Solves the mix for the fill. At alpha 0.5 over a panel value of 200, a wanted 60 needs
        // (60 - 100) / 0.5 = -80, which no byte can hold, so the fill turns opaque. One such
        // channel is enough.
        const float v = (w - (1.0f - a) * p) / a;
        if (v < -0.5f || v > 255.5f) reachable = false;
        return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    };
    const Unmultiplied same_alpha{unmix(wanted.r, panel.r), unmix(wanted.g, panel.g), unmix(wanted.b, panel.b),
                                  fill.a};
    if (reachable) return same_alpha;
    return wanted;  // opaque
}

int push_readable_fills(const config::ConfigColor& text_color, UiColor panel) {
    static constexpr std::array kFills = {
        ImGuiCol_WindowBg,      ImGuiCol_PopupBg,       ImGuiCol_FrameBg,       ImGuiCol_FrameBgHovered,
        ImGuiCol_FrameBgActive, ImGuiCol_TitleBg,       ImGuiCol_TitleBgActive, ImGuiCol_Button,
        ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive,  ImGuiCol_Header,        ImGuiCol_HeaderHovered,
        ImGuiCol_HeaderActive,  ImGuiCol_TextSelectedBg};
    const Unmultiplied text = unmultiply(to_ui_color(text_color));
    Unmultiplied under = unmultiply(panel);
    // The panel counts as the opaque backdrop, whatever its own alpha.
    under.a = 255;
    int pushed = 0;
    for (ImGuiCol slot : kFills) {
        // Reads the style in force now, so the theme has to be set before this call.
        const ImVec4 c = ImGui::GetStyleColorVec4(slot);
        if (c.w <= 0.0f) continue;
        const Unmultiplied fill{to_byte(c.x), to_byte(c.y), to_byte(c.z), to_byte(c.w)};
        const Unmultiplied readable = readable_fill_over(fill, under, text, kReadableContrast);
        // Unchanged fills are not pushed, so the count varies with the colours and must not be
        // assumed.
        if (readable == fill) continue;
        ImGui::PushStyleColor(slot, ImVec4(readable.r / 255.0f, readable.g / 255.0f, readable.b / 255.0f,
                                           readable.a / 255.0f));
        ++pushed;
    }
    return pushed;
}

}  // namespace zarvik::ui
