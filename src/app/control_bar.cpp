/*
 * Lays out the bar as one row of ImGui items, then sizes its window from the measured row. The
 * helpers note the cursor position, reserve a slot with an ImGui item and paint into it through
 * the draw list, so painting does not move the layout. Button clicks set flags in `AppState`, such
 * as `settings_open` and `quit_requested`, for other code to act on. A hovered button's tooltip is
 * remembered while the row is built and drawn once the bar's ImGui window has ended. Tooltips and
 * resizing both wait while a drag is under way.
 */
#include "app/control_bar.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <string>

#include "app/hotkey_strings.h"
#include "app/window_control.h"
#include "gui/gui.h"
#include "platform/platform_texts.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/look_and_feel.h"
#include "ui/window_widgets.h"

namespace zarvik::app {

namespace {

using ui::font_at;
using ui::packed;

constexpr float kItemGap = 8.0f;
// Height of the bar's row and side of its square buttons; equal heights keep the items level with
// each other.
constexpr float kBox = 20.0f;
constexpr float kKeyCapTextSize = 12.0f;
// Room left and right of a key cap's text when it is wider than the cap.
constexpr float kKeyCapPadding = 3.0f;

// A horizontal row: items 8 points apart, plus any extra space asked for
// in between (negative pulls items closer).
class Row {
public:
    // Requests add up until the next `item()` uses them: 1 and then -2 leave a gap of 8 - 1 = 7
    // points.
    void space(float points) { extra_ += points; }
    // Call before each item.
    void item() {
        if (started_) {
            // The clamp matters because `SameLine` takes a negative spacing as a request for the
            // default one, so a large pull would widen the gap instead of closing it.
            ImGui::SameLine(0.0f, std::max(kItemGap + extra_, 0.0f));
        } else if (extra_ > 0.0f) {
            // `SameLine` needs an earlier item, so a leading space becomes an invisible one. A
            // negative space before the first item has no effect.
            ImGui::Dummy(ImVec2(extra_, kBox));
            ImGui::SameLine(0.0f, 0.0f);
        }
        started_ = true;
        extra_ = 0.0f;
    }

private:
    float extra_ = 0.0f;
    bool started_ = false;
};

// The configured text colour, faded by `content_alpha` while the bar appears.
ui::UiColor text_color(const AppState& s) {
    return ui::with_alpha_factor(ui::to_ui_color(s.config.text_color), s.content_alpha);
}

void text_centred(ImDrawList* dl, ImFont* font, float size, ImVec2 min, ImVec2 max, ImU32 colour,
                  const std::string& text) {
    ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
    // Rounded down to whole points: text 13 wide in a box from 0 to 20 starts at 3, not 3.5. Text
    // larger than the box gets a negative offset and spills over on both sides.
    ImVec2 pos{std::floor(min.x + (max.x - min.x - extent.x) * 0.5f),
               std::floor(min.y + (max.y - min.y - extent.y) * 0.5f)};
    dl->AddText(font, size, pos, colour, text.c_str());
}

// A glyph of the icon font at `size`, centred in a box of its own.
void icon(AppState& s, char32_t glyph, float size, float box) {
    // Read before the `Dummy`, which moves the cursor past the slot.
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(box, box));
    ImVec2 max{min.x + box, min.y + box};
    std::string text = ui::icon_text(glyph);
    text_centred(ImGui::GetWindowDrawList(), font_at(s, size), size, min, max, packed(text_color(s)), text);
}

// `shift` moves only the painted text. The slot keeps its place and width, so the items after it
// stay where they are.
void label(AppState& s, const char* text, float shift) {
    ImVec2 slot = ImGui::GetCursorScreenPos();
    ImVec2 extent = ImGui::CalcTextSize(text);
    ImGui::Dummy(ImVec2(extent.x, kBox));
    float y = std::floor(slot.y + (kBox - extent.y) * 0.5f);
    ImGui::GetWindowDrawList()->AddText(ImVec2(slot.x + shift, y), packed(text_color(s)), text);
}

void divider(AppState& s) {
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(2.0f, kBox));
    // Centres the 12-point line in the 20-point slot by starting 4 points down.
    min.y += (kBox - 12.0f) * 0.5f;
    ImGui::GetWindowDrawList()->AddRectFilled(
        min, ImVec2(min.x + 2.0f, min.y + 12.0f), packed(ui::to_ui_color(s.config.divider_color)));
}

