// The settings window in whole headless frames: the token field's
// submission rule, the model and syntax lists by feature, the sliders, the
// colour pickers, the theme, the save status chip and closing.
#include <gtest/gtest.h>

#include "platform/platform_texts.h"
#include "unit/window_harness.h"
#include "widgets/icons.h"
#include "windows/settings_window.h"

namespace zarvik::ui {
namespace {

using testing::WindowHarness;
using Kind = config::SettingsSyncState::Kind;
const std::string kWin = kSettingsViewport;
const std::vector<std::string> kAll{"SCREENSHOT", "VOICE", "MODEL_SWAP", "SPECIFIC_LANGUAGE"};

config::AppConfig keyed(std::function<void(config::AppConfig&)> edit = {}) {
    config::AppConfig c;
    c.api_key = "good-key";
    if (edit) edit(c);
    return c;
}

// A valid key, the bar drawn, the settings window open.
struct Settings : WindowHarness {
    explicit Settings(config::AppConfig c = keyed(), std::vector<std::string> features = kAll)
        : WindowHarness(std::move(c), std::move(features)) {
        s->hooks.settings = [this](app::AppState& st, gui::Frame& f) { draw_settings_window(st, f, &rects); };
        become_valid();
        // Settle what the key check asked for.
        s->file.sync_requested = false;
        s->file.sync_state = {};
        s->settings_open = true;
        // Tables size their columns over the first frames.
        for (int i = 0; i < 3; ++i) frame();
    }
    // Presses at `from`, drags to `to`, releases.
    void drag(gui::Vec2 from, gui::Vec2 to) {
        input(kWin, {.mouse = from});
        input(kWin, {.mouse = from, .mouse_down = true});
        input(kWin, {.mouse = to, .mouse_down = true});
        input(kWin, {.mouse = to});
    }
};

TEST(SettingsWindow, OpensAsItsOwnWindowAndClosesWithClose) {
    Settings h;
    const gui::HeadlessWindow* w = h.hg.backend->window(kWin);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->options.title, "Settings");
    EXPECT_EQ(w->options.inner_size, (gui::Vec2{320, 575}));
    EXPECT_EQ(w->options.resizable, false);
    EXPECT_NE(h.rects.text("Active package: "), nullptr);
    const auto* package = h.rects.text("Pro");
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(package->colour, kAccentColor);
    ASSERT_NE(h.rects.text("250"), nullptr);
    EXPECT_EQ(h.rects.text("250")->colour, kAccentColor);
    // Everything is inside the window, the strip near its lower edge.
    for (const auto& [name, r] : h.rects.rects) {
        EXPECT_LE(r.max.x, 320.0f) << name;
        EXPECT_LE(r.max.y, 575.0f) << name;
    }
    EXPECT_GT(h.rects.find("close")->min.y, 575.0f - 6.0f - 32.0f);

