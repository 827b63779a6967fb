/*
 * Draws the answer window near the bar and keeps its size and scroll position in AppState.
 * draw_response_window first derives a width from the widest line and may raise the height to the
 * maximum. A child viewport callback then paints the panel, the header, one of error, answer or
 * loading placeholder, and the badge, and afterwards fits the height to what was laid out.
 * response_size holds the wanted size, response_size_sent the last one passed to the window.
 * scroll_response moves the offset that the drawing applies, and both functions are reached
 * through the state's hooks.
 */
#include "app/response_window/response_window.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/control_bar.h"
#include "app/window_control.h"
#include "gui/gui.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/look_and_feel.h"

namespace zarvik::app {

namespace {

constexpr float kMinWidth = 470.0f;
constexpr float kMinHeight = 180.0f;

ImU32 im(ui::UiColor c) { return static_cast<ImU32>(ui::to_imgui(c)); }

// Falls back to ImGui's current font when no font set is loaded or it has none for this size, so
// callers need no null check.
ImFont* body_font(AppState& s, float size) {
    if (s.fonts) {
        if (ImFont* f = s.fonts->font(ui::FontFamily::Proportional, size)) return f;
    }
    return ImGui::GetFont();
}

// Width of the widest line of `text` in `font` at `size`.
float widest_line(ImFont* font, float size, std::string_view text) {
    float widest = 0.0f;
    size_t start = 0;
    // With <=, an empty text or the empty line after a final newline is still measured, as width
    // 0. For "ab\ncd" start goes 0, 3, 6 and the loop ends because 6 exceeds the length 5.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data() + start, text.data() + end);
        widest = std::max(widest, extent.x);
        start = end + 1;
    }
    return widest;
}

}  // namespace

float response_width(float natural, float main_width, float max_width) {
    // The bar's width wins over the configured maximum: a bar of 600 with a maximum of 500 gives
    // 600. Raising the upper bound to m also keeps std::clamp valid, since it requires low <=
    // high.
    float m = std::max(main_width, kMinWidth);
    return std::ceil(std::clamp(natural, m, std::max(max_width, m)));
}

void scroll_response(AppState& s, gui::Frame& frame) {
    float delta = frame.input().scroll_delta_y;
    if (delta == 0.0f) return;
    // A positive delta moves towards the start of the text. The limit comes from the last answer
    // drawn, so the drawing step clamps the offset once more when the content has changed.
    s.response_scroll.offset = std::clamp(s.response_scroll.offset - delta, 0.0f,
                                          std::max(s.response_scroll.max, 0.0f));
}