// Reserves and paints the rounded box behind key caps and icon buttons, and hands back its corners
// for the caller's text. It submits exactly one item, so callers can still query that item's hover
// state afterwards.
bool chip(AppState& s, std::string_view id, bool clickable, float width, ImVec2& min, ImVec2& max,
          float height = kBox) {
    min = ImGui::GetCursorScreenPos();
    max = ImVec2(min.x + width, min.y + height);
    bool clicked = false;
    bool hovered = false;
    // ImGui wants a terminated string, which a `string_view` does not promise.
    std::string sid(id);
    if (clickable) {
        clicked = ImGui::InvisibleButton(sid.c_str(), ImVec2(width, height));
        hovered = ImGui::IsItemHovered();
    } else {
        // A chip that can't be clicked registers no id, which is why hints may pass an empty one,
        // and several of them in the same row.
        ImGui::Dummy(ImVec2(width, height));
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, packed(ui::chip_fill(s.config.background, hovered, s.config.opacity)), 4.0f);
    dl->AddRect(min, max, packed(ui::card_border(s.config.background, s.config.opacity)), 4.0f, 0, 1.0f);
    return clicked;
}

}  // namespace

gui::Vec2 control_bar_size(gui::Vec2 content, bool quit_confirmation_open, bool response_open) {
    // The 8 and 2 are the margins left and right of the row, the 4 and 5 below those above and
    // under it. Content of 400 x 20 with nothing open gives 400 + 10 + 1 = 411 wide and max(29,
    // 30) + 3 = 33 high; an open quit question makes it 431 wide, an open response 34 high.
    float w = std::ceil(std::max(content.x + 8.0f + 2.0f, 320.0f) +
                        (quit_confirmation_open ? 20.0f : 0.0f) + 1.0f);
    float h = std::ceil(std::max(content.y + 4.0f + 5.0f, 30.0f) + (response_open ? 4.0f : 3.0f));
    return {w, h};
}

float key_cap_width(ImFont* font, std::string_view text) {
    const ImVec2 extent = font->CalcTextSizeA(kKeyCapTextSize, FLT_MAX, 0.0f, text.data(),
                                              text.data() + text.size());
    // Text 10 points wide needs 16 and gets the minimum of 20; text 21.4 wide needs 27.4 and gets
    // 28.
    return std::max(kBox, std::ceil(extent.x + 2.0f * kKeyCapPadding));
}

bool key_cap(AppState& s, std::string_view id, std::string_view text, bool clickable, float height) {
    ImFont* font = font_at(s, kKeyCapTextSize);
    ImVec2 min, max;
    bool clicked = chip(s, id, clickable, key_cap_width(font, text), min, max, height);
    text_centred(ImGui::GetWindowDrawList(), font, kKeyCapTextSize, min, max, packed(text_color(s)),
                 std::string(text));
    return clicked;
}

// A hovered button's tooltip. The bar is one row high: a tooltip inside it
// would cover the row, so it gets a small window of its own beside the bar.
struct Tooltip {
    // A view, not a copy: the text must outlive the drawing of the tooltip. The buttons here pass
    // literals.
    std::string_view text;
    ImVec2 min, max;  // the button, in bar points
};
constexpr float kTooltipTextSize = 13.0f;
const ImVec2 kTooltipPadding{8.0f, 4.0f};
constexpr float kTooltipGap = 4.0f;

// A 20 x 20 button showing an icon glyph at `size` + 1; true when clicked.
// While hovered, `tooltip` becomes the one to show.
bool icon_button(AppState& s, std::string_view id, char32_t glyph, float size, std::string_view tooltip,
                 std::optional<Tooltip>& shown) {
    ImVec2 min, max;
    bool clicked = chip(s, id, true, kBox, min, max);
    // Must come before any other item is submitted, since it asks about the last one, the chip's
    // button.
    bool hovered = ImGui::IsItemHovered();
    std::string text = ui::icon_text(glyph);
    text_centred(ImGui::GetWindowDrawList(), font_at(s, size + 1.0f), size + 1.0f, min, max,
                 packed(text_color(s)), text);
    if (hovered && !tooltip.empty()) shown = Tooltip{tooltip, min, max};
    return clicked;
}

