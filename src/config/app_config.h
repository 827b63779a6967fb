#pragma once
// The record of every user setting, its defaults and vocabularies.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvik::config {

// A colour as stored: r, g, b, a, alpha not premultiplied (255 is opaque).
struct ConfigColor {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const ConfigColor&, const ConfigColor&) = default;
};

struct WindowPosition {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

struct HotkeyConfig {
    std::string show_hide = "H";
    std::string screenshot = "Q";
    std::string voice = "V";
    std::string close_response = "X";
    std::string quit = "P";
    friend bool operator==(const HotkeyConfig&, const HotkeyConfig&) = default;
};

struct AppConfig {
    bool test = false;
    std::optional<WindowPosition> main_position;
    std::string api_key;
    float opacity = 0.6f;
    bool stealth = true;
    bool always_on_top = true;
    ConfigColor background{51, 51, 51, 255};
    ConfigColor text_color{210, 210, 210, 255};
    ConfigColor divider_color{90, 90, 90, 255};
    float response_max_width = 860.0f;
    float response_max_height = 620.0f;
    float response_font_size = 14.0f;
    HotkeyConfig hotkeys;
    std::string theme = "dark";
    std::string model = "gpt-5.4-mini";
    std::string preferred_syntax = "autodetect";
    friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

struct VocabularyEntry {
    std::string_view value;
    std::string_view label;
};

// 14 model ids in the order the settings panel offers them.
std::span<const VocabularyEntry> model_vocabulary();
// 21 syntax values; the first is the default "autodetect".
std::span<const VocabularyEntry> syntax_vocabulary();
// "dark" / "light".
std::span<const VocabularyEntry> theme_vocabulary();

inline constexpr std::string_view kForcedModel = "gpt-5.4";
inline constexpr std::string_view kDefaultSyntax = "autodetect";

// Feature names of the account, compared without regard to ASCII case.
inline constexpr std::string_view kFeatureScreenshot = "SCREENSHOT";
inline constexpr std::string_view kFeatureVoice = "VOICE";
inline constexpr std::string_view kFeatureModelSwap = "MODEL_SWAP";
inline constexpr std::string_view kFeatureSpecificLanguage = "SPECIFIC_LANGUAGE";
bool has_feature(std::span<const std::string> features, std::string_view name);

// The text form of a colour: "r, g, b, a" (comma and one space).
std::string color_to_text(const ConfigColor& color);
// Reads the text form; malformed text gives opaque black, never an error.
ConfigColor color_from_text(std::string_view text);

// What the settings window offers for each number; a value read from the
// file outside its range is brought into it.
struct SettingRange {
    float low, high;
};
inline constexpr SettingRange kOpacityRange{0.2f, 1.0f};
inline constexpr SettingRange kResponseMaxWidthRange{320.0f, 1600.0f};
inline constexpr SettingRange kResponseMaxHeightRange{200.0f, 1200.0f};
inline constexpr SettingRange kResponseFontSizeRange{10.0f, 22.0f};

// Clamps the four numbers to their ranges; a value that is not finite takes
// its default. True when anything changed.
bool clamp_to_setting_ranges(AppConfig& config);

// Forces model and syntax to what the account may use; true when changed.
bool apply_feature_limits(AppConfig& config, bool model_swap, bool specific_language);
bool apply_feature_limits(AppConfig& config, std::span<const std::string> features);

// The model to send with a question, or none.
std::optional<std::string> request_model(const AppConfig& config,
                                         std::span<const std::string> features);
// The language hint to send with a question, or none.
std::optional<std::string> request_language(const AppConfig& config,
                                            std::span<const std::string> features);

}  // namespace zarvik::config
