#pragma once
// Reading PNG pictures that come from outside the program (the desktop
// portal's screenshot): the size from the header alone, so limits are
// checked before any decoding, and a decode to 8-bit RGBA.

#include "support/cancel.h"
#include "support/result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zarvik::png {

struct PngSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// Width and height from the signature and the IHDR chunk; nothing when the
// bytes do not begin as a PNG file does.
std::optional<PngSize> png_size(std::span<const uint8_t> bytes);

struct DecodedPng {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width * 4 bytes per row, top row first
};

// Decodes any PNG colour type and depth to 8-bit RGBA, refusing more than
// `max_pixels` pixels; does not start once `cancel` is set.
Result<DecodedPng> decode_png_rgba(std::span<const uint8_t> bytes, uint64_t max_pixels,
                                   const support::CancelToken& cancel = {});

}  // namespace zarvik::png
