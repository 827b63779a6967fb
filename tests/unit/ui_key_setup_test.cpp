// The key setup window in whole headless frames: what it shows for each key
// state, when it starts a key check, and how it quits.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/browser_launcher.h"
#include "unit/window_harness.h"
#include "windows/key_setup_window.h"

namespace zarvik::ui {
namespace {

using app::KeyState;
using testing::WindowHarness;
const std::string kWin = kKeySetupViewport;

// A harness with no stored key: the key setup window shows at once.
struct KeySetup : WindowHarness {
    explicit KeySetup(std::string key = "") : WindowHarness(with_key(std::move(key))) {
        s->hooks.key_setup = [this](app::AppState& st, gui::Frame& f) {
            draw_key_setup_window(st, f, KeySetupContext{nullptr, &rects});
        };
        frame();
        frame();  // the field takes the keyboard
    }
    static config::AppConfig with_key(std::string key) {
        config::AppConfig c;
        c.api_key = std::move(key);
        return c;
    }
};

TEST(KeySetupWindow, OpensAsItsOwnWindowWithTheFieldFocused) {
    KeySetup h;
    const gui::HeadlessWindow* w = h.hg.backend->window(kWin);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->options.title, "Zarvik - Setup");
    EXPECT_EQ(w->options.inner_size, (gui::Vec2{470, 250}));
    EXPECT_EQ(w->options.resizable, false);
    EXPECT_EQ(w->options.transparent, true);
    EXPECT_EQ(w->options.taskbar, false);
    EXPECT_TRUE(h.s->key_input.empty());
    ASSERT_NE(h.rects.text("Enter your Zarvik API key to continue."), nullptr);
    // Typing at once reaches the key field.
    h.type(kWin, "abc");
    EXPECT_EQ(h.s->key_input, "abc");
    // The window asks for the keyboard when it first shows.
    bool focus = false;
    for (const auto& c : h.hg.backend->commands())
        focus = focus || (c.window == kWin && std::holds_alternative<gui::cmd::Focus>(c.command));
    EXPECT_TRUE(focus);
    // Everything fits inside the window.
    for (const auto& [name, r] : h.rects.rects) {
        EXPECT_LE(r.max.x, 470.0f - 24.0f) << name;
        EXPECT_LE(r.max.y, 250.0f - 24.0f) << name;
    }
}

TEST(KeySetupWindow, StatusLineFollowsTheKeyState) {
    struct Case {
        KeyState state;
        std::string text;
        Unmultiplied colour;  // {} = the text colour
        bool spinner_row;
    };
    const Unmultiplied text_colour{210, 210, 210, 255};
    const std::vector<Case> cases = {
        {{KeyState::Kind::Unchecked, {}}, "Enter your Zarvik API key to continue.", text_colour, false},
        {{KeyState::Kind::Checking, {}}, "Checking key and loading features...", text_colour, true},
        {{KeyState::Kind::Valid, {}}, "Key is valid.", text_colour, false},
        {{KeyState::Kind::Invalid, "Invalid API key."}, "Invalid API key.", {255, 170, 170, 255}, false},
    };
    for (const Case& c : cases) {
        KeySetup h;
        h.s->key_state = c.state;
        // The frame loop draws the window while the key is not valid; a Valid
        // state is drawn directly.
        if (c.state.valid()) {
            h.hg.gui->run_frame([&](gui::Frame& f) { draw_key_setup_window(*h.s, f, {nullptr, &h.rects}); });
        } else {
            h.frame();
        }
        const auto* drawn = h.rects.text(c.text);
        ASSERT_NE(drawn, nullptr) << c.text;
        EXPECT_EQ(drawn->colour, c.colour) << c.text;
        EXPECT_EQ(drawn->size, 12.0f);
        // Exactly one status line.
        int lines = 0;
        for (const auto& other : cases) lines += h.rects.text(other.text) != nullptr;
        EXPECT_EQ(lines, 1) << c.text;
        EXPECT_EQ(h.rects.find("apply_key") != nullptr, true);
    }
}

TEST(KeySetupWindow, EnterThenFocusLostStartsOneCheckWithTheTrimmedKey) {
    KeySetup h;
    h.type(kWin, "  zarvik-dev-key \t");
    EXPECT_TRUE(h.workers.empty());
    h.enter(kWin);
    ASSERT_EQ(h.workers.size(), 1u);
    EXPECT_EQ(h.s->key_state.kind, KeyState::Kind::Checking);
    EXPECT_EQ(h.s->key_being_checked, "zarvik-dev-key");
    h.run_workers();
    ASSERT_EQ(h.client->key_checks, (std::vector<std::string>{"zarvik-dev-key"}));
    h.frame();
    EXPECT_TRUE(h.s->key_state.valid());
    // Stored without the spaces, in the key store and not in the file.
    EXPECT_EQ(h.s->config.api_key, "zarvik-dev-key");
    EXPECT_EQ(h.store->read_api_key().value(), "zarvik-dev-key");
    std::ifstream in(h.dir / "config.json");
    std::string file((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(file.find("\"api_key\": \"\""), std::string::npos);
    // The window is gone once the key is valid.
    EXPECT_EQ(h.hg.backend->window(kWin), nullptr);
}

TEST(KeySetupWindow, ClickingElsewhereWithoutEnterStartsNothing) {
    KeySetup h;
    h.type(kWin, "zarvik-dev-key");
    h.click(kWin, gui::Vec2{440, 30});  // empty panel
    EXPECT_TRUE(h.workers.empty());
    EXPECT_EQ(h.s->key_state.kind, KeyState::Kind::Unchecked);
    EXPECT_EQ(h.s->key_input, "zarvik-dev-key");
}

TEST(KeySetupWindow, BlankKeySubmitsNothing) {
    KeySetup h;
    h.s->key_state = {KeyState::Kind::Invalid, "Invalid API key."};
    h.type(kWin, "   ");
    h.enter(kWin);
    EXPECT_TRUE(h.workers.empty());
    EXPECT_EQ(h.s->key_state.kind, KeyState::Kind::Unchecked);
    h.frame();
    EXPECT_NE(h.rects.text("Enter your Zarvik API key to continue."), nullptr);
    // "Apply key" with a blank key: the same.
    h.click(kWin, "apply_key");
    EXPECT_TRUE(h.workers.empty());
}

TEST(KeySetupWindow, ApplyKeyChecksAndIsDisabledWhileChecking) {
    KeySetup h;
    h.type(kWin, "first");
    h.click(kWin, "apply_key");
    ASSERT_EQ(h.workers.size(), 1u);
    EXPECT_EQ(h.s->key_state.kind, KeyState::Kind::Checking);
    // While checking, "Apply key" does nothing; "Quit" still quits.
    h.click(kWin, "apply_key");
    EXPECT_EQ(h.workers.size(), 1u);
    h.click(kWin, "quit");
    EXPECT_TRUE(h.s->quit_requested);
    EXPECT_TRUE(h.hg.gui->root_closed());
}

TEST(KeySetupWindow, EyeButtonShowsAndHidesTheKey) {
    KeySetup h;
    EXPECT_FALSE(h.s->show_key);
    h.click(kWin, "show_key");
    EXPECT_TRUE(h.s->show_key);
    h.click(kWin, "show_key");
    EXPECT_FALSE(h.s->show_key);
}

TEST(KeySetupWindow, CloseRequestQuits) {
    KeySetup h;
    h.input(kWin, {.close_requested = true});
    EXPECT_TRUE(h.s->quit_requested);
    EXPECT_TRUE(h.hg.gui->root_closed());
}

TEST(KeySetupWindow, FailedCheckKeepsTheTypedKeyAndShowsTheError) {
    // Submitted with Enter or with "Apply key": either way the field has
    // the keyboard again after the failure, so a corrected key can be typed.
    for (bool by_enter : {true, false}) {
        SCOPED_TRACE(by_enter ? "Enter" : "Apply key");
        KeySetup h;
        h.type(kWin, "bad");
        if (by_enter) h.enter(kWin);
        else h.click(kWin, "apply_key");
        h.run_workers();
        h.frame();
        h.frame();
        EXPECT_EQ(h.s->key_state.kind, KeyState::Kind::Invalid);
        EXPECT_EQ(h.s->key_input, "bad");
        const auto* line = h.rects.text("Invalid API key.");
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->colour, (Unmultiplied{255, 170, 170, 255}));
        h.type(kWin, "-fixed");
        EXPECT_EQ(h.s->key_input, "bad-fixed");
        h.enter(kWin);
        EXPECT_EQ(h.s->key_being_checked, "bad-fixed");
    }
}

TEST(WebLink, TextAndTargetComeFromTheWebOrigin) {
    EXPECT_EQ(key_panel_link_text("https://zarvik.com"), "zarvik.com/panel/keys");
    EXPECT_EQ(key_panel_link_target("https://zarvik.com/"), "https://zarvik.com/panel/keys");
    EXPECT_EQ(key_panel_link_target("http://example.org"), "https://example.org/panel/keys");
}

TEST(WebLink, LauncherRunsWithoutAShellAndReportsFailures) {
    std::ostringstream log;
    {
        platform::BrowserLauncher launcher(log);
        // An argument a shell would act on arrives as one plain argument.
        launcher.opener = "true";
        EXPECT_TRUE(launcher.open("https://x.test/$(touch /tmp/zarvik-never);"));
        launcher.opener = "false";
        EXPECT_TRUE(launcher.open("https://x.test/a"));
        launcher.opener = "/nonexistent/opener";
        EXPECT_FALSE(launcher.open("https://x.test/b"));
        for (int i = 0; i < 500 && launcher.running() > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            launcher.reap();
        }
        EXPECT_EQ(launcher.running(), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/zarvik-never"));
    std::string text = log.str();
    EXPECT_NE(text.find("Could not open https://x.test/b: /nonexistent/opener:"), std::string::npos) << text;
    EXPECT_NE(text.find("Could not open https://x.test/a: false exited with status 1"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace zarvik::ui
