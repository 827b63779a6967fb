/*
 * Draws the setup window where the user pastes an API key, and installs it as the state's
 * key_setup hook. Each run of the hook shows a child viewport, sends its window commands and draws
 * one card with the panel link, the key field, the buttons and a status line. The key is not
 * checked here: a submit hands the typed text to start_key_check, and later frames show what
 * s.key_state has become. Closing the window and pressing Quit both set s.quit_requested. The
 * link's text and target come from the same origin, so they name the same host.
 */
#include "windows/key_setup_window.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include "app/app_state.h"
#include "app/frame_update.h"
#include "app/window_control.h"
#include "gui/gui.h"
#include "support/text.h"
#include "widgets/key_field.h"
#include "widgets/panel.h"

#ifndef ZARVIK_WEB_ORIGIN
#define ZARVIK_WEB_ORIGIN "https://zarvik.com"
#endif

namespace zarvik::ui {

namespace {

// Starts with the slash that without_scheme strips from the origin's end, so the joined text has
// exactly one between them.
constexpr std::string_view kPanelPage = "/panel/keys";

// Returns a view into the caller's text, which must outlive it. With "https" the separator is
// found at 5, so 8 characters go; an origin without a scheme only loses its trailing slashes.
std::string_view without_scheme(std::string_view origin) {
    if (auto at = origin.find("://"); at != std::string_view::npos) origin.remove_prefix(at + 3);
    while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
    return origin;
}

constexpr float kMargin = 12.0f;
constexpr float kSmallText = 12.0f;

}  // namespace

std::string_view web_origin() { return ZARVIK_WEB_ORIGIN; }

std::string key_panel_link_text(std::string_view origin) {
    return std::string(without_scheme(origin)) + std::string(kPanelPage);
}

std::string key_panel_link_target(std::string_view origin) {
    return "https://" + key_panel_link_text(origin);
}

namespace {

// A link blue that reads on the panel it sits on, whatever the theme.
Unmultiplied link_colour(const config::AppConfig& c) {
    // Compares against the plain background colour, without the configured opacity. On equal
    // contrast the light blue wins.
    const Unmultiplied panel = unmultiply(to_ui_color(c.background));
    const Unmultiplied dark_blue{0, 102, 204, 255}, light_blue{90, 170, 255, 255};
    return contrast_ratio(light_blue, panel) >= contrast_ratio(dark_blue, panel) ? light_blue : dark_blue;
}

// The link's text; opens the target when clicked.
void web_link(app::AppState& s, KeySetupContext& ctx) {
    const std::string text = key_panel_link_text(web_origin());
    const float size = body_text_size();
    ImFont* font = font_at(s.fonts, size);
    // Taken before the button moves the cursor: the text and underline are drawn by hand over the
    // button's area, which does the layout and takes the clicks.
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
    bool clicked = ImGui::InvisibleButton("panel_link", extent);
    note_item("panel_link");
    Unmultiplied c = link_colour(s.config);
    ImU32 colour = IM_COL32(c.r, c.g, c.b, c.a);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddText(font, size, pos, colour, text.c_str());
    // Still refers to the invisible button, since draw list calls add no item. Another widget
    // placed in between would take over the hover test.
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        float y = pos.y + extent.y - 1.0f;
        dl->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + extent.x, y), colour, 1.0f);
        ImGui::SetTooltip("%s", key_panel_link_target(web_origin()).c_str());
    }
    // Without a launcher the link still draws and shows its tooltip, but a click does nothing.
    if (clicked && ctx.browser) ctx.browser->open(key_panel_link_target(web_origin()));
}

void status_line(app::AppState& s, double time, float width) {
    using Kind = app::KeyState::Kind;
    switch (s.key_state.kind) {
    case Kind::Unchecked:
        text_at(s.fonts, "Enter your Zarvik API key to continue.", kSmallText);
        break;
    case Kind::Checking:
        spinner(kSmallText, time);
        ImGui::SameLine(0.0f, 6.0f);
        text_at(s.fonts, "Checking key and loading features...", kSmallText);
        break;
    case Kind::Valid:
        text_at(s.fonts, "Key is valid.", kSmallText);
        break;
    case Kind::Invalid:
        coloured_text(s.fonts, s.key_state.message, kSmallText, kInvalidKeyColor, width);
        if (s.key_retry) {
            // Which address, since the message says only "connection"; and
            // that nothing needs doing: the check runs again by itself.
            const auto left = std::chrono::ceil<std::chrono::seconds>(s.key_retry->due - s.now);
            // The wait is rounded up, so 2.3 s left reads as 3; a due time already reached gives 0
            // or less and reads as 1.
            const std::string retry = "Could not reach " + app::service_origin(s.endpoints.key_check_url) +
                                      "; trying again in " + std::to_string(std::max<long long>(left.count(), 1)) +
                                      " s.";
            weak_text(s.fonts, retry, kSmallText, width);
        }
        break;
    }
}

