/*
 * Draws the listening window once per frame through a hook in the application state and works out
 * what it shows. The draw step sizes and places the window from the main window's rectangle,
 * measures the running time from the recording's start, then hands both to a child viewport.
 * Inside it, a close request ends the display; otherwise the pending window commands go out before
 * the content is painted. The label, clock, meter and bar height come from small functions that
 * depend only on their arguments, while the microphone levels, colours and fonts are read from the
 * shared state.
 */
#include "windows/voice_indicator.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include "app/window_control.h"
#include "gui/gui.h"
#include "support/utf8.h"
#include "widgets/fonts.h"
#include "widgets/icons.h"
#include "widgets/look_and_feel.h"
#include "widgets/panel.h"
#include "widgets/window_widgets.h"

namespace zarvik::app {

namespace {

using ui::font_at;
using ui::packed;

// Also the number of entries read from mic_level_history, which must hold at least this many. The
// taper in level_bar_height turns negative from bar 17 on, so a larger count needs that slope
// changed too.
constexpr int kBarsPerSide = 12;
constexpr float kLabelSize = 11.5f;
constexpr float kLabelLetterSpacing = 2.6f;
constexpr float kGlyphSize = 20.0f;
constexpr float kTimeSize = 11.0f;

// One of the indicator's fixed colours, its alpha scaled by `opacity`.
ImU32 faded(ui::Unmultiplied c, float opacity) {
    return packed(ui::with_alpha_factor(ui::premultiply(c), opacity));
}

// `text` centred in the box, `spacing` extra points between characters.
void spaced_text(ImDrawList* dl, ImFont* font, float size, ImVec2 min, ImVec2 max, ImU32 colour,
                 const std::string& text, float spacing) {
    // Byte range and measured width of one character, kept so that the drawing pass need not
    // measure again.
    struct Piece { size_t at, length; float width; };
    std::vector<Piece> pieces;
    float width = 0.0f;
    float height = 0.0f;
    for (size_t i = 0; i < text.size();) {
        // The cap keeps a sequence cut off at the end of the text from reading past it. The loop
        // relies on utf8_step returning at least 1.
        size_t n = std::min(support::utf8_step(static_cast<unsigned char>(text[i])), text.size() - i);
        ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data() + i, text.data() + i + n);
        pieces.push_back({i, n, extent.x});
        // Spacing counts only between characters: three of them get two gaps, so the centring is
        // not pulled left by a trailing one.
        width += extent.x + (pieces.size() > 1 ? spacing : 0.0f);
        height = std::max(height, extent.y);
        i += n;
    }
    // The box only supplies a centre. Text wider than it is neither wrapped nor clipped here and
    // overhangs equally on both sides.
    float x = std::floor(min.x + (max.x - min.x - width) * 0.5f);
    float y = std::floor(min.y + (max.y - min.y - height) * 0.5f);
    for (const Piece& p : pieces) {
        dl->AddText(font, size, ImVec2(x, y), colour, text.data() + p.at, text.data() + p.at + p.length);
        x += p.width + spacing;
    }
}

void draw_content(AppState& s, double t, std::optional<double> seconds_recording) {
    const config::AppConfig& c = s.config;
    const float opacity = c.opacity;
    ImGuiIO& io = ImGui::GetIO();
    ui::Panel panel("voice_panel", {.flags = ImGuiWindowFlags_NoInputs});
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 max{min.x + io.DisplaySize.x, min.y + io.DisplaySize.y};
    dl->AddRectFilled(min, max, packed(ui::panel_fill(c.background, opacity)), 5.0f);
    // Inset by half a point so that the one-point line lies wholly inside the window's edge.
    dl->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                packed(ui::panel_border(c.background, opacity)), 5.0f, 0, 1.0f);

    const float cx = (min.x + max.x) * 0.5f;
    const float cy = (min.y + max.y) * 0.5f - 8.0f;
    // Taking the absolute value makes one pulse last pi / 2.6, about 1.2 seconds. The disc's
    // radius swings between 36 and 39, the ring's between 30 and 32.5.
    const float m = float(std::abs(std::sin(2.6 * t)));
    const ImVec2 centre{cx, cy};
    dl->AddCircleFilled(centre, 36.0f + 3.0f * m, faded({255, 102, 43, 28}, opacity), 48);
    dl->AddCircle(centre, 30.0f + 2.5f * m, faded({255, 102, 43, 55}, opacity), 48, 1.8f);
    dl->AddCircleFilled(centre, 22.0f, faded({220, 220, 224, 210}, opacity), 40);
    // The glyph keeps its full colour: it must read on the badge at any opacity.
    spaced_text(dl, font_at(s.fonts, kGlyphSize), kGlyphSize, ImVec2(cx - 17.0f, cy - 17.0f),
                ImVec2(cx + 17.0f, cy + 17.0f), IM_COL32(15, 16, 20, 255), ui::icon_text(ui::kIconMicrophone),
                0.0f);

