// The record, its vocabulary rules and its JSON forms.

#include "config/app_config.h"
#include "config/config_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string_view>

using namespace zarvik::config;

namespace {

// Pins how an AppConfig becomes text and comes back. Most tests build a record, pass it through
// write_config and parse_config, and compare whole records, so a field that moves unasked fails
// too. Others feed hand-written or randomly damaged JSON to the reader, or call the colour and
// float helpers directly. The last group checks how account features limit the model and language,
// both in the stored record and in what a question carries. This constant is the expected text of
// a default record, so changing a default, the member order or the indentation means changing it
// too.
constexpr std::string_view kDefaultFile = R"({
  "test": false,
  "main_position": null,
  "api_key": "",
  "opacity": 0.6,
  "stealth": true,
  "always_on_top": true,
  "background": "51, 51, 51, 255",
  "text_color": "210, 210, 210, 255",
  "divider_color": "90, 90, 90, 255",
  "response_max_width": 860.0,
  "response_max_height": 620.0,
  "response_font_size": 14.0,
  "hotkeys": {
    "show_hide": "H",
    "screenshot": "Q",
    "voice": "V",
    "close_response": "X",
    "quit": "P"
  },
  "theme": "dark",
  "model": "gpt-5.4-mini",
  "preferred_syntax": "autodetect"
})";

}  // namespace

TEST(ConfigWrite, DefaultRecordIsThePrettyFormByteForByte) {
    // The comparison also covers the end of the text: the expected form stops at the closing
    // brace, so a final newline from the writer would fail here.
    EXPECT_EQ(write_config(AppConfig{}), kDefaultFile);
}