void draw_content(app::AppState& s, gui::Frame& frame, KeySetupContext& ctx) {
    const config::AppConfig& c = s.config;
    ImGuiIO& io = ImGui::GetIO();
    Panel panel("app_setup_panel", {.item_spacing_x = 6.0f});
    const bool appearing = ImGui::IsWindowAppearing();

    // The panel: background faded by the opacity, a darker edge.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 min = ImGui::GetWindowPos();
    ImVec2 max{min.x + io.DisplaySize.x, min.y + io.DisplaySize.y};
    dl->AddRectFilled(min, max, packed(panel_fill(c.background, c.opacity)));
    dl->AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                packed(panel_border(c.background, c.opacity)), 0.0f, 0, 1.0f);
    // Counts the colours pushed by both calls. The pop below must use this exact number, or
    // ImGui's style stack is left unbalanced.
    int pushed = apply_text_color(c.text_color);
    pushed += push_readable_fills(c.text_color, to_ui_color(c.background));

    ImGui::SetCursorPos(ImVec2(kMargin, kMargin));
    CardStyle card_style{kMargin, kMargin, kMargin, kMargin, 6.0f, card_border(c.background, c.opacity)};
    // What is left inside the window's margins and the card's padding: a 600 wide window gives 600
    // - 24 - 12 - 12 = 552. The card's content, the wrapped text and the status line use 4 less,
    // 548.
    const float avail = io.DisplaySize.x - 2.0f * kMargin - card_style.left - card_style.right;
    card_style.min_content_width = avail - 4.0f;
    Card card(card_style);

    strong_text(s.fonts, "Zarvik App Key Required", 16.0f);
    space(6.0f);
    ImGui::PushFont(font_at(s.fonts, body_text_size()));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + avail - 4.0f);
    ImGui::TextUnformatted("This app requires an API key from your Zarvik website panel before it can be used.");
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
    space(2.0f);
    text_at(s.fonts, "Generate a key here:", body_text_size());
    ImGui::SameLine();
    web_link(s, ctx);
    space(10.0f);
    strong_text(s.fonts, "API Key", body_text_size());
    space(4.0f);

    // The key field gets the keyboard when the window first shows, so a
    // user who just starts typing reaches it, and again when a check has
    // just failed, so the corrected key can be typed at once.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID last_state_id = ImGui::GetID("last_key_state");
    const int state_now = static_cast<int>(s.key_state.kind);
    // True only in the frame where the kind turns Invalid. The default for a missing entry is the
    // current kind, so a first frame that is already Invalid does not count. The old value must be
    // read before the line below overwrites it.
    const bool just_failed = s.key_state.kind == app::KeyState::Kind::Invalid &&
                             storage->GetInt(last_state_id, state_now) != state_now;
    storage->SetInt(last_state_id, state_now);
    // Acts on the next widget submitted, so nothing may come between this and the key field.
    if (appearing || just_failed) ImGui::SetKeyboardFocusHere();
    KeyFieldResult field = key_field(s.fonts, s.key_input, s.show_key, "##api_key", "Paste Zarvik API key", std::max(avail - 30.0f, 220.0f));
    ImGui::SameLine();
    show_key_button(s.fonts, s.show_key);

    space(8.0f);
    const bool checking = s.key_state.kind == app::KeyState::Kind::Checking;
    ImGui::PushFont(font_at(s.fonts, body_text_size()));
    // Only the apply button is blocked during a check; Quit stays outside the disabled block and
    // keeps working.
    ImGui::BeginDisabled(checking);
    bool apply = ImGui::Button("Apply key");
    ImGui::EndDisabled();
    note_item("apply_key");
    ImGui::SameLine();
    bool quit = ImGui::Button("Quit");
    note_item("quit");
    ImGui::PopFont();

    space(8.0f);
    status_line(s, frame.input().time, avail - 4.0f);
    card.end();

    ImGui::PopStyleColor(pushed);
    panel.end();

    // Enter submits as the button does, while leaving the field by Tab or a click does not. Both
    // requests are acted on after the panel has ended, so the whole frame is drawn from one key
    // state.
    if ((field.lost_focus && field.enter) || apply) s.start_key_check(s.key_input);
    if (quit) s.quit_requested = true;
}

}  // namespace

void draw_key_setup_window(app::AppState& s, gui::Frame& frame, KeySetupContext ctx) {
    // The callback captures the state and the by-value context by reference, so it must run before
    // this call returns.
    frame.show_viewport(kKeySetupViewport, app::key_setup_options(s.config), [&](gui::Frame& child) {
        ProbeScope probe(ctx.rects);
        // Leaves before any widget is drawn, so a closing window cannot also start a key check in
        // that frame.
        if (child.input().close_requested) {
            s.quit_requested = true;
            child.send(gui::cmd::Close{});
            return;
        }
        for (const auto& command : app::key_setup_commands(s.config)) child.send(command);
        // The window manager maps a new window after the main one took the
        // focus; ask for it during the first frames.
        if (ImGui::GetFrameCount() <= 2) child.send(gui::cmd::Focus{});
        draw_content(s, child, ctx);
    });
}

void install_key_setup_window(app::AppState& state) {
    // Shared with the hook's capture, which keeps the launcher alive as long as the hook; the
    // context only borrows a raw pointer for each draw.
    auto browser = std::make_shared<platform::BrowserLauncher>(state.log());
    state.hooks.key_setup = [browser](app::AppState& s, gui::Frame& frame) {
        // Runs on each call of the hook, whether or not the link was clicked.
        browser->reap();
        draw_key_setup_window(s, frame, KeySetupContext{browser.get(), nullptr});
    };
}

}  // namespace zarvik::ui