    h.s->editing_slot = 2;
    h.click(kWin, "close");
    EXPECT_FALSE(h.s->settings_open);
    EXPECT_EQ(h.s->editing_slot, app::kNoHotkeyAction);
    EXPECT_EQ(h.hg.backend->window(kWin), nullptr);
    // The window's own close button does the same.
    h.s->settings_open = true;
    h.s->editing_slot = 1;
    h.frame();
    h.input(kWin, {.close_requested = true});
    EXPECT_FALSE(h.s->settings_open);
    EXPECT_EQ(h.s->editing_slot, app::kNoHotkeyAction);
}

TEST(SettingsWindow, TokenFieldChecksOnFocusLossButNotWhenTheEyeTookIt) {
    Settings h;
    // Typing, then the eye button: no check, the key shows.
    h.click(kWin, "key_field");
    h.input(kWin, {.keys = {{.key = gui::Key::A, .down = true, .control = true}}});
    h.type(kWin, "new-key");
    h.click(kWin, "show_key");
    EXPECT_TRUE(h.s->show_key);
    EXPECT_TRUE(h.workers.empty());
    EXPECT_TRUE(h.s->settings_open);
    // Typing more, then a click on empty panel: one check, trimmed.
    h.click(kWin, "key_field");
    h.type(kWin, "  ");
    h.click(kWin, gui::Vec2{300, 20});
    ASSERT_EQ(h.workers.size(), 1u);
    EXPECT_EQ(h.s->key_being_checked.value_or(""), h.s->key_input.substr(0, h.s->key_input.size() - 2));
    EXPECT_EQ(h.s->key_state.kind, app::KeyState::Kind::Checking);
    EXPECT_TRUE(h.s->initial_check_pending);
    // The frame loop closes the window while the key is checked.
    h.frame();
    EXPECT_FALSE(h.s->settings_open);
    EXPECT_EQ(h.hg.backend->window(kWin), nullptr);
}

TEST(SettingsWindow, TheSameKeyStartsNoCheck) {
    Settings h;
    h.click(kWin, "key_field");
    h.type(kWin, " ");
    h.enter(kWin);
    EXPECT_TRUE(h.workers.empty());
    EXPECT_TRUE(h.s->key_state.valid());
}

TEST(SettingsWindow, WithoutModelSwapTheModelListIsHeldAtTheForcedModel) {
    Settings h(keyed([](auto& c) { c.model = "gpt-4.1"; }), {"SCREENSHOT"});
    EXPECT_EQ(h.s->config.model, "gpt-5.4");  // the limits applied at the check
    ASSERT_TRUE(h.rects.faces.contains("model_select"));
    EXPECT_EQ(h.rects.faces["model_select"].text, "gpt-5.4");
    EXPECT_FALSE(h.rects.faces["model_select"].enabled);
    EXPECT_FALSE(h.rects.faces["preferred_syntax_select"].enabled);
    EXPECT_EQ(h.rects.faces["preferred_syntax_select"].text, "Autodetect");
    // The label is drawn weak: fainter than the text colour.
    const auto* label = h.rects.text("Model");
    ASSERT_NE(label, nullptr);
    EXPECT_LT(label->colour.a, 255);
    // Clicking the list opens nothing.
    h.click(kWin, "model_select");
    h.frame();
    EXPECT_EQ(h.rects.find("model_select/gpt-4.1"), nullptr);
    EXPECT_EQ(h.s->config.model, "gpt-5.4");
    EXPECT_FALSE(h.s->file.sync_requested);
}

TEST(SettingsWindow, SyntaxWithSpacesIsStoredTrimmedOnOpening) {
    Settings h(keyed([](auto& c) { c.preferred_syntax = " js "; }));
    EXPECT_EQ(h.s->config.preferred_syntax, "js");
    EXPECT_TRUE(h.s->file.sync_requested);
    EXPECT_EQ(h.s->file.sync_state.kind, Kind::Saving);
    EXPECT_EQ(h.rects.faces["preferred_syntax_select"].text, "JavaScript");
    EXPECT_TRUE(h.rects.faces["preferred_syntax_select"].enabled);
}

// Every row of the syntax list shows its label: "C#" once, not "C" twice.
TEST(SettingsWindow, SyntaxRowsShowTheirLabels) {
    Settings h;
    h.click(kWin, "preferred_syntax_select");
    h.frame();
    for (const config::VocabularyEntry& row : config::syntax_vocabulary()) {
        SCOPED_TRACE(row.value);
        const std::string id = "preferred_syntax_select/" + std::string(row.value);
        ASSERT_TRUE(h.rects.faces.contains(id));
        EXPECT_EQ(h.rects.faces[id].text, row.label);
    }
    EXPECT_EQ(h.rects.faces["preferred_syntax_select/cs"].text, "C#");
    h.click(kWin, "preferred_syntax_select/cs");
    EXPECT_EQ(h.s->config.preferred_syntax, "cs");
}

// Slider values read as a person writes them; the opacity keeps two decimals.
TEST(SettingsWindow, SliderValuesReadAsWritten) {
    Settings h(keyed([](auto& c) {
        c.opacity = 0.9f;
        c.response_max_width = 860.0f;
        c.response_max_height = 1200.0f;
        c.response_font_size = 16.75f;
    }));
    h.frame();
    for (const char* shown : {"value:0.90", "value:860", "value:1200", "value:16.75"})
        EXPECT_NE(h.rects.find(shown), nullptr) << shown;
    h.s->config.response_font_size = 14.0f;
    h.s->config.response_max_height = 620.5f;
    h.frame();
    for (const char* shown : {"value:14", "value:620.5"}) EXPECT_NE(h.rects.find(shown), nullptr) << shown;
}

TEST(SettingsWindow, UnknownModelShowsRawAndIsKeptUntilARowIsPicked) {
    Settings h(keyed([](auto& c) { c.model = "my-own-model"; }));
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_EQ(h.s->config.model, "my-own-model");
    EXPECT_EQ(h.rects.faces["model_select"].text, "my-own-model");
    EXPECT_FALSE(h.s->file.sync_requested);
    h.click(kWin, "model_select");
    h.frame();
    ASSERT_NE(h.rects.find("model_select/gpt-4.1-nano"), nullptr);
    h.click(kWin, "model_select/gpt-4.1-nano");
    EXPECT_EQ(h.s->config.model, "gpt-4.1-nano");
    EXPECT_TRUE(h.s->file.sync_requested);
}

TEST(SettingsWindow, SlidersClampAndWriteBackOnlyWhenMoved) {
    Settings h(keyed([](auto& c) {
        c.opacity = 1.5f;
        c.response_max_width = 5000.0f;
    }));
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_EQ(h.s->config.opacity, 1.5f);
    EXPECT_EQ(h.s->config.response_max_width, 5000.0f);
    EXPECT_FALSE(h.s->file.sync_requested);
    // Two decimals for the opacity.
    const gui::Rect* opacity = h.rects.find("opacity");
    ASSERT_NE(opacity, nullptr);
    EXPECT_NEAR(opacity->height(), 18.0f, 0.5f);
    // Dragged far past its left end: the lower bound, nothing else touched.
    gui::Vec2 c = h.rects.centre("opacity");
    h.drag(c, {c.x - 400, c.y});
    EXPECT_FLOAT_EQ(h.s->config.opacity, 0.2f);
    EXPECT_EQ(h.s->config.response_max_width, 5000.0f);
    EXPECT_TRUE(h.s->file.sync_requested);
    // And past its right end: the upper bound.
    c = h.rects.centre("response_font_size");
    h.drag(c, {c.x + 400, c.y});
    EXPECT_FLOAT_EQ(h.s->config.response_font_size, 22.0f);
    // The value text stays clear of the grab: beside a grab at either end,
    // inside the slider (a grab is 10 points wide, plus the frame's padding).
    h.frame();
    const float kGrabRoom = 14.0f;
    struct Shown {
        const char* slider;
        const char* text;
        bool grab_left;
    };
    for (Shown v : {Shown{"opacity", "value:0.20", true}, Shown{"response_font_size", "value:22", false}}) {
        SCOPED_TRACE(v.text);
        const gui::Rect* slider = h.rects.find(v.slider);
        const gui::Rect* text = h.rects.find(v.text);
        ASSERT_TRUE(slider && text);
        EXPECT_GE(text->min.x, slider->min.x);
        EXPECT_LE(text->max.x, slider->max.x);
        if (v.grab_left) EXPECT_GE(text->min.x, slider->min.x + kGrabRoom);
        else EXPECT_LE(text->max.x, slider->max.x - kGrabRoom);
    }
}

// The five hotkey rows fit their card: the last chip ends above the card's
// bottom margin, so the card's lower border is not cut off by its box.
TEST(SettingsWindow, HotkeyRowsFitTheirCard) {
    Settings h;
    h.frame();
    const gui::Rect* box = h.rects.find("hotkeys_box");
    const gui::Rect* last = h.rects.find("hotkey_chip_4");
    ASSERT_TRUE(box && last);
    EXPECT_LE(last->max.y, box->max.y - 9.0f - 1.0f);
}

TEST(SettingsWindow, CheckBoxesToggleAndAskForASync) {
    Settings h;
    h.click(kWin, "stealth");
    EXPECT_FALSE(h.s->config.stealth);
    EXPECT_TRUE(h.s->file.sync_requested);
    h.click(kWin, "always_on_top");
    EXPECT_FALSE(h.s->config.always_on_top);
}

// X11 cannot keep windows out of a capture: the window says so under the
// stealth box, and the setting itself stays (the file and the service keep it).
TEST(SettingsWindow, StealthSaysWhatThisDesktopCannotDo) {
    Settings h;
    const std::string_view note = platform::platform_text(platform::PlatformText::StealthNote, platform::TargetOs::Linux);
    EXPECT_NE(note.find("cannot hide windows from screen capture"), std::string_view::npos);
    EXPECT_TRUE(platform::platform_text(platform::PlatformText::StealthNote, platform::TargetOs::MacOs).empty());
    ASSERT_NE(h.rects.text(note), nullptr);
    const gui::Rect* box = h.rects.find("stealth");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(h.s->config.stealth);
    // The note and the boxes below it still clear the bottom strip.
    const gui::Rect* hotkeys = h.rects.find("hotkeys_box");
    const gui::Rect* close = h.rects.find("close");
    ASSERT_TRUE(hotkeys && close);
    EXPECT_LE(hotkeys->max.y, close->min.y);
}

TEST(SettingsWindow, OnePickerOpenAtATime) {
    Settings h;
    h.click(kWin, "swatch_0");
    EXPECT_EQ(h.s->color_pickers_open, (std::array<bool, 3>{true, false, false}));
    h.click(kWin, "swatch_1");
    EXPECT_EQ(h.s->color_pickers_open, (std::array<bool, 3>{false, true, false}));
    h.click(kWin, "swatch_1");
    EXPECT_EQ(h.s->color_pickers_open, (std::array<bool, 3>{false, false, false}));
    // The picker's own Close button, and the flags survive closing the window.
    h.click(kWin, "swatch_2");
    h.s->settings_open = false;
    h.frame();
    h.s->settings_open = true;
    h.frame();
    EXPECT_EQ(h.s->color_pickers_open, (std::array<bool, 3>{false, false, true}));
    h.click(kWin, "picker_close");
    EXPECT_EQ(h.s->color_pickers_open, (std::array<bool, 3>{false, false, false}));
}

TEST(SettingsWindow, HalfTransparentBackgroundRoundTripsUnmultiplied) {
    const config::ConfigColor half{200, 100, 50, 128};
    Settings h(keyed([&](auto& c) { c.background = half; }));
    h.click(kWin, "swatch_0");
    for (int i = 0; i < 3; ++i) h.frame();  // the picker window sizes itself
    // Shown and read back without a change.
    EXPECT_EQ(h.s->config.background, half);
    EXPECT_FALSE(h.s->file.sync_requested);
    // A click on the alpha bar (the picker's right edge) changes alpha only.
    const gui::Rect* picker = h.rects.find("picker");
    ASSERT_NE(picker, nullptr);
    h.click(kWin, gui::Vec2{picker->max.x - 4, picker->min.y + picker->height() * 0.75f});
    const config::ConfigColor& now = h.s->config.background;
    EXPECT_EQ((std::array{now.r, now.g, now.b}), (std::array<uint8_t, 3>{200, 100, 50}));
    EXPECT_NE(now.a, 128);
    EXPECT_TRUE(h.s->file.sync_requested);
    // The text colour is always stored opaque.
    EXPECT_EQ(stored_color(PickerColor{{0.5f, 0.25f, 1.0f, 0.3f}}, true), (config::ConfigColor{128, 64, 255, 255}));
    EXPECT_EQ(stored_color(picker_color(half), false), half);
}

TEST(SettingsWindow, ThemeListSetsTheTheme) {
    Settings h;
    EXPECT_EQ(h.rects.faces["theme_select"].text, "dark");
    h.click(kWin, "theme_select");
    h.frame();
    ASSERT_NE(h.rects.find("theme_select/light"), nullptr);
    h.click(kWin, "theme_select/light");
    EXPECT_EQ(h.s->config.theme, "light");
    EXPECT_TRUE(h.s->file.sync_requested);
    h.frame();
    EXPECT_EQ(h.rects.faces["theme_select"].text, "light");
}

TEST(SettingsWindow, SaveChipShowsEachSyncState) {
    struct Case {
        Kind kind;
        std::string message;
        std::string text;  // "" = no chip
        bool floppy;
    };
    const std::vector<Case> cases = {
        {Kind::None, "", "", false},
        {Kind::Saving, "", "Saving", false},
        {Kind::Saved, "", "Saved", true},
        {Kind::Failed, "Permission denied", "Save failed: Permission denied", true},
    };
    const std::string floppy = icon_text(kIconFloppyDisk);
    for (const Case& c : cases) {
        Settings h;
        h.s->file.sync_state = {c.kind, c.message, h.s->now};
        h.frame();
        EXPECT_EQ(h.rects.find("save_chip") != nullptr, !c.text.empty()) << c.text;
        for (const char* t : {"Saving", "Saved", "Save failed: Permission denied"})
            EXPECT_EQ(h.rects.text(t) != nullptr, c.text == t) << c.text << " / " << t;
        EXPECT_EQ(h.rects.text(floppy) != nullptr, c.floppy) << c.text;
        if (!c.text.empty()) {
            EXPECT_EQ(h.rects.text(c.text)->size, 12.0f);
        }
    }
}

TEST(SettingsWindow, AnEditIsSavedAndMirroredWithinThreeSeconds) {
    Settings h;
    h.click(kWin, "stealth");
    ASSERT_TRUE(h.s->file.sync_requested);
    for (int i = 0; i < 40 && h.s->file.sync_state.kind != Kind::Saved; ++i) h.frame(0.1);
    EXPECT_EQ(h.s->file.sync_state.kind, Kind::Saved);
    h.run_workers();
    ASSERT_EQ(h.client->syncs.size(), 1u);
    EXPECT_EQ(h.client->syncs[0]["stealth"], false);
}

TEST(SettingsWindow, BoxWidthsFollowTheAvailableWidth) {
    BoxWidths b = box_widths(293.0f);
    EXPECT_NEAR(b.left, 283.0f * 0.43f, 1e-3);
    EXPECT_NEAR(b.right, 283.0f - b.left, 1e-3);
    EXPECT_NEAR(b.left_inner, b.left - 13.0f, 1e-3);
    // Narrow: the minimums hold.
    b = box_widths(200.0f);
    EXPECT_EQ(b.left, 112.0f);
    EXPECT_EQ(b.right, 142.0f);
    EXPECT_EQ(b.left_inner, 99.0f);
    EXPECT_EQ(b.right_inner, 129.0f);
}

}  // namespace
}  // namespace zarvik::ui