TEST(ConfigWrite, KeyIsNeverWrittenAndEverythingElseRoundTrips) {
    AppConfig c;
    c.test = true;
    // One ordinary fraction and one value large enough for exponent form, so the position is
    // checked in both notations.
    c.main_position = WindowPosition{-12.5f, 1e20f};
    c.api_key = "sk-secret";
    c.opacity = 0.25f;
    c.background = {1, 2, 3, 4};
    c.hotkeys.quit = "Shift+\"Q\"\\\n\x01";
    c.theme = "Light ü";
    const std::string text = write_config(c);
    // Searches for the key's value rather than its member, because the member itself stays in the
    // file with an empty string.
    EXPECT_EQ(text.find("sk-secret"), std::string::npos);
    EXPECT_NE(text.find("  \"main_position\": {\n    \"x\": -12.5,\n    \"y\": 1e20\n  },\n"),
              std::string::npos);
    EXPECT_NE(text.find(R"("quit": "Shift+\"Q\"\\\n\u0001")"), std::string::npos);
    auto back = parse_config(text);
    ASSERT_TRUE(back) << back.error();
    // The file holds an empty key, so the original has to lose its own before the two records can
    // be equal.
    c.api_key.clear();
    EXPECT_EQ(*back, c);
}

// format_f32 gives the fewest digits that read back as the same float, and whole numbers keep
// ".0". In this table large values stay plain up to 13 integer digits (1234568000000.0) and turn
// to exponent form at 14 (1.2345679e13); on the small side 0.0001 is plain and 1e-7 is not.
TEST(ConfigWrite, FloatsInShortestRoundTripForm) {
    const std::pair<float, std::string_view> cases[] = {
        {0.6f, "0.6"},        {860.0f, "860.0"},       {14.0f, "14.0"},
        {0.0f, "0.0"},        {-0.0f, "-0.0"},         {1.0f / 3, "0.33333334"},
        {0.0001f, "0.0001"},  {1e-7f, "1e-7"},         {1e20f, "1e20"},
        {123456.79f, "123456.79"},                     {1234567890123.0f, "1234568000000.0"},
        {12345678901234.0f, "1.2345679e13"},           {-2.5e-9f, "-2.5e-9"},
    };
    for (auto [value, text] : cases) {
        EXPECT_EQ(format_f32(value), text);
        // The number travels in main_position because that field has no range to be clamped to;
        // opacity would turn 860 into 1.
        auto back = parse_config("{\"main_position\": [" + format_f32(value) + ", 0]}");
        ASSERT_TRUE(back) << text;
        // Since -0.0 compares equal to 0.0, the sign of negative zero is held by the text
        // comparison above, not by this one.
        EXPECT_EQ(back->main_position->x, value) << text;
    }
}

// Objects may leave members out, in which case the defaults stay, and may carry unknown ones,
// which are skipped. Arrays are read by position and may stop early.
TEST(ConfigRead, ObjectAndArrayForms) {
    struct Case {
        std::string_view json;
        // Each row brings its own check, since some compare the whole record and others just the
        // fields they touch.
        std::function<void(const AppConfig&)> check;
    };
    const Case cases[] = {
        {R"({"opacity": 0.9})",
         [](const AppConfig& c) {
             // Starts from the defaults and changes one field, so the comparison also proves that
             // the missing members kept theirs.
             AppConfig expected;
             expected.opacity = 0.9f;
             EXPECT_EQ(c, expected);
         }},
        {R"({"hotkeys": {"voice": "B"}, "unknown": [1, {"x": 2}], "theme": "light"})",
         [](const AppConfig& c) {
             EXPECT_EQ(c.hotkeys.voice, "B");
             // A partial hotkeys object replaces just the keys it names; quit was absent and keeps
             // "P".
             EXPECT_EQ(c.hotkeys.quit, "P");
             EXPECT_EQ(c.theme, "light");
         }},
        {R"({"main_position": {"x": 10, "y": -20.5, "z": true}})",
         [](const AppConfig& c) { EXPECT_EQ(c.main_position, (WindowPosition{10, -20.5f})); }},
        {R"({"main_position": [3.5, 4]})",
         [](const AppConfig& c) { EXPECT_EQ(c.main_position, (WindowPosition{3.5f, 4})); }},
        {R"({"main_position": null})", [](const AppConfig& c) { EXPECT_FALSE(c.main_position); }},
        {R"({"api_key": "sk-1", "response_max_width": 5000})",
         [](const AppConfig& c) {
             // A key present in the file is read, although write_config would not put it back.
             EXPECT_EQ(c.api_key, "sk-1");
             EXPECT_EQ(c.response_max_width, 1600.0f);  // brought into the slider's range
         }},
        {R"([true, [1, 2], "k", 0.5])",
         [](const AppConfig& c) {
             // Array items follow the member order of the written file: test, main_position,
             // api_key, opacity. The members after the fourth keep their defaults, as stealth and
             // model show.
             EXPECT_TRUE(c.test);
             EXPECT_EQ(c.main_position, (WindowPosition{1, 2}));
             EXPECT_EQ(c.api_key, "k");
             EXPECT_EQ(c.opacity, 0.5f);
             EXPECT_TRUE(c.stealth);
             EXPECT_EQ(c.model, "gpt-5.4-mini");
         }},
        {R"({"hotkeys": ["A", "B"]})",
         [](const AppConfig& c) {
             EXPECT_EQ(c.hotkeys.show_hide, "A");
             EXPECT_EQ(c.hotkeys.screenshot, "B");
             // Two items fill show_hide and screenshot; voice is third in order and keeps "V".
             EXPECT_EQ(c.hotkeys.voice, "V");
         }},
        {" \n{}\t\n ", [](const AppConfig& c) { EXPECT_EQ(c, AppConfig{}); }},
        {R"({"background": {"r": 1, "g": 2, "b": 3, "a": 4}, "text_color": "9,8,7"})",
         [](const AppConfig& c) {
             EXPECT_EQ(c.background, (ConfigColor{1, 2, 3, 4}));
             // Three numbers are enough for a colour in text form; the alpha then becomes 255.
             EXPECT_EQ(c.text_color, (ConfigColor{9, 8, 7, 255}));
         }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.json);
        auto c = parse_config(tc.json);
        // Ends the test before the dereference below, which needs a parsed record.
        ASSERT_TRUE(c) << c.error();
        tc.check(*c);
    }
}

// Numbers outside what the settings window offers come back inside it, and
// are written so; one beyond the float range takes its default.
TEST(ConfigRead, SettingsNumbersAreClampedToTheirRanges) {
    struct Case {
        std::string_view member;
        std::string_view value;
        float expected;
        // A pointer to member lets one loop read and set whichever field the row names.
        float AppConfig::*field;
    };
    // 3e38 still fits a float, whose largest value is about 3.4e38, so it is clamped to the top of
    // the range: opacity becomes 1.0. 1e39 does not fit, so opacity returns to its default 0.6
    // instead of the upper limit.
    const Case cases[] = {
        {"opacity", "3e38", 1.0f, &AppConfig::opacity},
        {"opacity", "-5", 0.2f, &AppConfig::opacity},
        {"opacity", "0.05", 0.2f, &AppConfig::opacity},
        {"opacity", "0.75", 0.75f, &AppConfig::opacity},
        {"opacity", "1e39", 0.6f, &AppConfig::opacity},
        {"opacity", "-1e300", 0.6f, &AppConfig::opacity},
        {"response_font_size", "3e38", 22.0f, &AppConfig::response_font_size},
        {"response_font_size", "-3e38", 10.0f, &AppConfig::response_font_size},
        {"response_font_size", "8", 10.0f, &AppConfig::response_font_size},
        {"response_font_size", "1e40", 14.0f, &AppConfig::response_font_size},
        {"response_max_width", "3e38", 1600.0f, &AppConfig::response_max_width},
        {"response_max_width", "-3e38", 320.0f, &AppConfig::response_max_width},
        {"response_max_width", "900", 900.0f, &AppConfig::response_max_width},
        {"response_max_height", "3e38", 1200.0f, &AppConfig::response_max_height},
        {"response_max_height", "-3e38", 200.0f, &AppConfig::response_max_height},
        {"response_max_height", "1e39", 620.0f, &AppConfig::response_max_height},
    };
    for (const Case& k : cases) {
        const std::string json = "{\"" + std::string(k.member) + "\": " + std::string(k.value) + "}";
        SCOPED_TRACE(json);
        auto c = parse_config(json);
        ASSERT_TRUE(c) << c.error();
        EXPECT_EQ((*c).*k.field, k.expected);
        AppConfig expected;
        expected.*k.field = k.expected;
        EXPECT_EQ(*c, expected);  // nothing else moved
        // The written text must show the corrected number: opacity read as 3e38 is written as
        // "opacity": 1.0.
        EXPECT_NE(write_config(*c).find("\"" + std::string(k.member) + "\": " + format_f32(k.expected)),
                  std::string::npos);
    }
}

// One bad member fails the whole read; it is not replaced by its default. The last row is an array
// of 17 items for a record of 16 members, so surplus items are an error while missing ones are
// not.
TEST(ConfigRead, RejectsWhatTheRecordCannotHold) {
    const std::string_view cases[] = {
        R"({"opacity": 0.5, "opacity": 0.6})",            // repeated key
        R"({"hotkeys": {"quit": "A", "quit": "B"}})",     // repeated inside hotkeys
        R"({"main_position": {"x": 1, "x": 2, "y": 3}})",  // repeated inside the position
        R"({"stealth": "yes"})",                          // wrong type
        R"({"opacity": "0.5"})",
        R"({"hotkeys": {"quit": 5}})",
        R"({"model": null})",
        R"({"main_position": {"x": 1}})",                 // y missing
        R"({"main_position": [1]})",
        R"({"main_position": [1, 2, 3]})",
        R"({"main_position": "1, 2"})",
        R"({"background": 5})",                           // colour as a number
        R"({"divider_color": {"r": 1, "g": 2}})",
        R"({"test": false} x)",                           // trailing garbage
        R"({"test": false} {})",
        R"({"test": false,})",                            // trailing comma
        "",
        "null",
        "42",
        R"({"theme": "\ud800"})",                         // lone surrogate
        R"([false, null, "", 0.6, true, true, "1, 2, 3", "1, 2, 3", "1, 2, 3", 1, 2, 3, {}, "dark", "m", "s", 17])",
    };
    for (auto json : cases) EXPECT_FALSE(parse_config(json)) << json;
}

TEST(ConfigRead, DeepNestingFailsInsteadOfCrashing) {
    // The brackets are balanced, so depth is the only reason to refuse this text. They sit under
    // an unknown member, which shows that skipped values are bound by the depth limit as well.
    std::string deep = "{\"unknown\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(parse_config(deep));
}

// Damaged files (flipped bytes, cuts, spliced pieces) must never crash the
// reader, and whatever it accepts must survive a write and a re-read.
TEST(ConfigRead, DamagedFilesNeverCrashAndWhatParsesRoundTrips) {
    AppConfig sample;
    // With a position set, the base text contains a nested object for the edits to damage.
    sample.main_position = WindowPosition{1.5f, -2};
    std::string base = write_config(sample);
    // The written text ends in a newline and a brace, so two bytes before the end is right after
    // the last value. The inserted piece therefore begins with its own comma.
    base.insert(base.size() - 2, R"(,
  "extra": [{"r": 1, "g": 2, "b": 3, "a": null}, "1,2,3", [4, 5], 1e5, -0, "\u00e9"])");
    const std::string alphabet = "{}[],:\"0123456789-+.eE \n\\truefalsnul";
    // The fixed seed lets the same build meet the same damage on each run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    int parsed = 0;
    for (int i = 0; i < 20000; ++i) {
        // About one text in eight is first cut at a random length, which may be zero.
        std::string text = rng() % 8 == 0 ? base.substr(0, rng() % base.size()) : base;
        for (int edits = 1 + int(rng() % 2); edits > 0; --edits) {
            // An empty text would make the modulo divide by zero; position 0 is still valid for
            // the two inserting edits.
            size_t at = text.empty() ? 0 : rng() % text.size();
            switch (rng() % 4) {
                case 0: if (!text.empty()) text[at] = alphabet[rng() % alphabet.size()]; break;
                case 1: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
                case 2: if (!text.empty()) text.erase(at, 1 + rng() % 8); break;
                // Splices in up to 39 bytes of the undamaged base, which can produce repeated
                // members and nested fragments.
                default: text.insert(at, base.substr(rng() % base.size(), rng() % 40)); break;
            }
        }
        auto c = parse_config(text);
        (void)color_from_text(text);
        // Refusing a damaged text is a good outcome; the round trip applies only to what was
        // accepted.
        if (!c) continue;
        ++parsed;
        auto again = parse_config(write_config(*c));
        ASSERT_TRUE(again) << text;
        // The damage may have put characters into the key, and the written copy does not carry
        // them.
        c->api_key.clear();
        ASSERT_EQ(*again, *c) << text;
    }
    EXPECT_GT(parsed, 100);  // the mutations must also reach the readers behind the parser
}

TEST(ColorRepr, ObjectsAndOtherValuesWithExactErrors) {
    const std::string mismatch(kColorReprMismatch);
    struct Case {
        std::string_view json;
        std::optional<ConfigColor> color;
        // Left empty in the rows that expect a colour.
        std::string error;
    };
    // Missing and repeated fields are named in the error, while a wrong type or a number outside 0
    // to 255 gives the general mismatch. A null alpha counts as absent and becomes 255. Text does
    // not fail here: "#ff0000" reads as opaque black.
    const Case cases[] = {
        {R"({"r": 1, "g": 2, "b": 3})", ConfigColor{1, 2, 3, 255}, ""},
        {R"({"r": 1, "g": 2, "b": 3, "a": null})", ConfigColor{1, 2, 3, 255}, ""},
        {R"({"b": 3, "r": 1, "g": 2, "a": 0, "name": "x"})", ConfigColor{1, 2, 3, 0}, ""},
        {R"({"r": -0, "g": 255, "b": 0})", ConfigColor{0, 255, 0, 255}, ""},
        {R"("51, 51, 51, 255")", ConfigColor{51, 51, 51, 255}, ""},
        {R"("#ff0000")", ConfigColor{0, 0, 0, 255}, ""},
        {R"({"r": 1, "g": 2})", std::nullopt, "missing field `b`"},
        {R"({"g": 2, "b": 3})", std::nullopt, "missing field `r`"},
        {R"({"r": 1, "r": 1, "g": 2, "b": 3})", std::nullopt, "duplicate field `r`"},
        {R"({"r": 1, "g": 2, "b": 3, "a": 4, "a": 5})", std::nullopt, "duplicate field `a`"},
        {R"({"r": 1.5, "g": 2, "b": 3})", std::nullopt, mismatch},
        {R"({"r": 256, "g": 2, "b": 3})", std::nullopt, mismatch},
        {R"({"r": -1, "g": 2, "b": 3})", std::nullopt, mismatch},
        {R"({"r": "1", "g": 2, "b": 3})", std::nullopt, mismatch},
        {R"([1, 2, 3])", std::nullopt, mismatch},
        {"7", std::nullopt, mismatch},
        {"true", std::nullopt, mismatch},
        {"null", std::nullopt, mismatch},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.json);
        auto value = parse_json(tc.json);
        // Has to hold for the rows with repeated fields too: the parser lets them through, and
        // read_color is what reports the duplicate.
        ASSERT_TRUE(value);
        auto color = read_color(*value);
        if (tc.color) {
            ASSERT_TRUE(color) << color.error();
            EXPECT_EQ(*color, *tc.color);
        } else {
            ASSERT_FALSE(color);
            EXPECT_EQ(color.error(), tc.error);
        }
    }
}

TEST(ColorText, ReadingRule) {
    // Also the answer for text that cannot be read, since color_from_text has no error result.
    const ConfigColor black{0, 0, 0, 255};
    const ConfigColor grey{51, 51, 51, 255};
    // Pieces between commas are trimmed and empty ones passed over, so "51,,51,51" still gives
    // three numbers. A fourth is the alpha and a fifth is ignored. A leading plus is accepted but
    // a minus is not, even in "-0". One bad piece spoils the whole text: "+, 2, 3, 4" is black,
    // not 2, 3, 4.
    const std::pair<std::string_view, ConfigColor> cases[] = {
        {"51, 51, 51, 255", grey},
        {"51,51,51", grey},
        {"  51 ,51, 51,255,7  ", grey},
        {"51,,51,51", grey},
        {"\xC2\xA0" "51, 51, 51\xE3\x80\x80", grey},  // Unicode spaces are trimmed too
        {"+1, 2, 3", {1, 2, 3, 255}},
        {"1, 2, 3, 0", {1, 2, 3, 0}},
        {"007, 0, 255, 255", {7, 0, 255, 255}},
        {"256, 0, 0", black},
        {"-1, 2, 3", black},
        {"1, -0, 3", black},
        {"+, 2, 3, 4", black},
        {"1, 2", black},
        {"", black},
        {"#333333", black},
        {"1, 2, 3x", black},
        {"1 2, 3, 4", black},
        {"++1, 2, 3", black},
        {"99999999999999999999, 1, 2", black},
    };
    for (auto [text, color] : cases) EXPECT_EQ(color_from_text(text), color) << text;
    // The alpha is written even when it is 255, the value a reader would assume without it.
    EXPECT_EQ(color_to_text({210, 0, 9, 255}), "210, 0, 9, 255");
}

TEST(FeatureRules, LimitsModelAndSyntax) {
    AppConfig c;
    c.model = "gpt-4.1";
    c.preferred_syntax = "Autodetect";
    // The result tells whether the record was changed. The first call replaces both fields; the
    // second finds nothing left to do and returns false.
    EXPECT_TRUE(apply_feature_limits(c, std::span<const std::string>{}));
    EXPECT_EQ(c.model, "gpt-5.4");
    EXPECT_EQ(c.preferred_syntax, "autodetect");
    EXPECT_FALSE(apply_feature_limits(c, std::span<const std::string>{}));

    // Feature names match in any letter case, as the mixed spelling here requires.
    const std::vector<std::string> both = {"model_swap", "Specific_Language"};
    c.model = "o4-mini";
    c.preferred_syntax = "py";
    EXPECT_FALSE(apply_feature_limits(c, both));
    EXPECT_EQ(c.model, "o4-mini");
    // This overload takes the two permissions directly, model first and language second, so only
    // the syntax is reset.
    EXPECT_TRUE(apply_feature_limits(c, true, false));
    EXPECT_EQ(c.preferred_syntax, "autodetect");
}

TEST(FeatureRules, RequestModelAndLanguage) {
    const std::vector<std::string> none;
    const std::vector<std::string> all = {"MODEL_SWAP", "specific_language"};
    AppConfig c;
    // The surrounding blanks must be gone from the request, though the record itself keeps them.
    c.model = "  o4-mini ";
    c.preferred_syntax = " rs\t";
    EXPECT_EQ(request_model(c, none), "gpt-5.4");
    EXPECT_EQ(request_model(c, all), "o4-mini");
    EXPECT_EQ(request_language(c, none), std::nullopt);
    EXPECT_EQ(request_language(c, all), "rs");
    c.model = "  ";
    // With the feature granted, a blank model yields no value at all rather than the forced one.
    EXPECT_EQ(request_model(c, all), std::nullopt);
    // Blank text and autodetect in any letter case both mean that no language is sent.
    for (std::string_view s : {"", "  ", "AutoDetect", " autodetect "}) {
        c.preferred_syntax = std::string(s);
        EXPECT_EQ(request_language(c, all), std::nullopt) << s;
    }
}

// Every choice the settings panel offers is one the file keeps and, where
// the account allows it, one the questions carry; the defaults are choices.
TEST(FeatureRules, VocabularyChoicesReachTheFileAndTheRequests) {
    const std::vector<std::string> all = {"MODEL_SWAP", "SPECIFIC_LANGUAGE"};
    const std::vector<std::string> none;
    std::set<std::string_view> models, syntaxes, themes;
    for (const auto& entry : model_vocabulary()) {
        SCOPED_TRACE(entry.value);
        // The insert reports false for a value already in the set, which catches a choice listed
        // twice.
        EXPECT_TRUE(models.insert(entry.value).second) << "offered twice";
        AppConfig c;
        c.model = std::string(entry.value);
        // False means the limits left the choice alone.
        EXPECT_FALSE(apply_feature_limits(c, all));
        EXPECT_EQ(request_model(c, all), entry.value);
        EXPECT_EQ(parse_config(write_config(c))->model, entry.value);
        // Without MODEL_SWAP every choice gives way to the forced model.
        apply_feature_limits(c, none);
        EXPECT_EQ(c.model, kForcedModel);
    }
    for (const auto& entry : syntax_vocabulary()) {
        SCOPED_TRACE(entry.value);
        EXPECT_TRUE(syntaxes.insert(entry.value).second) << "offered twice";
        AppConfig c;
        c.preferred_syntax = std::string(entry.value);
        EXPECT_FALSE(apply_feature_limits(c, all));
        // The default syntax is offered and stored like the others, but a request leaves it out.
        const std::optional<std::string> sent =
            entry.value == kDefaultSyntax ? std::nullopt : std::optional<std::string>(entry.value);
        EXPECT_EQ(request_language(c, all), sent);
        EXPECT_EQ(request_language(c, none), std::nullopt);
        EXPECT_EQ(parse_config(write_config(c))->preferred_syntax, entry.value);
    }
    for (const auto& entry : theme_vocabulary()) {
        AppConfig c;
        c.theme = std::string(entry.value);
        EXPECT_EQ(parse_config(write_config(c))->theme, entry.value);
        themes.insert(entry.value);
    }
    // A default outside the lists would leave the panel with a current value it does not offer.
    const AppConfig defaults;
    EXPECT_TRUE(models.contains(defaults.model));
    EXPECT_TRUE(models.contains(kForcedModel));
    EXPECT_TRUE(syntaxes.contains(defaults.preferred_syntax));
    EXPECT_TRUE(themes.contains(defaults.theme));

    // The sizes are asserted before the indexed reads, so a shorter list ends the test instead of
    // being read past its end. Adding or moving a choice means updating these numbers.
    ASSERT_EQ(model_vocabulary().size(), 14u);
    EXPECT_EQ(model_vocabulary()[2].value, AppConfig{}.model);
    EXPECT_EQ(model_vocabulary()[0].value, kForcedModel);
    EXPECT_EQ(model_vocabulary()[13].label, "gpt-4o-mini (fastest)");
    ASSERT_EQ(syntax_vocabulary().size(), 21u);
    EXPECT_EQ(syntax_vocabulary()[0].value, kDefaultSyntax);
    EXPECT_EQ(syntax_vocabulary()[3].label, "C#");
    EXPECT_EQ(syntax_vocabulary()[20].value, "yaml");
    ASSERT_EQ(theme_vocabulary().size(), 2u);
    EXPECT_EQ(theme_vocabulary()[1].label, "Light");
}
