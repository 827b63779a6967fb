/*
 * Draws the control bar's row of hotkey hints and buttons, and beside it a menu, a tooltip or a
 * notice in a window of its own. draw_control_bar() lays the background and drag area first, then
 * the row, closes the panel, shows at most one of those side windows and finally fits the bar to
 * its content. Clicks change the shared AppState, which later steps and frames read. A hovered
 * button hands its tooltip out through an optional, because it can be drawn only after the bar's
 * panel has ended. install_control_bar() puts the drawing and clipboard functions into the state's
 * hooks.
 */
#include "windows/control_bar.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <string>

#include "app/answer_copy.h"
#include "app/hotkey_strings.h"
#include "app/shortcut_notice.h"
#include "app/window_control.h"
#include "gui/gui.h"
#include "platform/platform_texts.h"
#include "widgets/fonts.h"
#include "widgets/icons.h"
#include "widgets/key_cap.h"
#include "widgets/look_and_feel.h"
#include "widgets/panel.h"
#include "widgets/window_widgets.h"
#include "windows/chip_look.h"

namespace zarvik::app {

namespace {

using ui::chip;
using ui::font_at;
using ui::hotkey_hint;
using ui::icon;
using ui::key_cap;
using ui::label;
using ui::packed;
using ui::Row;
using ui::text_centred;

constexpr float kItemGap = ui::kChipGap;
constexpr float kBox = ui::kChipBox;

void divider(const AppState& s) {
    ImVec2 min = ImGui::GetCursorScreenPos();
    // The item is as tall as the boxes beside it and the line is centred in it: in a box of 20,
    // the 12-point line starts 4 points down.
    ImGui::Dummy(ImVec2(2.0f, kBox));
    min.y += (kBox - 12.0f) * 0.5f;
    ImGui::GetWindowDrawList()->AddRectFilled(
        min, ImVec2(min.x + 2.0f, min.y + 12.0f), packed(ui::to_ui_color(s.config.divider_color)));
}

}  // namespace

// The 8 and 4 match the cursor position where draw_control_bar() starts its content, so change
// them together. Content of 400 x 22 with nothing open gives 411 x 34; with the confirmation and
// the response open, it gives 431 x 35. The size does not fall below 321 x 33.
gui::Vec2 control_bar_size(gui::Vec2 content, bool quit_confirmation_open, bool response_open) {
    float w = std::ceil(std::max(content.x + 8.0f + 2.0f, 320.0f) +
                        (quit_confirmation_open ? 20.0f : 0.0f) + 1.0f);
    float h = std::ceil(std::max(content.y + 4.0f + 5.0f, 30.0f) + (response_open ? 4.0f : 3.0f));
    return {w, h};
}

// A hovered button's tooltip. The bar is one row high: a tooltip inside it
// would cover the row, so it gets a small window of its own beside the bar.
struct Tooltip {
    // A view, so its text must outlive the drawing. The buttons pass literals, and the notice
    // stays in scope through its whole branch.
    std::string_view text;
    ImVec2 min, max;  // the button, in bar points
};
constexpr float kTooltipTextSize = 13.0f;
constexpr float kHintIconSize = 16.0f;
constexpr float kButtonIconSize = 18.0f;  // drawn a point larger
const ImVec2 kTooltipPadding{8.0f, 4.0f};
// Also the gap between the bar and its menu.
constexpr float kTooltipGap = 4.0f;

// A 20 x 20 button showing an icon glyph at `size` + 1; true when clicked.
// While hovered, `tooltip` becomes the one to show.
bool icon_button(const ui::ChipLook& look, std::string_view id, char32_t glyph, float size,
                 std::string_view tooltip, std::optional<Tooltip>& shown) {
    ImVec2 min, max;
    bool clicked = chip(look, id, true, kBox, min, max);
    // Asks about the last item, so it is read straight after chip().
    bool hovered = ImGui::IsItemHovered();
    std::string text = ui::icon_text(glyph);
    text_centred(ImGui::GetWindowDrawList(), font_at(look.fonts, size + 1.0f), size + 1.0f, min, max,
                 packed(look.text), text);
    if (hovered && !tooltip.empty()) shown = Tooltip{tooltip, min, max};
    return clicked;
}

// Under the bar, or above it while the windows under the bar are open;
// on the bar's monitor either way.
void draw_tooltip(AppState& s, gui::Frame& frame, const Tooltip& tip, const char* id = "bar_tooltip") {
    // Without the bar's rectangle there is nothing to place the tooltip against, so none is shown
    // in this frame.
    const std::optional<gui::Rect> bar = frame.input().outer_rect;
    if (!bar) return;
    ImFont* font = font_at(s.fonts, kTooltipTextSize);
    const ImVec2 extent = font->CalcTextSizeA(kTooltipTextSize, FLT_MAX, 0.0f, tip.text.data(),
                                              tip.text.data() + tip.text.size());
    const gui::Vec2 size{std::ceil(extent.x + 2.0f * kTooltipPadding.x),
                         std::ceil(extent.y + 2.0f * kTooltipPadding.y)};
    const bool below_taken = s.response_open || s.listening;
    // The button lies in bar points, and adding the bar's left edge gives the screen position. For
    // a bar whose top is at 100 and a tooltip 24 high, the place above is 100 - 4 - 24 = 72.
    gui::Vec2 at{bar->min.x + tip.min.x,
                 below_taken ? bar->min.y - kTooltipGap - size.y : bar->max.y + kTooltipGap};
    const auto& areas = frame.input().work_areas;
    // With the bar's top at 10, the same tooltip would start at -18. That is above a work area
    // starting at 0, so it goes below after all, over whatever is open there.
    if (below_taken && !areas.empty() && at.y < areas.front().min.y) at.y = bar->max.y + kTooltipGap;
    at = place_near_bar(gui::Rect{at, {at.x + size.x, at.y + size.y}}, *bar, areas);

    frame.show_viewport(id, bar_tooltip_options(s.config, at, size), [&](gui::Frame& child) {
        // Position and size are sent on each draw, so an open tooltip follows the bar and adapts
        // to another text.
        child.send(gui::cmd::OuterPosition{at});
        child.send(gui::cmd::InnerSize{size});
        // The tooltip is a window of its own, so it is sent the setting separately from the bar.
        child.send(gui::cmd::ContentProtection{s.config.stealth});
        ImGuiIO& io = ImGui::GetIO();
        ui::Panel panel("bar_tooltip", {.flags = ImGuiWindowFlags_NoInputs});
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 max{io.DisplaySize.x, io.DisplaySize.y};
        dl->AddRectFilled(ImVec2(0.0f, 0.0f), max, packed(ui::chip_fill(s.config.background, true, s.config.opacity)),
                          4.0f);
        dl->AddRect(ImVec2(0.5f, 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                    packed(ui::card_border(s.config.background, s.config.opacity)), 4.0f, 0, 1.0f);
        dl->AddText(font, kTooltipTextSize, kTooltipPadding, packed(ui::to_ui_color(s.config.text_color)),
                    tip.text.data(), tip.text.data() + tip.text.size());
        panel.end();
    });
}

namespace {

constexpr float kMenuTextSize = 13.0f;
const ImVec2 kMenuPadding{6.0f, 6.0f};
constexpr float kMenuRowHeight = 22.0f;

// The right-click menu, as its own window under the bar (above it while
// the windows under the bar are open), at the click.
void draw_bar_menu(AppState& s, gui::Frame& frame) {
    const std::optional<gui::Rect> bar = frame.input().outer_rect;
    if (!bar) return;
    ImFont* font = font_at(s.fonts, kMenuTextSize);
    float widest = 0.0f;
    for (const char* row : kBarMenuRows) widest = std::max(widest, font->CalcTextSizeA(kMenuTextSize, FLT_MAX, 0.0f, row).x);
    // A widest text of 120 gives 120 + 12 + 24 = 156 points, and four rows would give 22 * 4 + 12
    // = 100. The height counts on the zero item spacing set below.
    const gui::Vec2 size{std::ceil(widest + 2.0f * kMenuPadding.x + 24.0f),
                         std::ceil(kMenuRowHeight * float(std::size(kBarMenuRows)) + 2.0f * kMenuPadding.y)};
    const bool below_taken = s.response_open || s.listening;
    gui::Vec2 at{bar->min.x + s.bar_menu_x, below_taken ? bar->min.y - kTooltipGap - size.y : bar->max.y + kTooltipGap};
    // No room above a bar at the top of the screen: below it, over the answer.
    const auto& areas = frame.input().work_areas;
    if (below_taken && !areas.empty() && at.y < areas.front().min.y) at.y = bar->max.y + kTooltipGap;
    at = place_near_bar(gui::Rect{at, {at.x + size.x, at.y + size.y}}, *bar, areas);

    // The callback writes this local and the code after show_viewport() reads it, so the callback
    // has to run before that call returns.
    int chosen = -1;
    frame.show_viewport("bar_menu", bar_menu_options(s.config, at, size), [&](gui::Frame& child) {
        // Returns before anything is pushed or begun, so there is nothing to balance, and `chosen`
        // stays at -1.
        if (child.input().close_requested) {
            s.bar_menu_open = false;
            child.send(gui::cmd::Close{});
            return;
        }
        child.send(gui::cmd::OuterPosition{at});
        child.send(gui::cmd::InnerSize{size});
        child.send(gui::cmd::ContentProtection{s.config.stealth});
        ImGuiIO& io = ImGui::GetIO();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kMenuPadding);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
        ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
        ImGui::Begin("bar_menu", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 max{io.DisplaySize.x, io.DisplaySize.y};
        dl->AddRectFilled(ImVec2(0.0f, 0.0f), max, packed(ui::chip_fill(s.config.background, true, s.config.opacity)),
                          5.0f);
        dl->AddRect(ImVec2(0.5f, 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                    packed(ui::card_border(s.config.background, s.config.opacity)), 5.0f, 0, 1.0f);
        // The number of pushed colours comes back from the call and has to be popped before the
        // window background colour, which went on the stack earlier.
        const int pushed = ui::apply_text_color(s.config.text_color);
        const bool has_answer = s.answer && !s.answer->text.empty();
        // Testing `has_answer` first keeps an absent answer from being dereferenced. Code counts
        // as present if the text holds a block or the answer carries code of its own.
        const bool has_code = has_answer && (last_code_block(s.answer->text) || !s.answer->code.empty());
        ImGui::PushFont(font);
        for (int i = 0; i < int(std::size(kBarMenuRows)); ++i) {
            // The row's index decides both what is enabled here and what happens in the switch
            // below, so reordering kBarMenuRows means changing both places.
            const bool enabled = i == 0 ? has_answer : i == 1 ? has_code : true;
            ImGui::BeginDisabled(!enabled);
            // The choice is only noted here. Acting on it waits until the child's windows and
            // styles are closed.
            if (ImGui::Selectable(kBarMenuRows[i], false, 0, ImVec2(0.0f, kMenuRowHeight))) chosen = i;
            ImGui::EndDisabled();
            ui::note_item(std::string("bar_menu/") + kBarMenuRows[i]);
        }
        ImGui::PopFont();
        ImGui::PopStyleColor(pushed);
        ImGui::End();
        ImGui::PopStyleColor();
        ImGui::PopStyleVar(3);
    });
    // Acted on in the bar's own frame: the clipboard belongs to the program.
    if (chosen < 0) return;
    s.bar_menu_open = false;
    switch (chosen) {
        case 0: copy_answer(s); break;
        case 1: copy_last_code_block(s); break;
        case 2: s.settings_open = true; break;
        // The last row does not quit at once; it opens the same confirmation as the quit button.
        default: s.quit_confirmation_open = true; break;
    }
}

// A right click anywhere on the bar opens its menu (again: closes it); a
// left click on the bar closes it.
void bar_menu_clicks(AppState& s) {
    // The first flag keeps the bar counted as hovered while one of its items is active, as can
    // happen in the very frame a press lands on the drag area.
    if (!ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem | ImGuiHoveredFlags_ChildWindows))
        return;
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        s.bar_menu_open = !s.bar_menu_open;
        // Stored relative to the bar, because draw_bar_menu() adds the bar's left edge again. An
        // open menu therefore moves along with the bar.
        s.bar_menu_x = ImGui::GetIO().MousePos.x - ImGui::GetWindowPos().x;
    } else if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        s.bar_menu_open = false;
    }
}

// The bar's rounded background and edge, faded in with its content.
void draw_background(const AppState& s) {
    ImGuiIO& io = ImGui::GetIO();
    // Both factors multiply the colour's own alpha: an opacity of 0.8 halfway through the fade
    // gives 0.4.
    const ui::UiColor fill =
        ui::with_alpha_factor(ui::to_ui_color(s.config.background), s.config.opacity * s.content_alpha);
    // Made from the faded fill, so the edge fades with it and needs no factor of its own.
    const ui::UiColor stroke = ui::scale_rgb(fill, 0.6f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 origin = ImGui::GetWindowPos();
    ImVec2 panel_max{origin.x + io.DisplaySize.x, origin.y + io.DisplaySize.y};
    dl->AddRectFilled(origin, panel_max, packed(fill), 5.0f);
    dl->AddRect(ImVec2(origin.x + 0.5f, origin.y + 0.5f), ImVec2(panel_max.x - 0.5f, panel_max.y - 0.5f),
                packed(stroke), 5.0f, 0, 1.0f);
}

// The drag area under everything else: a drag of the bar starts a window
// move.
void drag_area(AppState& s, gui::Frame& frame) {
    ImGui::SetCursorPos(ImVec2(0.0f, 0.0f));
    ImGui::InvisibleButton("drag", ImGui::GetIO().DisplaySize);
    // This button covers the whole bar and comes first, so it would claim the mouse for itself.
    // Allowing overlap lets the buttons submitted later take hover and clicks.
    ImGui::SetItemAllowOverlap();
    // The threshold of 2 points keeps a slight movement during a click from starting a window
    // move.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 2.0f)) {
        // The flag sends StartDrag once per drag, though this branch runs in each frame of it. It
        // is reset as soon as the drag condition no longer holds.
        if (!s.drag_started) {
            s.drag_started = true;
            frame.send(gui::cmd::StartDrag{});
        }
        // Read later in the frame: it holds back resizing and the side windows while the bar
        // moves.
        s.dragging = true;
    } else {
        s.drag_started = false;
        s.dragging = false;
    }
}

// The three hotkey hints, each with its icon and label, divided.
void hotkey_hints(const AppState& s, const ui::ChipLook& look, Row& row) {
    const auto& keys = s.config.hotkeys;
    row.item();
    // The hint texts are made from the config on each draw, so a changed hotkey shows without any
    // cache to refresh.
    hotkey_hint(look, hotkey_display_text(keys.show_hide), 1.0f);
    row.item();
    icon(look, ui::kIconEyeSlash, kHintIconSize, kBox);
    row.space(-1.0f);
    row.item();
    label(look, "Show/Hide", 0.0f);

    row.item();
    divider(s);

    row.item();
    hotkey_hint(look, hotkey_display_text(keys.screenshot));
    row.item();
    icon(look, ui::kIconCamera, kHintIconSize, kBox);
    row.item();
    label(look, "Take screenshot", -2.0f);
    row.space(1.0f);

    row.item();
    divider(s);

    row.item();
    hotkey_hint(look, hotkey_display_text(keys.voice));
    row.space(-3.0f);
    row.item();
    icon(look, ui::kIconMicrophone, kHintIconSize, kBox);
    row.item();
    label(look, "Hold voice", -3.0f);
    row.space(-3.0f);
}

// The settings button, and the quit button or its two-click confirmation.
// A hovered button's tooltip goes to `tooltip`.
void buttons(AppState& s, const ui::ChipLook& look, Row& row, std::optional<Tooltip>& tooltip) {
    row.item();
    if (icon_button(look, "settings", ui::kIconGear, kButtonIconSize, "Settings", tooltip)) s.settings_open = !s.settings_open;
    row.space(1.0f);
    // The branch is chosen before its clicks are handled, so opening or closing the confirmation
    // changes the row in the next frame. One click cannot both open it and answer it.
    if (s.quit_confirmation_open) {
        row.space(-2.0f);
        row.item();
        label(look, "Quit?", 0.0f);
        row.item();
        if (key_cap(look, "quit_yes", "Yes", true)) {
            // Only requests the exit; nothing is torn down in the middle of drawing the bar.
            s.quit_requested = true;
            s.quit_confirmation_open = false;
        }
        row.item();
        if (key_cap(look, "quit_no", "No", true)) s.quit_confirmation_open = false;
    } else {
        row.item();
        if (icon_button(look, "quit", ui::kIconX, kButtonIconSize, "Quit", tooltip)) s.quit_confirmation_open = true;
        row.space(1.0f);
        row.item();
        ImGui::Dummy(ImVec2(0.0f, kBox));
    }
}

// The window follows the content's size, except while it is dragged.
void fit_window(AppState& s, gui::Frame& frame, ImVec2 content) {
    if (s.dragging) return;
    gui::Vec2 size = control_bar_size({content.x, content.y}, s.quit_confirmation_open, s.response_open);
    float dx = size.x - s.main_inner_size.x;
    float dy = size.y - s.main_inner_size.y;
    // The squared distance is compared with 0.5. The target sizes are whole numbers, so a change
    // of one point gives 1 and passes, while small rounding differences send nothing.
    if (dx * dx + dy * dy > 0.5f) {
        // Remembered together with the command, so the same size is not sent again in the next
        // frame.
        s.main_inner_size = size;
        frame.send(gui::cmd::InnerSize{size});
    }
}

}  // namespace

