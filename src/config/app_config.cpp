/*
 * Holds the fixed lists of choices and the rules that bring settings into a usable state. Colours
 * are converted to and from text, numbers are clamped to their ranges, and model and syntax are
 * limited by the account's features. Those limits apply in two places: apply_feature_limits
 * rewrites the stored settings, while the request functions check the features again and leave the
 * configuration untouched.
 */
#include "config/app_config.h"

#include <algorithm>
#include <cmath>

#include <vector>

#include "support/text.h"

namespace zarvik::config {

namespace {

constexpr VocabularyEntry kModels[] = {
    {"gpt-5.4", "gpt-5.4 (best)"},
    {"gpt-5.4-pro", "gpt-5.4-pro (quality)"},
    {"gpt-5.4-mini", "gpt-5.4-mini"},
    {"gpt-5.4-nano", "gpt-5.4-nano (fast)"},
    {"gpt-5.2", "gpt-5.2"},
    {"gpt-5.2-pro", "gpt-5.2-pro"},
    {"gpt-5-mini", "gpt-5-mini"},
    {"gpt-5-nano", "gpt-5-nano (fast)"},
    {"gpt-5.3-codex", "gpt-5.3-codex (coding)"},
    {"gpt-4.1", "gpt-4.1"},
    {"gpt-4.1-mini", "gpt-4.1-mini"},
    {"gpt-4.1-nano", "gpt-4.1-nano"},
    {"o4-mini", "o4-mini"},
    {"gpt-4o-mini", "gpt-4o-mini (fastest)"},
};

constexpr VocabularyEntry kSyntaxes[] = {
    {"autodetect", "Autodetect"}, {"c", "C"},         {"cpp", "C++"},   {"cs", "C#"},
    {"go", "Go"},                 {"java", "Java"},   {"js", "JavaScript"},
    {"ts", "TypeScript"},         {"php", "PHP"},     {"py", "Python"}, {"rb", "Ruby"},
    {"rs", "Rust"},               {"swift", "Swift"}, {"kt", "Kotlin"}, {"sql", "SQL"},
    {"sh", "Shell"},              {"html", "HTML"},   {"css", "CSS"},   {"json", "JSON"},
    {"xml", "XML"},               {"yaml", "YAML"},
};

constexpr VocabularyEntry kThemes[] = {{"dark", "Dark"}, {"light", "Light"}};

constexpr ConfigColor kOpaqueBlack{0, 0, 0, 255};

// One piece of the colour text: optional '+', then digits only, at most 255.
std::optional<uint8_t> parse_channel(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + unsigned(c - '0');
        // Checked after each digit, so value never grows past 2559 and a long run of digits cannot
        // overflow. Leading zeros are fine: "007" gives 7.
        if (value > 255) return std::nullopt;
    }
    return uint8_t(value);
}

}  // namespace

// The spans refer to constant arrays with static lifetime, so callers may keep them.
std::span<const VocabularyEntry> model_vocabulary() { return kModels; }
std::span<const VocabularyEntry> syntax_vocabulary() { return kSyntaxes; }
std::span<const VocabularyEntry> theme_vocabulary() { return kThemes; }

bool has_feature(std::span<const std::string> features, std::string_view name) {
    for (const auto& f : features)
        if (support::equals_ignore_ascii_case(f, name)) return true;
    return false;
}

std::string color_to_text(const ConfigColor& c) {
    return std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
           std::to_string(c.a);
}

// Empty pieces are skipped rather than read as zero, so "10,,20,30" gives 10, 20, 30 with alpha
// 255. One bad piece, such as "256" or "-1", turns the whole colour opaque black. Numbers after
// the fourth are ignored but must still be valid.
ConfigColor color_from_text(std::string_view text) {
    std::vector<uint8_t> numbers;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        std::string_view piece = support::trim(
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!piece.empty()) {
            auto channel = parse_channel(piece);
            if (!channel) return kOpaqueBlack;
            numbers.push_back(*channel);
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (numbers.size() < 3) return kOpaqueBlack;
    return ConfigColor{numbers[0], numbers[1], numbers[2], numbers.size() >= 4 ? numbers[3] : uint8_t(255)};
}

// The comparison is exact, so even "Autodetect" is rewritten to the lower-case default. Without
// the model feature the default "gpt-5.4-mini" becomes "gpt-5.4" and the result is true; a second
// call changes nothing and returns false.
bool apply_feature_limits(AppConfig& config, bool model_swap, bool specific_language) {
    bool changed = false;
    if (!model_swap && config.model != kForcedModel) {
        config.model = std::string(kForcedModel);
        changed = true;
    }
    if (!specific_language && config.preferred_syntax != kDefaultSyntax) {
        config.preferred_syntax = std::string(kDefaultSyntax);
        changed = true;
    }
    return changed;
}

bool apply_feature_limits(AppConfig& config, std::span<const std::string> features) {
    return apply_feature_limits(config, has_feature(features, kFeatureModelSwap),
                                has_feature(features, kFeatureSpecificLanguage));
}

// Without the feature the stored model is ignored altogether. With it, the trimmed text is passed
// on without a check against the vocabulary, and a blank one gives none.
std::optional<std::string> request_model(const AppConfig& config,
                                         std::span<const std::string> features) {
    if (!has_feature(features, kFeatureModelSwap)) return std::string(kForcedModel);
    std::string_view model = support::trim(config.model);
    if (model.empty()) return std::nullopt;
    return std::string(model);
}

std::optional<std::string> request_language(const AppConfig& config,
                                            std::span<const std::string> features) {
    if (!has_feature(features, kFeatureSpecificLanguage)) return std::nullopt;
    std::string_view syntax = support::trim(config.preferred_syntax);
    // Autodetect means no hint at all, so the word itself is never returned as a language.
    if (syntax.empty() || support::equals_ignore_ascii_case(syntax, kDefaultSyntax)) return std::nullopt;
    return std::string(syntax);
}

bool clamp_to_setting_ranges(AppConfig& config) {
    const AppConfig defaults;
    bool changed = false;
    auto settle = [&](float& value, float fallback, SettingRange range) {
        // NaN passes through std::clamp unchanged, hence the finite test first. An infinite width
        // takes the default 860, not the upper limit 1600, while an opacity of 0.05 is raised to
        // 0.2.
        float settled = std::isfinite(value) ? std::clamp(value, range.low, range.high) : fallback;
        // NaN differs from everything, so replacing it also counts as a change.
        if (settled != value) changed = true;
        value = settled;
    };
    settle(config.opacity, defaults.opacity, kOpacityRange);
    settle(config.response_max_width, defaults.response_max_width, kResponseMaxWidthRange);
    settle(config.response_max_height, defaults.response_max_height, kResponseMaxHeightRange);
    settle(config.response_font_size, defaults.response_font_size, kResponseFontSizeRange);
    return changed;
}

}  // namespace zarvik::config