    const ImU32 bar = faded({255, 102, 43, 255}, opacity);
    for (int side : {-1, 1}) {
        for (int j = 0; j < kBarsPerSide; ++j) {
            // Both sides read the same entry for the same distance, so the rows mirror each other.
            float h = level_bar_height(j, meter_amount(s.mic_level_history[size_t(j)]));
            float x = cx + float(side) * (78.0f + 9.0f * float(j));
            dl->AddRectFilled(ImVec2(x - 1.5f, cy - h * 0.5f), ImVec2(x + 1.5f, cy + h * 0.5f), bar, 1.5f);
        }
    }

    const float label_centre = max.y - 30.0f;
    const float half_width = std::max(io.DisplaySize.x - 20.0f, 0.0f) * 0.5f;
    // The label and the clock take fixed factors instead of the configured opacity, so they stay
    // readable on a faint panel.
    ui::UiColor text = ui::with_alpha_factor(ui::to_ui_color(c.text_color), 0.9f);
    spaced_text(dl, font_at(s.fonts, kLabelSize), kLabelSize, ImVec2(cx - half_width, label_centre - 9.0f),
                ImVec2(cx + half_width, label_centre + 9.0f), packed(text), listening_label(seconds_recording),
                kLabelLetterSpacing);

    // How long it has run, and the limit, in the top right corner.
    if (seconds_recording) {
        const std::string time = recording_time_text(*seconds_recording);
        ImFont* font = font_at(s.fonts, kTimeSize);
        const ImVec2 extent = font->CalcTextSizeA(kTimeSize, FLT_MAX, 0.0f, time.c_str());
        ui::UiColor dim = ui::with_alpha_factor(ui::to_ui_color(c.text_color), 0.6f);
        dl->AddText(font, kTimeSize, ImVec2(std::floor(max.x - 10.0f - extent.x), min.y + 8.0f), packed(dim),
                    time.c_str());
    }

    panel.end();
}

}  // namespace

gui::Vec2 voice_indicator_size(float main_width) {
    return {std::ceil(std::max(main_width, kVoiceIndicatorMinWidth)), kVoiceIndicatorHeight};
}

gui::Vec2 voice_indicator_position(const gui::Rect& main_outer) {
    return {main_outer.min.x, main_outer.max.y + 10.0f};
}

std::string listening_label(std::optional<double> seconds_recording) {
    std::string label = "LISTENING";
    if (seconds_recording) {
        double halves = std::floor(2.0 * std::max(*seconds_recording, 0.0));
        // The remainder is taken before the conversion, so a long recording cannot overflow the
        // int. At 1.7 seconds there are 3 half seconds and three dots; at 2.0 there are 4, which
        // wraps to none.
        int dots = int(std::fmod(halves, 4.0));
        label.append(size_t(dots), '.');
    }
    return label;
}

float meter_amount(float peak) {
    // Written as a negation so that NaN is caught along with zero and negative peaks, before the
    // logarithm.
    if (!(peak > 0.0f)) return 0.0f;
    // A peak of 0.1 is -20 dB, which gives 28 / 42, about 0.67.
    const float db = 20.0f * std::log10(std::min(peak, 1.0f));
    return std::clamp((db + 48.0f) / 42.0f, 0.0f, 1.0f);
}

float level_bar_height(int j, float amount) {
    // The taper scales only the moving part, so silent bars are level. At full amount bar 0 is 26
    // points high and bar 11 about 11.6.
    return (1.0f - float(j) / 16.8f) * 22.0f * std::clamp(amount, 0.0f, 1.0f) + 4.0f;
}

std::string recording_time_text(double seconds_recording) {
    auto clock = [](long total) {
        char text[16];
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
        return std::string(text);
    };
    const long limit = long(voice_capture::kMaxRecordingLength.count());
    // Whole seconds are rounded down, so 7.9 shows as 0:07, and the count stops at the limit even
    // if the recording's start lies further back.
    const long so_far = std::clamp(long(std::floor(std::max(seconds_recording, 0.0))), 0L, limit);
    return clock(so_far) + " / " + clock(limit);
}

void draw_voice_indicator(AppState& s, gui::Frame& frame) {
    const auto& main_rect = frame.input().outer_rect;
    if (!main_rect) return;
    const gui::Vec2 size = voice_indicator_size(main_rect->width());
    const gui::Vec2 below = voice_indicator_position(*main_rect);
    // Kept on the bar's monitor: above the bar when there is no room below.
    const gui::Vec2 position = place_near_bar(gui::Rect{below, {below.x + size.x, below.y + size.y}}, *main_rect,
                                              frame.input().work_areas);
    std::optional<double> seconds_recording;
    // Stays empty until a start time exists, which leaves out the clock and the dots.
    if (s.recording_start) seconds_recording = std::chrono::duration<double>(s.now - *s.recording_start).count();

    frame.show_viewport(kVoiceIndicatorId, voice_indicator_options(s.config, position, size),
                        [&](gui::Frame& child) {
        if (child.input().close_requested) {
            // The recording goes on; the release still asks the question.
            s.listening = false;
            child.send(gui::cmd::Close{});
            return;
        }
        for (const auto& command : voice_indicator_commands(s.config, position, s.indicator_position_sent))
            child.send(command);
        draw_content(s, child.input().time, seconds_recording);
    });
}

void install_voice_indicator(AppState& state) { state.hooks.voice_indicator = draw_voice_indicator; }

}  // namespace zarvik::app