void draw_response_window(AppState& s, gui::Frame& frame) {
    const auto& main_rect = frame.input().outer_rect;
    // Without the bar's rectangle there is nothing to place the window against, so this frame
    // draws none.
    if (!main_rect) return;
    const config::AppConfig& c = s.config;
    const float font_size = std::max(c.response_font_size, 10.0f);
    ImFont* font = body_font(s, font_size);

    // Width follows the content, unless the bar is being dragged.
    if (!s.dragging) {
        float natural = std::max(s.main_inner_size.x, kMinWidth);
        if (s.error) {
            natural = widest_line(font, font_size, *s.error) + 36.0f;
        } else if (s.answer) {
            float a = widest_line(font, font_size, s.answer->text);
            float code = widest_line(font, font_size, s.answer->code);
            float spacing = ImGui::GetStyle().ItemSpacing.x;
            // Text counts for 48 percent of the width and code for 52; dividing by the share gives
            // the total each one needs, and the larger wins. With text 240 wide, code 300 and
            // spacing 8, that is 500 against 317 / 0.52 = 609.6, so natural is about 637.6.
            natural = std::max(std::max(a, 140.0f) / 0.48f, (std::max(code, 180.0f) + 1.0f + 2.0f * spacing) / 0.52f) + 28.0f;
        }
        float width = response_width(natural, s.main_inner_size.x, c.response_max_width);
        // Differences of up to one unit are ignored here and in the height tests below, so
        // rounding noise does not keep resizing the window.
        if (std::abs(width - s.response_size.x) > 1.0f) {
            s.response_size.x = width;
        }
        float h = std::max(c.response_max_height, kMinHeight);
        // A finished answer starts each frame at full height, so the placement below is worked out
        // for the tallest window and the text gets the most room. The fit after drawing brings the
        // height down again.
        if (s.answer && !s.busy && !s.error && std::abs(s.response_size.y - h) > 1.0f) {
            s.response_size.y = h;
        }
        // Covers the other states too, for example an error shown after the configured maximum was
        // lowered. h is at least kMinHeight, so the clamp bounds are in order.
        if (s.response_size.y > h || s.response_size.y < kMinHeight) {
            s.response_size.y = std::clamp(s.response_size.y, kMinHeight, h);
        }
    }
    const gui::Vec2 below{main_rect->min.x, main_rect->max.y + 10.0f};
    const gui::Vec2 position = place_near_bar(
        gui::Rect{below, {below.x + s.response_size.x, below.y + s.response_size.y}}, *main_rect,
        frame.input().work_areas);

    // The callback holds locals such as position and font by reference, so it must run before this
    // function returns.
    frame.show_viewport("response", response_window_options(c, position, s.response_size),
                        [&](gui::Frame& child) {
        // Returns before any ImGui push or Begin, so no style or window is left open.
        if (child.input().close_requested) {
            s.dismiss_response();
            child.send(gui::cmd::Close{});
            return;
        }
        for (const auto& command :
             response_window_commands(c, position, s.response_position_sent, std::nullopt))
            child.send(command);

        ImGuiIO& io = ImGui::GetIO();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14.0f, 12.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        // ImGui's own background is made transparent because the rounded panel is painted by hand;
        // a filled one would show square corners behind it.
        ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
        ImGui::Begin("response_panel", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoScrollbar);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        ImVec2 min = ImGui::GetWindowPos();
        ImVec2 max{min.x + io.DisplaySize.x, min.y + io.DisplaySize.y};
        dl->AddRectFilled(min, max, im(ui::panel_fill(c.background, c.opacity)), 8.0f);
        dl->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                    im(ui::panel_border(c.background, c.opacity)), 8.0f, 0, 1.0f);
        // The number of colours pushed; the same number must be popped after drawing.
        int pushed = ui::apply_text_color(c.text_color);

        // Header: the close hint.
        hotkey_hint(s, c.hotkeys.close_response);
        ImGui::SameLine(0.0f, 8.0f);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Close response");
        ImGui::Dummy(ImVec2(0, 8.0f));
        ImGui::Separator();
        ImGui::Dummy(ImVec2(0, 8.0f));

        const float panel_height = io.DisplaySize.y;
        // Set only by the answer branch, so an error or the placeholder leaves the height
        // unfitted.
        std::optional<float> visible_height, content_height;
        if (s.error) {
            ImGui::Dummy(ImVec2(0, 5.0f));
            ImVec2 at = ImGui::GetCursorScreenPos();
            float width = std::max(ImGui::GetContentRegionAvail().x - 20.0f, 0.0f);
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 20.0f);
            // Measured before it is drawn: the box needs the text's height and must enter the draw
            // list first to lie behind it.
            ImVec2 text_size = ImGui::CalcTextSize(s.error->c_str(), nullptr, false, width - 20.0f);
            ImVec2 box_max{at.x + width, at.y + text_size.y + 20.0f};
            dl->AddRectFilled(at, box_max, im(ui::with_alpha_factor(ui::premultiply({120, 32, 32, 200}), c.opacity)), 6.0f);
            dl->AddRect(at, box_max, im(ui::with_alpha_factor(ui::premultiply({150, 60, 60, 220}), c.opacity)), 6.0f);
            ImGui::SetCursorScreenPos(ImVec2(at.x + 10.0f, at.y + 10.0f));
            ImGui::TextUnformatted(s.error->c_str());
            ImGui::PopTextWrapPos();
            ImGui::SetCursorScreenPos(ImVec2(at.x, box_max.y));
            ImGui::Dummy(ImVec2(0, 10.0f));
        } else if (s.answer) {
            ImGui::BeginChild("response_scroll", ImVec2(0, 0), false, ImGuiWindowFlags_NoScrollWithMouse);
            // The child ignores the wheel, so the offset kept by scroll_response is its scroll
            // position and is applied anew each frame.
            ImGui::SetScrollY(s.response_scroll.offset);
            ImGui::PushFont(font);
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextUnformatted(s.answer->text.c_str());
            ImGui::PopTextWrapPos();
            ImGui::PopFont();
            float visible = ImGui::GetWindowHeight();
            // ImGui's cursor position includes the scroll offset, so this is the full content
            // height wherever the text is scrolled to.
            float content = ImGui::GetCursorPosY();
            ImGui::EndChild();
            // Content 900 high in a region of 400 allows scrolling up to 500; an offset of 620
            // left from a longer answer is pulled back to 500.
            s.response_scroll.max = std::max(content - visible, 0.0f);
            s.response_scroll.offset = std::min(s.response_scroll.offset, s.response_scroll.max);
            visible_height = visible;
            content_height = content;
        } else if (s.busy) {
            // Loading placeholder: bars with a moving highlight.
            ui::UiColor base = ui::with_alpha_factor(
                ui::to_ui_color(config::ConfigColor{c.text_color.r, c.text_color.g, c.text_color.b, 24}), c.opacity);
            float width = ImGui::GetContentRegionAvail().x;
            float band = std::clamp(0.28f * width, 36.0f, 140.0f);
            double t = frame.input().time;
            for (int i = 0; i < 5; ++i) {
                ImVec2 at = ImGui::GetCursorScreenPos();
                ImVec2 bar_max{at.x + width, at.y + 12.0f};
                dl->AddRectFilled(at, bar_max, im(base), 4.0f);
                // The fraction of p is the highlight's place in its cycle, with each bar 0.12 of a
                // cycle ahead of the one above. For a bar 400 wide the band is 112 and its left
                // edge runs from -112 to 512, so it enters and leaves fully clipped.
                double p = 0.55 * t + 0.12 * i;
                float left = at.x - band + float(p - std::floor(p)) * (width + 2 * band);
                dl->PushClipRect(at, bar_max, true);
                dl->AddRectFilled(ImVec2(left, at.y), ImVec2(left + band, bar_max.y),
                                  im(ui::with_alpha_factor(base, 1.8333334f)), 4.0f);
                dl->PopClipRect();
                ImGui::Dummy(ImVec2(width, 12.0f));
                ImGui::Dummy(ImVec2(0, 8.0f));
            }
            // Without this request the highlight would move only when something else caused a
            // repaint.
            frame.request_repaint_after(std::chrono::milliseconds(16));
        }

        // Status badge in the top-right corner.
        if (s.busy || s.status) {
            std::string text = s.status.value_or("");
            ImFont* small = body_font(s, 11.0f);
            ImVec2 extent = small->CalcTextSizeA(11.0f, FLT_MAX, 0.0f, text.c_str());
            // A status 50 wide gives 66 when idle and 84 when busy, with 12 for the arc and 6 for
            // the gap; busy without text gives 28.
            float w = extent.x + (s.busy ? 12.0f : 0.0f) + (s.busy && !text.empty() ? 6.0f : 0.0f) + 16.0f;
            float h = std::max(s.busy ? 12.0f : 0.0f, extent.y) + 8.0f;
            ImVec2 bmax{max.x - 8.0f, min.y + 8.0f + h};
            ImVec2 bmin{bmax.x - w, min.y + 8.0f};
            // The foreground list keeps the badge above the scrolling child, and it takes no room
            // in the layout.
            ImDrawList* fg = ImGui::GetForegroundDrawList();
            fg->AddRectFilled(bmin, bmax, im(ui::panel_fill(c.background, c.opacity)), 6.0f);
            fg->AddRect(bmin, bmax, im(ui::panel_border(c.background, c.opacity)), 6.0f);
            float x = bmin.x + 8.0f;
            if (s.busy) {
                // A turning arc.
                ImVec2 centre{x + 6.0f, bmin.y + h * 0.5f};
                // The start angle follows the frame time, and the arc spans 4.2 radians, about two
                // thirds of a circle.
                float start = float(frame.input().time * 6.0);
                fg->PathArcTo(centre, 5.0f, start, start + 4.2f, 16);
                fg->PathStroke(im(ui::to_ui_color(c.text_color)), 0, 1.5f);
                x += 12.0f + (text.empty() ? 0.0f : 6.0f);
            }
            fg->AddText(small, 11.0f, ImVec2(x, bmin.y + 4.0f), im(ui::to_ui_color(c.text_color)), text.c_str());
        }

        ImGui::PopStyleColor(pushed);
        ImGui::End();
        ImGui::PopStyleColor();
        ImGui::PopStyleVar(2);

        // Fit the height to the content.
        if (!s.dragging && visible_height && content_height) {
            // Panel height minus visible height is what the header and padding take. With a panel
            // of 600, a visible region of 520 and content of 300, the window needs 300 + 80 = 380.
            float h = std::ceil(std::clamp(*content_height + std::max(panel_height - *visible_height, 0.0f),
                                           kMinHeight, std::max(c.response_max_height, kMinHeight)));
            if (std::abs(h - s.response_size.y) > 1.0f) s.response_size.y = h;
        }
        // One size command per frame at most: the height may be raised to
        // the maximum before drawing and fitted to the content after it,
        // and only the outcome goes to the window.
        if (!s.response_size_sent || std::abs(s.response_size_sent->x - s.response_size.x) > 1.0f ||
            std::abs(s.response_size_sent->y - s.response_size.y) > 1.0f) {
            s.response_size_sent = s.response_size;
            child.send(gui::cmd::InnerSize{s.response_size});
        }
    });
}

void install_response_window(AppState& state) {
    state.hooks.response = draw_response_window;
    state.hooks.scroll_response = scroll_response;
}

}  // namespace zarvik::app
