/*
 * Draws the settings window in its own viewport and puts edits to the model, syntax, sliders,
 * checkboxes, colours and theme straight into the shared config. Each frame, draw_settings_window
 * handles a close request, sends the window commands, updates the screenshot permission line, runs
 * the hotkey capture hook, draws the panel and ends with autosave. The account and visibility
 * cards report changes back to draw_panel, which turns them into one sync request, while the theme
 * list and the colour pickers ask for a sync themselves. A typed API key is handed to
 * start_key_check instead of being written here. Style and font pushes must be popped in matching
 * numbers throughout.
 */
#include "windows/settings_window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "api/account_info.h"
#include "app/app_state.h"
#include "app/frame_update.h"
#include "app/shortcut_notice.h"
#include "platform/platform_texts.h"
#include "app/hotkey_strings.h"
#include "app/window_control.h"
#include "gui/gui.h"
#include "support/text.h"
#include "widgets/icons.h"
#include "widgets/key_field.h"
#include "widgets/panel.h"
#include "windows/hotkey_grid.h"

namespace zarvik::ui {

namespace {

// Left and right margins together take 27 off the window's width; the rest is the `avail` that the
// cards receive.
constexpr float kMarginLeft = 12, kMarginRight = 15, kMarginTop = 12, kMarginBottom = 12;
constexpr float kCardGap = 10;
// The gap between table cells. Tables get half of it as padding on each side of a cell, so two
// neighbours end up 8 apart across and 6 down.
const ImVec2 kGridSpacing{8, 6};
constexpr float kSliderHeight = 18;
const ImVec2 kSwatchSize{28, 16};
constexpr float kStripHeight = 32, kStripLift = 6;
constexpr float kSmall = 12;
// The key setup window's colour for a refused key, here for a refused hotkey.
constexpr Unmultiplied kRefusalColor{255, 170, 170, 255};

// Indexed by the Picker value, so the order must follow the enum. The titles also serve as the
// toolkit's window ids and have to stay distinct.
const char* const kPickerTitles[] = {"Background Color", "Text Color", "Divider Color"};

// Returns a reference into the config, so assigning through it changes the stored colour. Divider
// leaves the switch and is served by the final return, which also gives every path a result.
config::ConfigColor& picker_field(config::AppConfig& c, Picker p) {
    switch (p) {
    case Picker::Background: return c.background;
    case Picker::Text: return c.text_color;
    case Picker::Divider: break;
    }
    return c.divider_color;
}

// The cards across the whole panel (account, visibility) and the two boxes
// side by side (colours, hotkeys).
CardStyle full_width_card(const config::AppConfig& c) {
    return CardStyle{8, 8, 8, 8, 6, to_ui_color(c.divider_color)};
}
CardStyle side_by_side_card(const config::AppConfig& c) {
    return CardStyle{9, 4, 9, 9, 6, to_ui_color(c.divider_color)};
}

// Turns a 0 to 1 float into a byte. Clamping comes before the cast so that 1.2 becomes 255 instead
// of wrapping, and rounding makes 0.5 (127.5) come out as 128.
uint8_t channel(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// A drop-down list whose closed face is `face`. Returns the index picked
// this frame, or -1.
int drop_down(const char* id, std::string_view face, std::span<const config::VocabularyEntry> rows,
              float width, std::string_view current, bool enabled, bool case_blind) {
    int picked = -1;
    // A string_view need not end in a null character, which the toolkit's C interface requires,
    // hence the copy.
    std::string face_text(face);
    ImGui::BeginDisabled(!enabled);
    ImGui::SetNextItemWidth(width);
    // Text after "##" counts towards the widget's id but is not drawn, so the list has an identity
    // without a visible label.
    std::string label = std::string("##") + id;
    ImVec2 at = ImGui::GetCursorScreenPos();
    note_rect(id, at.x, at.y, at.x + width, at.y + ImGui::GetFrameHeight());
    // True only while the list is open; EndCombo may be called only in that case, whereas
    // EndDisabled below must run either way.
    if (ImGui::BeginCombo(label.c_str(), face_text.c_str(), ImGuiComboFlags_HeightLarge)) {
        for (size_t i = 0; i < rows.size(); ++i) {
            bool selected = case_blind ? support::equals_ignore_ascii_case(rows[i].value, current)
                                       : rows[i].value == current;
            // The row's id comes from its value: a label glued to "##" + value
            // would turn "C#" into "C###cs", which draws "C".
            ImGui::PushID(static_cast<int>(i));
            const std::string row_label(rows[i].label);
            if (ImGui::Selectable(row_label.c_str(), selected)) picked = static_cast<int>(i);
            ImGui::PopID();
            const std::string row_id = std::string(id) + "/" + std::string(rows[i].value);
            note_item(row_id);
            // What the row shows: the toolkit hides whatever follows "##".
            note_face(row_id, std::string_view(row_label.c_str(), ImGui::FindRenderedTextEnd(row_label.c_str())),
                      true);
            // Starts keyboard focus on the current entry when the list opens, which also brings it
            // into view in a long list.
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    note_face(id, face, enabled);
    return picked;
}

// Returns whether the card changed the record.
bool account_card(app::AppState& s, float avail) {
    // The result covers the model and the syntax only. A new key does not count as a change here,
    // because it goes to start_key_check.
    config::AppConfig& c = s.config;
    bool changed = false;
    Card card(full_width_card(c));
    const float inner = avail - 16;
    strong_text(s.fonts, "API Key", body_text_size());
    space(6);

    // Keeps 30 free beside the field for the gap of 6 and the eye button, but never makes the
    // field narrower than 140.
    KeyFieldResult field = key_field(s.fonts, s.key_input, s.show_key, "##api_token", "JWT / API token", std::max(inner - 30.0f, 140.0f));
    ImGui::SameLine(0.0f, 6.0f);
    // Drawn before the focus test below, because a click on this button is itself a way for the
    // field to lose focus.
    const bool eye = show_key_button(s.fonts, s.show_key);
    // Losing focus finishes the entry, except when the eye button took the focus: then the user is
    // only showing or hiding the key. Enter finishes it in either case.
    if (field.lost_focus && (field.enter || !eye)) {
        std::string typed(support::trim(s.key_input));
        // Both sides are trimmed, so added blanks alone start no check. Emptying the field does
        // count as a difference: start_key_check then gets an empty string and no initial check is
        // marked as pending.
        if (typed != support::trim(c.api_key)) {
            s.initial_check_pending = !typed.empty();
            s.start_key_check(typed);
        }
    }

    space(8);
    const bool model_swap = s.has_feature(config::kFeatureModelSwap);
    const bool specific = s.has_feature(config::kFeatureSpecificLanguage);
    // Without the feature the forced model is shown, but c.model is left alone, so the stored
    // choice reappears once the feature is there.
    std::string model = model_swap ? c.model : std::string(config::kForcedModel);
    std::string syntax(config::kDefaultSyntax);
    if (specific) {
        std::string_view trimmed = support::trim(c.preferred_syntax);
        if (!trimmed.empty()) syntax = std::string(trimmed);
    }
    // Two equal columns with a gap of 10: an inner width of 400 gives 195 each. Below 96 they stop
    // shrinking.
    const float w = std::max((inner - 10.0f) / 2.0f, 96.0f);

    ImGui::BeginGroup();
    if (model_swap) strong_text(s.fonts, "Model", body_text_size());
    else weak_text(s.fonts, "Model", body_text_size());
    // Model values are compared with case, unlike syntax values below. Without the feature the
    // list is disabled and yields -1.
    if (int i = drop_down("model_select", model, config::model_vocabulary(), w, model, model_swap, false); i >= 0)
        model = std::string(config::model_vocabulary()[size_t(i)].value);
    ImGui::EndGroup();
    ImGui::SameLine(0.0f, 10.0f);
    ImGui::BeginGroup();
    if (specific) strong_text(s.fonts, "Preferred syntax", body_text_size());
    else weak_text(s.fonts, "Preferred syntax", body_text_size());
    // The closed face shows the entry's label while `syntax` holds its value; the comparison
    // ignores case so that a stored value in other capitals still marks its row.
    if (int i = drop_down("preferred_syntax_select", syntax_face(syntax), config::syntax_vocabulary(), w, syntax,
                          specific, true);
        i >= 0)
        syntax = std::string(config::syntax_vocabulary()[size_t(i)].value);
    ImGui::EndGroup();

    if (model_swap && model != c.model) {
        c.model = model;
        changed = true;
    }
    // Also true without a pick when the stored value is blank or padded with spaces: `syntax` then
    // holds the default or the trimmed text, which is written back once and matches from the next
    // frame on.
    if (specific && syntax != c.preferred_syntax) {
        c.preferred_syntax = syntax;
        changed = true;
    }

    space(8);
    // Both prefixes must equal the start of the lines built by the api functions, since the
    // coloured part is cut off by prefix length alone. A line shorter than its prefix would make
    // substr throw.
    static constexpr std::string_view kPackage = "Active package: ";
    static constexpr std::string_view kCredits = "Remaining credits this month: ";
    std::string package = api::active_package_line(s.account);
    std::string credits = api::remaining_credits_line(s.account);
    text_at(s.fonts, kPackage, kSmall);
    ImGui::SameLine(0.0f, 0.0f);
    coloured_text(s.fonts, std::string_view(package).substr(kPackage.size()), kSmall, kAccentColor);
    text_at(s.fonts, kCredits, kSmall);
    ImGui::SameLine(0.0f, 0.0f);
    coloured_text(s.fonts, std::string_view(credits).substr(kCredits.size()), kSmall, kAccentColor);
    card.end();
    return changed;
}

enum class SliderDecimals { Two, AsWritten };

// A slider's value as a person writes it: "860", "14", "16.75"; the
// opacity always with two decimals.
std::string slider_value_text(float v, SliderDecimals decimals) {
    // Roomy enough for any finite float: the largest has 39 digits before the point, plus a sign,
    // the point and two decimals.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(v));
    std::string out(text);
    // Strips zeros, then a bare point: "860.00" becomes "860." and then "860", and "16.50" becomes
    // "16.5". The point stops the loop, so the zero that belongs to 860 survives.
    if (decimals == SliderDecimals::AsWritten) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
        // A tiny negative such as -0.001 prints as "-0.00" and would be left as "-0".
        if (out == "-0") out = "0";
    }
    return out;
}

// The slider's value text inside its frame, on the side the grab is not
// on: left of a grab in the right half, right of one in the left half.
void value_beside_grab(ImVec2 min, ImVec2 max, float t, const std::string& text, ImU32 colour) {
    // `t` is the grab's position from 0 to 1, and exactly 0.5 counts as the right half. With a
    // frame from 100 to 300, a pad of 6 and text 20 wide, t = 0.75 puts the text at 106 and t =
    // 0.25 puts it at 274.
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    const float pad = style.FramePadding.x + 2.0f;
    const float x = t >= 0.5f ? min.x + pad : max.x - pad - size.x;
    const float y = min.y + (max.y - min.y - size.y) / 2.0f;
    ImGui::GetWindowDrawList()->AddText(ImVec2(x, y), colour, text.c_str());
    note_rect("value:" + text, x, y, x + size.x, y + size.y);
}

// A slider over `value` that writes back only when moved, clamped.
bool slider_row(app::AppState& s, const char* label, const char* id, float& value, float lo, float hi,
                const char* format, SliderDecimals decimals) {
    // Must run inside a two-column table: the label takes the first cell of a new row and the
    // slider the second.
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    text_at(s.fonts, label, kSmall);
    ImGui::TableNextColumn();
    // The slider works on a copy, so a stored value outside the range stays as it is until the
    // user moves the slider.
    float v = value;
    // A negative width is measured back from the right edge; this tiny one makes the slider fill
    // its cell.
    ImGui::SetNextItemWidth(-FLT_MIN);
    // The toolkit centres the value on the slider, where the grab covers it:
    // the slider draws it invisibly and it is drawn again beside the grab.
    const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
    // The normal colour had to be read before this push; read afterwards, it would be the
    // transparent one and the value beside the grab would vanish too.
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
    bool moved = ImGui::SliderFloat(id, &v, lo, hi, format, ImGuiSliderFlags_AlwaysClamp);
    ImGui::PopStyleColor();
    // Skips the leading "##", so "##opacity" is noted as "opacity". Every id passed in must
    // therefore start with those two characters.
    note_item(id + 2);
    // Uses `v` after the slider has run, so text and side follow this frame's movement. `lo` and
    // `hi` must differ, as their difference is the divisor.
    value_beside_grab(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), (v - lo) / (hi - lo),
                      slider_value_text(v, decimals), text_colour);
    if (!moved) return false;
    value = std::clamp(v, lo, hi);
    return true;
}

bool visibility_card(app::AppState& s, float avail) {
    config::AppConfig& c = s.config;
    bool changed = false;
    CardStyle style = full_width_card(c);
    style.min_content_width = avail - 16;
    Card card(style);
    strong_text(s.fonts, "Visibility", body_text_size());
    space(6);
    const float font = ImGui::GetFontSize();
    // A frame is as tall as its font plus twice the vertical padding, so a font of 13 gets 2.5
    // above and below to reach 18. A font taller than 18 gets no padding.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, std::max((kSliderHeight - font) / 2.0f, 0.0f)));
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(kGridSpacing.x / 2, kGridSpacing.y / 2));
    if (ImGui::BeginTable("visibility_grid", 2, ImGuiTableFlags_SizingFixedFit, ImVec2(avail - 16, 0))) {
        ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableSetupColumn("slider", ImGuiTableColumnFlags_WidthStretch);
        // The |= form always evaluates its right side. A short-circuiting || would leave out the
        // remaining rows in the frame where one slider moved.
        changed |= slider_row(s, "Window opacity", "##opacity", c.opacity, config::kOpacityRange.low,
                              config::kOpacityRange.high, "%.2f",
                              SliderDecimals::Two);
        changed |= slider_row(s, "Max response width", "##response_max_width", c.response_max_width,
                              config::kResponseMaxWidthRange.low, config::kResponseMaxWidthRange.high, "%.3f", SliderDecimals::AsWritten);
        changed |= slider_row(s, "Max response height", "##response_max_height", c.response_max_height,
                              config::kResponseMaxHeightRange.low, config::kResponseMaxHeightRange.high, "%.3f", SliderDecimals::AsWritten);
        changed |= slider_row(s, "Response font size", "##response_font_size", c.response_font_size,
                              config::kResponseFontSizeRange.low, config::kResponseFontSizeRange.high,
                              "%.3f", SliderDecimals::AsWritten);
        ImGui::EndTable();
    }
    // Takes off both the frame and the cell padding, so the checkboxes below use the ordinary
    // frame height.
    ImGui::PopStyleVar(2);
    space(6);
    ImGui::PushFont(font_at(s.fonts, kSmall + 1));
    changed |= ImGui::Checkbox("Stealth (exclude from capture)", &c.stealth);
    note_item("stealth");
    if (const std::string_view note = platform::platform_text(platform::PlatformText::StealthNote);
        !note.empty()) {
        // The font is popped for the note and pushed again after it, which keeps the single
        // PopFont at the end matched with or without a note.
        ImGui::PopFont();
        weak_text(s.fonts, note, kSmall - 1.0f, avail - 16);
        ImGui::PushFont(font_at(s.fonts, kSmall + 1));
    }
    changed |= ImGui::Checkbox("Always on top", &c.always_on_top);
    note_item("always_on_top");
    ImGui::PopFont();
    card.end();
    return changed;
}

// The invisible button reserves the space and takes the click, while the draw list only paints
// over it. The id carries the picker's number so that the three swatches stay distinct.
void swatch(app::AppState& s, Picker p) {
    const config::ConfigColor& colour = picker_field(s.config, p);
    ImVec2 min = ImGui::GetCursorScreenPos();
    std::string id = std::string("swatch_") + std::to_string(static_cast<int>(p));
    bool clicked = ImGui::InvisibleButton(id.c_str(), kSwatchSize);
    note_item(id);
    ImVec2 max{min.x + kSwatchSize.x, min.y + kSwatchSize.y};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, packed(to_ui_color(colour)), 3.0f);
    dl->AddRect(min, max, IM_COL32(kSwatchBorder.r, kSwatchBorder.g, kSwatchBorder.b, kSwatchBorder.a), 3.0f, 0,
                1.0f);
    if (clicked) toggle_picker(s, p);
}

// Returns nothing, unlike the two cards above it: a new theme requests its own sync, and a swatch
// only opens or closes a picker.
void colours_card(app::AppState& s, const BoxWidths& b) {
    config::AppConfig& c = s.config;
    CardStyle style = side_by_side_card(c);
    style.min_content_width = b.left_inner;
    style.min_content_height = 149;
    Card card(style);
    strong_text(s.fonts, "Colors & Theme", body_text_size());
    space(6);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(kGridSpacing.x / 2, kGridSpacing.y / 2));
    if (ImGui::BeginTable("color_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        // Listed in Picker order, because the row number is cast straight to a Picker.
        const char* labels[] = {"Background", "Text", "Divider"};
        for (int i = 0; i < 3; ++i) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            text_at(s.fonts, labels[i], kSmall);
            ImGui::TableNextColumn();
            swatch(s, static_cast<Picker>(i));
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    space(15);
    text_at(s.fonts, "Theme", kSmall);
    int picked = drop_down("theme_select", c.theme, config::theme_vocabulary(), std::max(b.left_inner, 88.0f),
                           c.theme, true, false);
    if (picked >= 0) {
        std::string chosen(config::theme_vocabulary()[size_t(picked)].value);
        // Picking the theme that is already set causes no sync.
        if (chosen != c.theme) {
            c.theme = chosen;
            s.request_settings_sync();
        }
    }
    card.end();
}

// Shows one of two things in the same table: the app's own editable grid, or the shortcuts the
// desktop has assigned. A refusal message, if there is one, appears below either.
void hotkeys_card(app::AppState& s, const BoxWidths& b) {
    app::hotkeys_card_seen(s);
    CardStyle style = side_by_side_card(s.config);
    const float width = std::max(b.right_inner - 4.0f, 0.0f);
    style.min_content_width = width;
    style.min_content_height = 142;
    Card card(style);
    strong_text(s.fonts, "Hotkeys", body_text_size());
    space(6);
    // Where the desktop assigns the keys there is nothing to arm here.
    const std::optional<platform::DesktopShortcuts> desktop =
        s.hotkeys.manager ? s.hotkeys.manager->desktop_shortcuts() : std::nullopt;
    if (desktop) s.editing_slot = app::kNoHotkeyAction;
    using app::HotkeyAction;
    // Ends the editing of a screenshot or voice hotkey when its feature is no longer available, so
    // a slot for a locked action does not stay selected.
    if ((s.editing_slot == size_t(HotkeyAction::Screenshot) && !s.has_feature(config::kFeatureScreenshot)) ||
        (s.editing_slot == size_t(HotkeyAction::Voice) && !s.has_feature(config::kFeatureVoice)))
        s.editing_slot = app::kNoHotkeyAction;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(kGridSpacing.x / 2, kGridSpacing.y / 2));
    if (ImGui::BeginTable("hotkey_grid", 2, ImGuiTableFlags_SizingFixedFit, ImVec2(width, 0))) {
        if (desktop)
            draw_desktop_shortcuts(s, *desktop);
        else
            draw_hotkey_grid(s);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    if (desktop) {
        weak_text(s.fonts, app::desktop_shortcuts_line(*desktop), kSmall - 1.0f, width);
        // The button needs both version 2 or later and the Bound phase; in other cases only the
        // line of text appears.
        if (desktop->version >= 2 && desktop->phase == platform::DesktopShortcuts::Phase::Bound) {
            if (ImGui::SmallButton("Change in the desktop")) (void)s.hotkeys.manager->configure_desktop_shortcuts();
            note_item("desktop_shortcuts_settings");
        }
    }
    if (s.hotkey_refusal) coloured_text(s.fonts, *s.hotkey_refusal, kSmall - 1.0f, kRefusalColor, width);
    card.end();
}

// The chip's background depends on the size of its content, which is known only after drawing it.
// The content therefore goes into channel 1 first and the background into channel 0 afterwards;
// merging puts channel 0 underneath.
void save_chip(app::AppState& s, double time) {
    using Kind = config::SettingsSyncState::Kind;
    const auto& state = s.file.sync_state;
    // Leaves before the channels are split, so no merge is owed.
    if (state.kind == Kind::None) return;
    const config::AppConfig& c = s.config;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(start.x + 8, start.y + 4));
    ImGui::BeginGroup();
    if (state.kind == Kind::Saving) {
        spinner(kSmall, time);
    } else {
        text_at(s.fonts, icon_text(kIconFloppyDisk), kSmall);
    }
    ImGui::SameLine(0.0f, 6.0f);
    text_at(s.fonts, config::sync_state_text(state), kSmall);
    ImGui::EndGroup();
    // After EndGroup the last item is the whole group, so this corner covers both icon and text.
    // Adding 8 and 4 repeats the inset used at the start.
    ImVec2 max = ImGui::GetItemRectMax();
    max = ImVec2(max.x + 8, max.y + 4);
    dl->ChannelsSetCurrent(0);
    dl->AddRectFilled(start, max, packed(chip_fill(c.background, false, c.opacity)), 6.0f);
    dl->AddRect(ImVec2(start.x + 0.5f, start.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                packed(card_border(c.background, c.opacity)), 6.0f, 0, 1.0f);
    dl->ChannelsMerge();
    note_item("save_chip");
}

// The line about screenshot permission, above the bottom strip, when
// there is one: its height (0 without it).
float permission_row_height(app::AppState& s, float avail) {
    // Measures what draw_permission_row will draw, so font, wrap width and button allowance must
    // agree with it. Text 14 tall needs 24, or 50 when the button is offered (14 + 26 + 10).
    const app::PermissionLine& line = s.screenshot_permission.line();
    using Kind = app::PermissionLine::Kind;
    if (line.kind == Kind::None) return 0.0f;
    ImGui::PushFont(font_at(s.fonts, kSmall));
    float text_h = ImGui::CalcTextSize(line.text.c_str(), nullptr, false, avail).y;
    ImGui::PopFont();
    if (line.kind == Kind::CanAsk) text_h += 26.0f;  // the button under it
    return text_h + 10.0f;
}

void draw_permission_row(app::AppState& s, float avail, float top, double time) {
    const app::PermissionLine& line = s.screenshot_permission.line();
    using Kind = app::PermissionLine::Kind;
    // Of the 10 spare units in the measured height, 4 go above the text and the rest stays below.
    ImGui::SetCursorPos(ImVec2(kMarginLeft, top + 4.0f));
    ImGui::BeginGroup();
    if (line.kind == Kind::Asking) {
        spinner(kSmall, time);
        ImGui::SameLine(0.0f, 6.0f);
    }
    ImGui::PushFont(font_at(s.fonts, kSmall));
    // The wrap position counts from the cursor, so the text keeps the full width `avail` even
    // after the spinner has shifted it, and breaks into the same lines as when it was measured.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + avail);
    ImGui::TextUnformatted(line.text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
    note_item("permission_line");
    if (line.kind == Kind::CanAsk) {
        if (ImGui::Button(app::kAskPermissionButton)) s.screenshot_permission.ask();
        note_item("permission_button");
    }
    ImGui::EndGroup();
}

// Both the window's close request and the Close button end up here. Besides closing the viewport,
// it cancels the permission request and drops the hotkey slot being edited, so neither carries
// over to the next opening.
void close_settings(app::AppState& s, gui::Frame& frame) {
    s.screenshot_permission.cancel();
    s.settings_open = false;
    s.editing_slot = app::kNoHotkeyAction;
    frame.send(gui::cmd::Close{});
}

void picker_windows(app::AppState& s) {
    for (int i = 0; i < 3; ++i) {
        if (!s.color_pickers_open[size_t(i)]) continue;
        const Picker p = static_cast<Picker>(i);
        // Applies only when the picker appears, so the user can drag it elsewhere afterwards.
        ImGui::SetNextWindowPos(ImVec2(20.0f, 150.0f), ImGuiCond_Appearing);
        bool keep = true;
        // Both helpers return how many colours they pushed; the sum is popped after End, once per
        // open picker.
        int pushed = apply_text_color(s.config.text_color);
        pushed += push_readable_fills(s.config.text_color, to_ui_color(s.config.background));
        // The null pointer means no close cross in the title bar. End has to follow whatever Begin
        // returns.
        ImGui::Begin(kPickerTitles[i], nullptr,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                         ImGuiWindowFlags_NoSavedSettings);
        config::ConfigColor& field = picker_field(s.config, p);
        // The text colour has no transparency: its picker offers no alpha, and stored_color writes
        // 255.
        const bool opaque = p == Picker::Text;
        PickerColor shown = picker_color(field);
        ImGuiColorEditFlags flags = ImGuiColorEditFlags_PickerHueBar | ImGuiColorEditFlags_NoSidePreview |
                                    ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel;
        flags |= opaque ? ImGuiColorEditFlags_NoAlpha : (ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_AlphaPreviewHalf);
        ImGui::SetNextItemWidth(200.0f);
        std::string id = std::string("##picker_") + std::to_string(i);
        if (ImGui::ColorPicker4(id.c_str(), shown.rgba, flags)) {
            config::ConfigColor chosen = stored_color(shown, opaque);
            // Compared after rounding to bytes, so a drag too small to change any channel causes
            // no sync.
            if (!(chosen == field)) {
                field = chosen;
                s.request_settings_sync();
            }
        }
        note_item("picker");
        if (ImGui::Button("Close")) keep = false;
        note_item("picker_close");
        ImGui::End();
        ImGui::PopStyleColor(pushed);
        if (!keep) s.color_pickers_open[size_t(i)] = false;
    }
}

// `permission_row`: the height of the line about screenshot permission
// above the bottom strip (0: none).
void draw_panel(app::AppState& s, gui::Frame& frame, float permission_row) {
    config::AppConfig& c = s.config;
    ImGuiIO& io = ImGui::GetIO();
    // The flag keeps the panel behind the open picker windows when the user clicks on it.
    Panel panel("settings_panel", {.item_spacing_x = 6.0f, .flags = ImGuiWindowFlags_NoBringToFrontOnFocus});
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 min = ImGui::GetWindowPos();
    ImVec2 max{min.x + io.DisplaySize.x, min.y + io.DisplaySize.y};
    // The settings window shows the background as stored, without the opacity.
    UiColor fill = to_ui_color(c.background);
    dl->AddRectFilled(min, max, packed(fill));
    dl->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), packed(scale_rgb(fill, 0.6f)),
                0.0f, 0, 1.0f);
    int pushed = apply_text_color(c.text_color);
    pushed += push_readable_fills(c.text_color, fill);
    ImGui::PushFont(font_at(s.fonts, kSmall + 1));

    const float avail = io.DisplaySize.x - kMarginLeft - kMarginRight;
    ImGui::SetCursorPos(ImVec2(kMarginLeft, kMarginTop));
    ImGui::BeginGroup();
    bool changed = account_card(s, avail);
    space(kCardGap);
    changed |= visibility_card(s, avail);
    space(kCardGap);

    const BoxWidths b = box_widths(avail);
    ImVec2 row = ImGui::GetCursorScreenPos();
    ImGui::BeginChild("colors_box", ImVec2(b.left, 167), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
    colours_card(s, b);
    ImGui::EndChild();
    // EndChild moves the cursor below the first box, so the second is placed by hand at the same
    // height. The 10 between them is the gap that box_widths set aside.
    ImGui::SetCursorScreenPos(ImVec2(row.x + b.left + 10.0f, row.y));
    note_rect("hotkeys_box", row.x + b.left + 10.0f, row.y, row.x + b.left + 10.0f + std::max(b.right - 4.0f, 0.0f),
              row.y + 160);
    ImGui::BeginChild("hotkeys_box", ImVec2(std::max(b.right - 4.0f, 0.0f), 160), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
    hotkeys_card(s, b);
    ImGui::EndChild();
    ImGui::EndGroup();

    // The bottom strip sits on the panel's lower edge.
    const float strip_top = io.DisplaySize.y - kStripLift - kStripHeight;
    // The row ends where the strip begins. At a display height of 600 the strip starts at 562, so
    // a row of 50 starts at 512.
    if (permission_row > 0.0f) draw_permission_row(s, avail, strip_top - permission_row, frame.input().time);
    ImGui::SetCursorPos(ImVec2(kMarginLeft, strip_top + (kStripHeight - 20.0f) / 2.0f));
    save_chip(s, frame.input().time);
    ImGui::PushFont(font_at(s.fonts, 15.3f));
    const char* close_label = "Close";
    // Computes the button's size the way the toolkit does, text plus padding on both sides, to
    // align it with the right margin. It must be measured under the font pushed just above.
    float close_w = ImGui::CalcTextSize(close_label).x + ImGui::GetStyle().FramePadding.x * 2.0f;
    float close_h = ImGui::GetFontSize() + ImGui::GetStyle().FramePadding.y * 2.0f;
    ImGui::SetCursorPos(ImVec2(kMarginLeft + avail - close_w, strip_top + (kStripHeight - close_h) / 2.0f));
    bool close = ImGui::Button(close_label);
    note_item("close");
    ImGui::PopFont();

    ImGui::PopFont();
    ImGui::PopStyleColor(pushed);
    panel.end();

    picker_windows(s);
    // A list that just opened shows from its next frame on, and only while
    // frames run: keep them coming while one is open.
    if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) frame.request_repaint_after(std::chrono::milliseconds(16));
    // However many controls changed in this frame, they lead to a single request here.
    if (changed) s.request_settings_sync();
    // Closing waits until the panel and the pickers have ended and popped their styles, and until
    // the changes of this frame have been passed on.
    if (close) close_settings(s, frame);
}

}  // namespace

// Splits the width, less a gap of 10, at 43 percent: 500 gives 210.7 left and 279.3 right. The
// inner max keeps the clamp's upper bound from falling below 112, which would be undefined. When
// space is short the minimums win: 200 gives 112 and 142, more than is available.
BoxWidths box_widths(float available) {
    const float a = available - 10.0f;
    BoxWidths b{};
    b.left = std::clamp(a * 0.43f, 112.0f, std::max(a - 142.0f, 112.0f));
    b.right = std::max(a - b.left, 142.0f);
    b.left_inner = std::max(b.left - 13.0f, 72.0f);
    b.right_inner = std::max(b.right - 13.0f, 96.0f);
    return b;
}

// A value that is not in the vocabulary comes back unchanged, so the closed list still shows what
// is stored.
std::string syntax_face(std::string_view value) {
    for (const auto& row : config::syntax_vocabulary())
        if (support::equals_ignore_ascii_case(row.value, value)) return std::string(row.label);
    return std::string(value);
}

// Dividing by 255 here and rounding in stored_color cancel out, so a colour that is opened but not
// altered keeps its exact bytes.
PickerColor picker_color(const config::ConfigColor& c) {
    return PickerColor{{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}};
}

config::ConfigColor stored_color(const PickerColor& p, bool opaque) {
    return config::ConfigColor{channel(p.rgba[0]), channel(p.rgba[1]), channel(p.rgba[2]),
                               opaque ? uint8_t(255) : channel(p.rgba[3])};
}

// Clears all three flags before setting one, so at most one picker is open. The old state must be
// read first, or clicking the swatch of an open picker would reopen it instead of closing it.
void toggle_picker(app::AppState& s, Picker p) {
    const size_t i = static_cast<size_t>(p);
    const bool was_open = s.color_pickers_open[i];
    s.color_pickers_open = {};
    s.color_pickers_open[i] = !was_open;
}

void draw_settings_window(app::AppState& s, gui::Frame& frame, WidgetRects* rects) {
    frame.show_viewport(kSettingsViewport, app::settings_options(s.config), [&](gui::Frame& child) {
        ProbeScope probe(rects);
        // A frame that closes the window draws nothing and sends no other window commands.
        if (child.input().close_requested) {
            close_settings(s, child);
            return;
        }
        for (const auto& command : app::settings_commands(s.config)) child.send(command);
        // A line about screenshot permission makes the window taller.
        s.screenshot_permission.check();
        s.screenshot_permission.poll();
        // Uses the configured window width less the margins, which equals the panel's `avail` as
        // long as the window has that width.
        const float permission_row =
            permission_row_height(s, app::kSettingsInnerSize.x - kMarginLeft - kMarginRight);
        if (permission_row > 0.0f)
            child.send(gui::cmd::InnerSize{{app::kSettingsInnerSize.x, app::kSettingsInnerSize.y + permission_row}});
        // The hook may be unset. It runs ahead of the panel, so the hotkeys card already shows the
        // result of a key pressed in this frame.
        if (s.hooks.capture_hotkey_key) s.hooks.capture_hotkey_key(s, child);
        draw_panel(s, child, permission_row);
        // Comes last so that it sees the edits and sync requests made while drawing.
        app::run_autosave(s);
    });
}

// Nothing in draw_settings_window tests settings_open, so the hook should be called only while the
// window is meant to be open.
void install_settings_window(app::AppState& state) {
    state.hooks.settings = [](app::AppState& s, gui::Frame& frame) { draw_settings_window(s, frame); };
}

}  // namespace zarvik::ui