// Under the bar, or above it while the windows under the bar are open;
// on the bar's monitor either way.
void draw_tooltip(AppState& s, gui::Frame& frame, const Tooltip& tip) {
    const std::optional<gui::Rect> bar = frame.input().outer_rect;
    // Without the bar's position on screen there is nothing to place the tooltip against.
    if (!bar) return;
    ImFont* font = font_at(s, kTooltipTextSize);
    const ImVec2 extent = font->CalcTextSizeA(kTooltipTextSize, FLT_MAX, 0.0f, tip.text.data(),
                                              tip.text.data() + tip.text.size());
    const gui::Vec2 size{std::ceil(extent.x + 2.0f * kTooltipPadding.x),
                         std::ceil(extent.y + 2.0f * kTooltipPadding.y)};
    const bool below_taken = s.response_open || s.listening;
    // The bar's ImGui window sits at (0, 0), so adding the bar's outer corner turns the button's
    // position into a desktop one. For a bar from y 50 to 83 and a tooltip 21 high, that is y 87
    // below or 50 - 4 - 21 = 25 above.
    gui::Vec2 at{bar->min.x + tip.min.x,
                 below_taken ? bar->min.y - kTooltipGap - size.y : bar->max.y + kTooltipGap};
    const auto& areas = frame.input().work_areas;
    // With no room above, the tooltip goes below after all: a bar at y 10 would put it at -15,
    // over the top of a work area starting at 0.
    if (below_taken && !areas.empty() && at.y < areas.front().min.y) at.y = bar->max.y + kTooltipGap;
    at = place_near_bar(gui::Rect{at, {at.x + size.x, at.y + size.y}}, *bar, areas);

    frame.show_viewport("bar_tooltip", bar_tooltip_options(s.config, at, size), [&](gui::Frame& child) {
        child.send(gui::cmd::OuterPosition{at});
        child.send(gui::cmd::InnerSize{size});
        child.send(gui::cmd::ContentProtection{s.config.stealth});
        ImGuiIO& io = ImGui::GetIO();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        // The ImGui background is clear so that only the rounded panel painted below shows, not
        // square corners behind it.
        ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
        ImGui::Begin("bar_tooltip", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                                                 ImGuiWindowFlags_NoSavedSettings);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 max{io.DisplaySize.x, io.DisplaySize.y};
        dl->AddRectFilled(ImVec2(0.0f, 0.0f), max, packed(ui::chip_fill(s.config.background, true, s.config.opacity)),
                          4.0f);
        dl->AddRect(ImVec2(0.5f, 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                    packed(ui::card_border(s.config.background, s.config.opacity)), 4.0f, 0, 1.0f);
        dl->AddText(font, kTooltipTextSize, kTooltipPadding, packed(ui::to_ui_color(s.config.text_color)),
                    tip.text.data(), tip.text.data() + tip.text.size());
        ImGui::End();
        ImGui::PopStyleColor();
        ImGui::PopStyleVar(2);
    });
}

void modifier_sign(AppState& s, float glyph_size, float height) {
    const std::string_view cap = platform::modifier_key_cap();
    // An empty cap text selects the Command glyph; `glyph_size` has no effect on the key cap.
    if (cap.empty()) {
        icon(s, ui::kIconCommand, glyph_size, height);
    } else {
        key_cap(s, "", cap, false, height);
    }
}

void hotkey_hint(AppState& s, std::string_view stored_key, float extra_after_glyph) {
    // A row of its own, whose first item adds no spacing, so the hint continues at the place the
    // caller's row has prepared. The gap before "+" is 8 - 3 = 5 points plus `extra_after_glyph`.
    Row row;
    row.item();
    modifier_sign(s, 16.0f);
    row.space(-3.0f + extra_after_glyph);
    row.item();
    label(s, "+", 0.0f);
    row.space(-1.0f);
    row.item();
    key_cap(s, "", hotkey_display_text(stored_key), false);
}

void draw_control_bar(AppState& s, gui::Frame& frame) {
    ImGuiIO& io = ImGui::GetIO();
    const float a = s.content_alpha;
    // Opacity and fade multiply: 0.8 halfway through the fade gives a factor of 0.4.
    const ui::UiColor fill = ui::with_alpha_factor(ui::to_ui_color(s.config.background), s.config.opacity * a);
    const ui::UiColor stroke = ui::scale_rgb(fill, 0.6f);

    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kItemGap, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("main_bar", nullptr, flags);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 origin = ImGui::GetWindowPos();
    ImVec2 panel_max{origin.x + io.DisplaySize.x, origin.y + io.DisplaySize.y};
    dl->AddRectFilled(origin, panel_max, packed(fill), 5.0f);
    dl->AddRect(ImVec2(origin.x + 0.5f, origin.y + 0.5f), ImVec2(panel_max.x - 0.5f, panel_max.y - 0.5f),
                packed(stroke), 5.0f, 0, 1.0f);

    config::ConfigColor faded_text = s.config.text_color;
    // Clamped before the cast so the value fits a byte; 255 at half fade is 127.5 and rounds to
    // 128.
    faded_text.a = static_cast<uint8_t>(std::lround(std::clamp(float(faded_text.a) * a, 0.0f, 255.0f)));
    // The number of style colours pushed, which must be popped again before the window ends.
    int pushed = ui::apply_text_color(faded_text);

    // The drag area lies under everything else.
    ImGui::SetCursorPos(ImVec2(0.0f, 0.0f));
    ImGui::InvisibleButton("drag", io.DisplaySize);
    // Lets the buttons submitted later take the mouse, although this item covers the whole bar.
    ImGui::SetItemAllowOverlap();
    // The 2-point threshold keeps a plain click from starting a drag.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 2.0f)) {
        // `StartDrag` goes out once per drag, not every frame; the flag is cleared when the drag
        // condition ends.
        if (!s.drag_started) {
            s.drag_started = true;
            frame.send(gui::cmd::StartDrag{});
        }
        s.dragging = true;
    } else {
        s.drag_started = false;
        s.dragging = false;
    }

    // Back to the top left after the full-size drag item; the 8 and 4 must match the margins in
    // `control_bar_size`.
    ImGui::SetCursorPos(ImVec2(8.0f, 4.0f));
    ImGui::BeginGroup();
    const auto& keys = s.config.hotkeys;
    Row row;
    row.space(4.0f);

    row.item();
    hotkey_hint(s, keys.show_hide, 1.0f);
    row.item();
    icon(s, ui::kIconEyeSlash, 16.0f, kBox);
    row.space(-1.0f);
    row.item();
    label(s, "Show/Hide", 0.0f);

    row.item();
    divider(s);

    row.item();
    hotkey_hint(s, keys.screenshot);
    row.item();
    icon(s, ui::kIconCamera, 16.0f, kBox);
    row.item();
    label(s, "Take screenshot", -2.0f);
    row.space(1.0f);

    row.item();
    divider(s);

    row.item();
    hotkey_hint(s, keys.voice);
    row.space(-3.0f);
    row.item();
    icon(s, ui::kIconMicrophone, 16.0f, kBox);
    row.item();
    label(s, "Hold voice", -3.0f);
    row.space(-3.0f);

    row.item();
    divider(s);

    row.item();
    std::optional<Tooltip> tooltip;
    if (icon_button(s, "settings", ui::kIconGear, 18.0f, "Settings", tooltip)) s.settings_open = !s.settings_open;
    row.space(1.0f);
    // The first click only swaps the quit button for this question; "Yes" requests the quit and
    // "No" brings the button back in the next frame.
    if (s.quit_confirmation_open) {
        row.space(-2.0f);
        row.item();
        label(s, "Quit?", 0.0f);
        row.item();
        if (key_cap(s, "quit_yes", "Yes", true)) {
            s.quit_requested = true;
            s.quit_confirmation_open = false;
        }
        row.item();
        if (key_cap(s, "quit_no", "No", true)) s.quit_confirmation_open = false;
    } else {
        row.item();
        if (icon_button(s, "quit", ui::kIconX, 18.0f, "Quit", tooltip)) s.quit_confirmation_open = true;
        row.space(1.0f);
        row.item();
        // An item of no width that still takes its gap, so the measured row ends 8 + 1 = 9 points
        // after the quit button.
        ImGui::Dummy(ImVec2(0.0f, kBox));
    }
    ImGui::EndGroup();
    // After `EndGroup` the last item is the whole group, so this is the size of the complete row.
    ImVec2 content = ImGui::GetItemRectSize();

    ImGui::PopStyleColor(pushed);
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    // Has to follow `End`, as the tooltip opens a window in a viewport of its own.
    if (tooltip && !s.dragging) draw_tooltip(s, frame, *tooltip);

    if (!s.dragging) {
        gui::Vec2 size = control_bar_size({content.x, content.y}, s.quit_confirmation_open, s.response_open);
        float dx = size.x - s.main_inner_size.x;
        float dy = size.y - s.main_inner_size.y;
        // Sizes are whole points, so an unchanged size gives 0 and a change of one point gives 1.
        // Storing the size before sending it keeps the command from repeating every frame.
        if (dx * dx + dy * dy > 0.5f) {
            s.main_inner_size = size;
            frame.send(gui::cmd::InnerSize{size});
        }
    }
}

}  // namespace zarvik::app
