#pragma once
// What the development service can tell about an upload without a model:
// facts measured from the PNG pixels or the WAV samples, written up as a
// Markdown answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/result.h"

namespace zarvik::devservice {

struct PngFacts {
    uint32_t width = 0, height = 0;
    size_t bytes = 0;
    int bit_depth = 0;
    std::string colour_type;
    uint8_t mean_r = 0, mean_g = 0, mean_b = 0;
    double brightness = 0;        // mean luminance, 0..1
    double dark_share = 0;        // pixels with luminance below 0.25
    double light_share = 0;       // above 0.75
    double transparent_share = 0; // alpha below 255
    size_t distinct_colours = 0;  // among the sampled pixels
    size_t sampled = 0;
    uint32_t common_rgb = 0;      // most frequent sampled colour
    double common_share = 0;
};

struct WavFacts {
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
    std::string format;       // "PCM" or "float"
    uint64_t frames = 0;
    double duration_s = 0;
    std::optional<double> peak;  // 0..1; none for sample formats it does not read
    std::optional<double> rms;
    size_t bytes = 0;
};

Result<PngFacts> analyse_png(std::string_view bytes);
Result<WavFacts> analyse_wav(std::string_view bytes);

// The Markdown answer: the facts, the model and preferred syntax echoed,
// and one fenced code block tagged with the syntax (untagged without one).
std::string answer_markdown(const std::variant<PngFacts, WavFacts>& facts,
                            const std::optional<std::string>& model,
                            const std::optional<std::string>& syntax);

}  // namespace zarvik::devservice
