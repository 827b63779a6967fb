/*
 * Checks the path from a stored hotkey text to a binding. canonical_hotkey_text turns the text
 * into a CmdOrCtrl form or refuses it, parse_hotkey turns such a form into modifiers, key and id
 * or an error, and build_bindings does this for a whole configuration, with a fallback where a
 * text is unusable. The text rules are looser than the parser, so a canonical text can still be
 * refused later. hotkey_display_text is a separate branch that gives something to show even for
 * unusable text.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "app/hotkey_strings.h"

namespace zarvik::app {
namespace {

using platform::HotkeyKey;
using platform::parse_hotkey;

struct TextCase {
    const char* stored;
    std::optional<std::string> canonical;
    std::string display;
};

TEST(HotkeyStrings, CanonicalAndDisplayText) {
    // F with one or two digits passes without a check that the key exists, so F99 is canonical and
    // F123 is not. A lone F gets no Key prefix, unlike the other letters here. The long s literal
    // is split before its c, because c is a hex digit and would be read into the escape.
    const TextCase cases[] = {
        {" h ", "CmdOrCtrl+KeyH", "H"},
        {"q", "CmdOrCtrl+KeyQ", "Q"},
        {"esc", "CmdOrCtrl+Escape", "Esc"},
        {"Esc", "CmdOrCtrl+Escape", "Esc"},
        {"ESCAPE", "CmdOrCtrl+Escape", "Esc"},
        {"escape\t", "CmdOrCtrl+Escape", "Esc"},
        {"e\xC5\xBF" "c", "CmdOrCtrl+Escape", "Esc"},  // long s upper-cases to S
        {"f5", "CmdOrCtrl+F5", "F5"},
        {"F12", "CmdOrCtrl+F12", "F12"},
        {"F99", "CmdOrCtrl+F99", "F99"},
        {"F123", std::nullopt, "F123"},
        {"F1a", std::nullopt, "F1a"},
        {"F", "CmdOrCtrl+F", "F"},
        {"f", "CmdOrCtrl+F", "F"},
        {"7", "CmdOrCtrl+Digit7", "7"},
        {"\xC2\xA0" "x\xE3\x80\x80", "CmdOrCtrl+KeyX", "X"},  // no-break and ideographic space
        {"Cmd+H", std::nullopt, "Cmd+H"},
        {"HH", std::nullopt, "HH"},
        {"\xC3\xA9", std::nullopt, "\xC3\xA9"},
        {"-", std::nullopt, "-"},
        {" ", std::nullopt, "?"},
        {"", std::nullopt, "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(canonical_hotkey_text(c.stored), c.canonical);
        EXPECT_EQ(hotkey_display_text(c.stored), c.display);
    }
}

TEST(HotkeyParser, AcceptsProgramTextsAndOtherNames) {
    struct Case {
        const char* text;
        uint8_t modifiers;
        HotkeyKey key;
    };
    using namespace platform;
    // Names ignore case and spaces around the plus. Ctrl and CmdOrCtrl set the same bit, so naming
    // both changes nothing. Letters and digits use their character codes as key values, and F12
    // lies 11 above F1.
    const Case cases[] = {
        {"CmdOrCtrl+KeyH", kModControl, HotkeyKey('H')},
        {"CmdOrCtrl+Digit7", kModControl, HotkeyKey('7')},
        {"CmdOrCtrl+F", kModControl, HotkeyKey('F')},
        {"CmdOrCtrl+F1", kModControl, HotkeyKey::F1},
        {"CmdOrCtrl+F12", kModControl, HotkeyKey(uint16_t(HotkeyKey::F1) + 11)},
        {"CmdOrCtrl+F35", kModControl, HotkeyKey::F35},
        {"CmdOrCtrl+Escape", kModControl, HotkeyKey::Escape},
        {"control + shift + esc", kModControl | kModShift, HotkeyKey::Escape},
        {"Alt+Super+Space", kModAlt | kModSuper, HotkeyKey::Space},
        {"Ctrl+CmdOrCtrl+keyq", kModControl, HotkeyKey('Q')},
        {"ArrowLeft", 0, HotkeyKey::ArrowLeft},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto b = parse_hotkey(c.text);
        ASSERT_TRUE(b.has_value()) << b.error();
        EXPECT_EQ(b->modifiers, c.modifiers);
        EXPECT_EQ(b->key, c.key);
    }
}

TEST(HotkeyParser, RefusesWithReadableErrors) {
    // The last part is read as the key and the parts before it as modifiers, so KeyA+KeyB fails on
    // KeyA. F05 is refused for its leading zero although F5 is a key.
    const std::pair<const char*, const char*> cases[] = {
        {"CmdOrCtrl+F36", "unknown key \"F36\" in hotkey \"CmdOrCtrl+F36\""},
        {"CmdOrCtrl+F99", "unknown key \"F99\" in hotkey \"CmdOrCtrl+F99\""},
        {"CmdOrCtrl+F0", "unknown key \"F0\" in hotkey \"CmdOrCtrl+F0\""},
        {"CmdOrCtrl+F05", "unknown key \"F05\" in hotkey \"CmdOrCtrl+F05\""},
        {"Hyper+KeyA", "unknown modifier \"Hyper\" in hotkey \"Hyper+KeyA\""},
        {"KeyA+KeyB", "unknown modifier \"KeyA\" in hotkey \"KeyA+KeyB\""},
        {"CmdOrCtrl+Shift", "hotkey \"CmdOrCtrl+Shift\" has no key"},
        {"CmdOrCtrl+", "hotkey \"CmdOrCtrl+\" has an empty part"},
        {"CmdOrCtrl+KeyAB", "unknown key \"KeyAB\" in hotkey \"CmdOrCtrl+KeyAB\""},
        {"  ", "empty hotkey text"},
    };
    for (const auto& [text, error] : cases) {
        auto b = parse_hotkey(text);
        ASSERT_FALSE(b.has_value()) << text;
        EXPECT_EQ(b.error(), error);
    }
}

TEST(HotkeyParser, IdFollowsModifiersAndKeyOnly) {
    // Events are matched by id, so different bindings must not share one. In the fixed value
    // below, the low half 0x48 is the character code of H, which leaves 0x0002 above it for
    // Control.
    auto h = *parse_hotkey("CmdOrCtrl+KeyH");
    EXPECT_EQ(h, *parse_hotkey("control+h"));
    EXPECT_NE(h.id, parse_hotkey("CmdOrCtrl+KeyJ")->id);
    EXPECT_NE(h.id, parse_hotkey("CmdOrCtrl+Shift+KeyH")->id);
    EXPECT_NE(parse_hotkey("CmdOrCtrl+Digit1")->id, parse_hotkey("CmdOrCtrl+F1")->id);
    // Fixed across runs and builds: the id is packed, not counted or hashed.
    EXPECT_EQ(h.id, 0x00020048u);
    // Modifiers are written in a fixed order, not in the order they were typed.
    EXPECT_EQ(platform::binding_text(*parse_hotkey("shift+ctrl+f12")), "Control+Shift+F12");
}

TEST(HotkeyBindings, FollowConfigurationWithFallbacks) {
    auto expect = [](const char* text) { return *parse_hotkey(text); };
    config::HotkeyConfig defaults;
    EXPECT_EQ(build_bindings(defaults),
              (HotkeyBindings{expect("CmdOrCtrl+KeyH"), expect("CmdOrCtrl+KeyQ"),
                              expect("CmdOrCtrl+KeyV"), expect("CmdOrCtrl+KeyX"),
                              expect("CmdOrCtrl+KeyP")}));

    config::HotkeyConfig odd;
    odd.show_hide = "F99";       // passes the text rules, refused by the parser
    odd.screenshot = " f5 ";
    odd.voice = "Cmd+V";         // unusable
    odd.close_response = "esc";
    odd.quit = "Z!";             // unusable: quit falls back to Escape, not P
    // close_response and quit both end at Escape: build_bindings does not resolve clashes between
    // actions.
    EXPECT_EQ(build_bindings(odd),
              (HotkeyBindings{expect("CmdOrCtrl+KeyH"), expect("CmdOrCtrl+F5"),
                              expect("CmdOrCtrl+KeyV"), expect("CmdOrCtrl+Escape"),
                              expect("CmdOrCtrl+Escape")}));
    EXPECT_EQ(odd.show_hide, "F99");  // the stored text stays as typed
}

TEST(HotkeyActions, TableInActionOrder) {
    const auto& actions = hotkey_actions();
    // Indexing the table by size_t(action) is correct only while this order holds.
    for (size_t i = 0; i < kHotkeyActionCount; ++i) EXPECT_EQ(size_t(actions[i].action), i);
    config::HotkeyConfig h;
    // hotkey_text gives a reference into the configuration, so assigning through it changes the
    // field.
    hotkey_text(h, HotkeyAction::CloseResponse) = "K";
    EXPECT_EQ(h.close_response, "K");
    EXPECT_EQ(hotkey_action_info(HotkeyAction::Voice).label, "Voice hold");
    EXPECT_EQ(hotkey_action_info(HotkeyAction::Quit).fallback, "CmdOrCtrl+Escape");
}

}  // namespace
}  // namespace zarvik::app

namespace zarvik::app {
namespace {

// Random texts built from the pieces the rules look at; whatever comes in,
// the three forms stay consistent with each other and with the parser.
TEST(HotkeyStrings, RandomTextsKeepTheFormsConsistent) {
    // The last piece, 0xFF, is never valid in UTF-8, so the rules also meet malformed text.
    const char* pieces[] = {"F",  "f",   "1",   "9",    "0",      "3",    "5",     "E",
                            "s",  "c",   "ape", "+",    " ",      "\t",   "Key",   "Digit",
                            "Q",  "z",   "-",   "!",    "Ctrl",   "CmdOrCtrl", "shift",
                            "\xC5\xBF", "\xC3\xA9", "\xC2\xA0", "\xE3\x80\x80", "\xFF"};
    // The fixed seed yields the same texts on each run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        // random() % 5 is 0 to 4 and the loop counts down through 0, so a text has one to five
        // pieces; a draw of 3 gives four. The text is never empty, but it can be blank.
        for (int n = random() % 5; n >= 0; --n) text += pieces[random() % std::size(pieces)];
        SCOPED_TRACE(text);
        EXPECT_FALSE(hotkey_display_text(text).empty());
        if (auto canonical = canonical_hotkey_text(text)) {
            ASSERT_EQ(canonical->rfind("CmdOrCtrl+", 0), 0u);
            auto parsed = platform::parse_hotkey(*canonical);
            // Only function keys the facility lacks (F0, F36..F99, F05) may fail.
            if (parsed) {
                EXPECT_EQ(parsed->modifiers, platform::kModControl);
            } else {
                // "CmdOrCtrl+" is ten characters long, so index 10 is the first character of the
                // key name.
                EXPECT_EQ((*canonical)[10], 'F');
            }
        }
        // The raw text goes to the parser here, so other modifiers are covered too. Writing a
        // binding out and parsing it again must give the same binding.
        if (auto parsed = platform::parse_hotkey(text)) {
            EXPECT_EQ(platform::parse_hotkey(platform::binding_text(*parsed)), parsed);
        }
        config::HotkeyConfig h;
        h.quit = text;
        // A usable text gets the CmdOrCtrl prefix and the fallback is CmdOrCtrl+Escape, so either
        // route ends with Control alone.
        auto quit = build_bindings(h)[size_t(HotkeyAction::Quit)];
        EXPECT_EQ(quit.modifiers, platform::kModControl);
    }
}

}  // namespace
}  // namespace zarvik::app
