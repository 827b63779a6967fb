// Colour rules and themes of the shared look.

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdlib>

#include "widgets/look_and_feel.h"

namespace zarvik::ui {
namespace {

using config::ConfigColor;

// Colour channels are scaled by alpha in linear light and then encoded back to sRGB, while alpha
// itself is copied. White at alpha 128 is 128 / 255 = 0.502 in linear light, which encodes to
// about 0.737, or 188.
TEST(ColorRules, ToUiColorPremultipliesGammaCorrectly) {
    struct Case {
        ConfigColor in;
        UiColor want;
    };
    const Case cases[] = {
        {{10, 20, 30, 255}, {10, 20, 30, 255}},     // opaque: unchanged
        {{200, 100, 50, 0}, {0, 0, 0, 0}},          // fully transparent
        {{255, 255, 255, 128}, {188, 188, 188, 128}},  // in linear light, not 128
        {{0, 0, 0, 77}, {0, 0, 0, 77}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_ui_color(c.in), c.want) << int(c.in.r) << "," << int(c.in.a);
    }
}

TEST(ColorRules, PanelFillAndBorderOfTheDefaultBackground) {
    const ConfigColor bg{51, 51, 51, 255};
    // Opacity multiplies the background's alpha: 255 * 0.6 = 153 for fill and border alike. Both
    // results are premultiplied, so they go through unmultiply before a channel can be compared
    // with the configured 51.
    const UiColor fill = panel_fill(bg, 0.6f);
    const UiColor border = panel_border(bg, 0.6f);
    EXPECT_EQ(fill.a, 153);
    EXPECT_EQ(border.a, 153);
    const Unmultiplied f = unmultiply(fill);
    const Unmultiplied b = unmultiply(border);
    // 8-bit premultiplied storage may move a channel by one on the way back.
    EXPECT_LE(std::abs(f.r - 51), 1);
    // The border is a darker shade of the fill. With f.r at 51 the target is lround(30.6) = 31, so
    // 30 to 32 pass.
    for (uint8_t channel : {b.r, b.g, b.b}) {
        EXPECT_LE(std::abs(int(channel) - int(std::lround(f.r * 0.6))), 1);
    }
    EXPECT_EQ(card_border(bg, 1.0f), (UiColor{36, 36, 36, 255}));  // 51 * 0.7 = 35.7
}

// A factor above 1 acts as 1 and one below 0 acts as 0. The two zero results differ:
// with_alpha_factor scales all four premultiplied channels down to 0, while scale_rgb leaves alpha
// alone and ends at opaque black.
TEST(ColorRules, FactorsOutsideZeroToOneAreClamped) {
    const ConfigColor bg{51, 90, 200, 255};
    const UiColor c = to_ui_color(bg);
    EXPECT_EQ(with_alpha_factor(c, 1.7f), c);
    EXPECT_EQ(with_alpha_factor(c, -0.3f), (UiColor{0, 0, 0, 0}));
    EXPECT_EQ(scale_rgb(c, 4.0f), c);
    EXPECT_EQ(scale_rgb(c, -1.0f), (UiColor{0, 0, 0, 255}));
    EXPECT_EQ(panel_fill(bg, 3.0f), panel_fill(bg, 1.0f));
    EXPECT_EQ(panel_fill(bg, -2.0f), (UiColor{0, 0, 0, 0}));
    EXPECT_EQ(panel_border(bg, 9.0f), panel_border(bg, 1.0f));
}

TEST(ColorRules, ChipFillIsStrongerWhileEmphasised) {
    const ConfigColor bg{51, 51, 51, 255};
    EXPECT_EQ(chip_fill(bg, true, 1.0f).a, 242);   // 255 * 0.95
    EXPECT_EQ(chip_fill(bg, false, 1.0f).a, 204);  // 255 * 0.8
    EXPECT_EQ(chip_fill(bg, false, 0.6f).a, 122);  // 153 * 0.8
}

// Red is stored premultiplied as 188 at alpha 128. to_imgui has to bring it back to 255, because
// ImGui blends with straight alpha and would otherwise apply the alpha twice.
TEST(ColorRules, ImGuiColourIsStraightAlpha) {
    const UiColor c = to_ui_color({255, 0, 0, 128});
    EXPECT_EQ(to_imgui(c), IM_COL32(255, 0, 0, 128));
}

// The style and its colour stack live in the current ImGui context, so one must exist before a
// test body runs. A fresh context per test keeps style changes from leaking into the next.
class LookWithContext : public ::testing::Test {
protected:
    void SetUp() override { ctx_ = ImGui::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(ctx_); }
    ImGuiContext* ctx_ = nullptr;
};

TEST_F(LookWithContext, ThemeLightOnlyForLightInAnyCase) {
    ImGuiStyle dark, light;
    ImGui::StyleColorsDark(&dark);
    ImGui::StyleColorsLight(&light);
    struct Case {
        const char* theme;
        bool light;
    };
    // The text "lighter" expects the dark theme, so matching only the start of the word would fail
    // here.
    for (Case c : {Case{"light", true}, Case{"Light", true}, Case{"LIGHT", true},
                   Case{"dark", false}, Case{"", false}, Case{"lighter", false}}) {
        config::AppConfig cfg;
        cfg.theme = c.theme;
        const ImGuiStyle s = theme_style(cfg);
        const ImVec4 want = (c.light ? light : dark).Colors[ImGuiCol_WindowBg];
        EXPECT_EQ(s.Colors[ImGuiCol_WindowBg].x, want.x) << c.theme;
        EXPECT_EQ(s.Colors[ImGuiCol_Text].x, (c.light ? light : dark).Colors[ImGuiCol_Text].x)
            << c.theme;
    }
}

TEST_F(LookWithContext, TextColourOverridesEveryTextState) {
    const int pushed = apply_text_color({255, 0, 0, 255});
    for (ImGuiCol slot : {ImGuiCol_Text, ImGuiCol_TextDisabled}) {
        const ImVec4 c = ImGui::GetStyle().Colors[slot];
        EXPECT_EQ(c.x, 1.0f);
        EXPECT_EQ(c.y, 0.0f);
        EXPECT_EQ(c.w, 1.0f);
    }
    // The pop takes the count that apply_text_color returned. Afterwards Text is the default white
    // again, with green at 1 where the pushed red had 0.
    ImGui::PopStyleColor(pushed);
    EXPECT_NE(ImGui::GetStyle().Colors[ImGuiCol_Text].y, 0.0f);
}

// Text in fields, lists, buttons and picker windows stays readable in
// either look and with a light or a dark text colour; a look whose fills
// already read well is left alone.
TEST_F(LookWithContext, FillsBehindTextKeepTheTextReadable) {
    struct Case {
        const char* theme;
        config::ConfigColor text;
        config::ConfigColor background;
    };
    const Case cases[] = {
        {"light", {210, 210, 210, 255}, {51, 51, 51, 255}},
        {"dark", {210, 210, 210, 255}, {51, 51, 51, 255}},
        {"light", {20, 20, 20, 255}, {235, 235, 235, 255}},
        {"dark", {20, 20, 20, 255}, {235, 235, 235, 255}},
        {"light", {128, 128, 128, 255}, {51, 51, 51, 255}},  // mid-grey: only darker fills serve
    };
    // Blends a straight-alpha style colour over an opaque background, giving the colour that
    // really lies behind the text. White at alpha 0.5 over 51 gives (0.5 + 0.5 * 0.2) * 255 = 153.
    auto seen = [](ImVec4 c, Unmultiplied under) {
        auto mix = [&](float f, uint8_t p) { return uint8_t(std::lround((c.w * f + (1 - c.w) * p / 255.0f) * 255)); };
        return Unmultiplied{mix(c.x, under.r), mix(c.y, under.g), mix(c.z, under.b), 255};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.theme) + " text " + std::to_string(c.text.r));
        config::AppConfig cfg;
        cfg.theme = c.theme;
        ImGui::GetStyle() = theme_style(cfg);
        // This copy has to be taken before the push, which changes the live style, so that each
        // slot can be compared with its theme value.
        const ImGuiStyle before = ImGui::GetStyle();
        const int pushed = push_readable_fills(c.text, to_ui_color(c.background));
        const Unmultiplied text{c.text.r, c.text.g, c.text.b, 255};
        const Unmultiplied under{c.background.r, c.background.g, c.background.b, 255};
        const float want = kReadableContrast;
        for (ImGuiCol slot : {ImGuiCol_WindowBg, ImGuiCol_PopupBg, ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered,
                              ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_HeaderHovered}) {
            const ImVec4 now = ImGui::GetStyle().Colors[slot];
            EXPECT_GE(contrast_ratio(seen(now, under), text), want) << ImGui::GetStyleColorName(slot);
            const float before_ratio = contrast_ratio(seen(before.Colors[slot], under), text);
            if (before_ratio >= kReadableContrast) {
                EXPECT_EQ(now.x, before.Colors[slot].x) << ImGui::GetStyleColorName(slot);
            }
        }
        ImGui::PopStyleColor(pushed);
    }
}

}  // namespace
}  // namespace zarvik::ui
