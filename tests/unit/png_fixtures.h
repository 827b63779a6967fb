#pragma once
// Pictures for the PNG tests: a noisy ramp that gives every row filter
// something to do, and a strict decoder (CRC checked, 8-bit RGBA only).
#include <spng.h>

#include <cstdint>
#include <random>
#include <vector>

namespace png_fixtures {

// Any picture type with `width`, `height` and a byte vector `pixels`.
struct DecodedPng {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

template <class Image = DecodedPng>
Image noisy_ramp(uint32_t w, uint32_t h, uint32_t seed) {
    Image img;
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t{w} * h * 4);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<uint8_t>((i / 4 % w) * 3 + (i / 4 / w) * 5 + (rng() % 7) + (i % 4) * 40);
    return img;
}

// The picture of a non-interlaced 8-bit RGBA PNG; an empty one for
// anything else or a damaged file.
template <class Image = DecodedPng>
Image decode_png(const std::vector<uint8_t>& png) {
    Image out;
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    spng_ihdr ihdr{};
    size_t size = 0;
    if (spng_get_ihdr(ctx, &ihdr) == 0 && ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA &&
        ihdr.bit_depth == 8 && ihdr.interlace_method == 0 &&
        spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
        out.width = ihdr.width;
        out.height = ihdr.height;
        out.pixels.resize(size);
        if (spng_decode_image(ctx, out.pixels.data(), size, SPNG_FMT_RGBA8, 0) != 0) out = Image{};
    }
    spng_ctx_free(ctx);
    return out;
}

}  // namespace png_fixtures