void draw_control_bar(AppState& s, gui::Frame& frame) {
    const ui::ChipLook look = chip_look(s);
    ui::Panel panel("main_bar", {.item_spacing_x = kItemGap, .flags = ImGuiWindowFlags_NoBringToFrontOnFocus});
    draw_background(s);
    // A copy, so that the fade does not change the configured colour.
    config::ConfigColor faded_text = s.config.text_color;
    // An alpha of 200 halfway through the fade becomes 100. Clamping before the cast keeps the
    // value within a byte.
    faded_text.a = static_cast<uint8_t>(std::lround(std::clamp(float(faded_text.a) * s.content_alpha, 0.0f, 255.0f)));
    int pushed = ui::apply_text_color(faded_text);
    drag_area(s, frame);
    // Must run while the bar is the current window, because the hover test and the stored click
    // position refer to it.
    bar_menu_clicks(s);

    ImGui::SetCursorPos(ImVec2(8.0f, 4.0f));
    ImGui::BeginGroup();
    Row row;
    row.space(4.0f);
    hotkey_hints(s, look, row);
    row.item();
    divider(s);
    std::optional<Tooltip> tooltip;
    buttons(s, look, row, tooltip);
    ImGui::EndGroup();
    // Valid only straight after EndGroup(), while the group is the last item. fit_window() needs
    // this size at the end.
    const ImVec2 content = ImGui::GetItemRectSize();

    ImGui::PopStyleColor(pushed);
    // Closed before the side windows are drawn, since they begin ImGui windows and push styles of
    // their own.
    panel.end();
    // The menu goes before a tooltip and a tooltip before the notice. A drag suppresses all three,
    // because they are placed from the bar's rectangle.
    if (s.bar_menu_open && !s.dragging) {
        draw_bar_menu(s, frame);
    } else if (tooltip && !s.dragging) {
        draw_tooltip(s, frame, *tooltip);
    } else if (s.hotkeys_notice_due && !s.dragging && !s.settings_open && !s.response_open && !s.listening) {
        // Until the Hotkeys card was opened once: what the hotkeys take,
        // from the frame after the bar itself showed.
        if (!s.bar_was_shown) {
            // Asks for another frame, so the notice does not have to wait for some input to
            // trigger one.
            frame.request_repaint();
        } else if (auto notice = taken_shortcuts_bar_notice(s.config.hotkeys)) {
            // The zero rectangle stands in for a button and puts the notice at the bar's left
            // edge.
            Tooltip line{*notice, ImVec2(0.0f, 0.0f), ImVec2(0.0f, 0.0f)};
            draw_tooltip(s, frame, line, "bar_notice");
        }
    }
    fit_window(s, frame, content);
    // Set at the end, so the notice test above sees the value from the frame before.
    s.bar_was_shown = s.main_window_shown;
}

std::vector<float> control_bar_font_sizes() {
    // Covers the text and icon sizes used by the bar. The last entry adds the point that
    // icon_button() adds, and the menu's 13 is covered by the tooltip's equal size, so changing
    // either constant alone calls for an entry of its own.
    return {ui::kBodyTextSize, ui::kKeyCapTextSize, kTooltipTextSize, kHintIconSize, kButtonIconSize + 1.0f};
}

void install_control_bar(AppState& state) {
    state.hooks.control_bar = draw_control_bar;
    // The text goes in as a C string, so it ends at the first zero byte. The call works on the
    // current ImGui context.
    state.hooks.set_clipboard = [](const std::string& text) { ImGui::SetClipboardText(text.c_str()); };
}

}  // namespace zarvik::app
