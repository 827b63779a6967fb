/*
 * Computes an RGBA picture from a size and a seed. One generator feeds first the lattice tables,
 * then the discs, then the noise of each pixel, so adding or moving a draw changes everything
 * drawn after it. A pixel sums four interpolated lattice scales, is blended with the discs that
 * cover it and gets its noise last.
 */
#pragma once
// A busy, photo-like test picture: smooth multi-scale shading, soft
// shapes with hard edges and a little sensor-like noise, so encoders meet
// content that neither compresses away nor is pure noise.

#include "platform/screen_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace zarvik::bench {

inline platform::RgbaImage photo_like_picture(uint32_t width, uint32_t height, uint32_t seed = 7) {
    std::mt19937 rng(seed);
    // Value noise on a few lattice scales.
    auto lattice = [&](uint32_t cells) {
        // A cell needs its right and lower corners too, which takes cells + 1 points a side. One
        // more keeps the index in range if rounding lifts a position to cells itself.
        std::vector<float> v((cells + 2) * (cells + 2));
        for (auto& x : v) x = std::uniform_real_distribution<float>(0, 1)(rng);
        return v;
    };
    struct Octave { uint32_t cells; float weight; std::vector<float> r, g, b; };
    std::vector<Octave> octaves;
    // The weights add up to 1, so the sum stays within 0 to 1 before it is scaled to 255.
    for (auto [cells, weight] : {std::pair{4u, 0.5f}, {16u, 0.25f}, {64u, 0.15f}, {256u, 0.10f}})
        octaves.push_back({cells, weight, lattice(cells), lattice(cells), lattice(cells)});
    struct Disc { float x, y, r; uint8_t c[3]; };
    std::vector<Disc> discs(60);
    for (auto& d : discs) {
        d.x = std::uniform_real_distribution<float>(0, float(width))(rng);
        d.y = std::uniform_real_distribution<float>(0, float(height))(rng);
        // The bounds are in order only for widths from 200 up.
        d.r = std::uniform_real_distribution<float>(20, float(width) / 10)(rng);
        for (auto& c : d.c) c = static_cast<uint8_t>(rng() % 256);
    }
    platform::RgbaImage img{width, height, platform::FrameBuffer(size_t{width} * height * 4)};
    std::uniform_int_distribution<int> noise(-3, 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            float rgb[3] = {0, 0, 0};
            for (const auto& o : octaves) {
                // At width 1920 with 4 cells, x = 720 gives 1.5: cell 1, halfway across.
                const float fx = float(x) / width * o.cells, fy = float(y) / height * o.cells;
                const uint32_t ix = uint32_t(fx), iy = uint32_t(fy);
                const float tx = fx - ix, ty = fy - iy;
                // This easing is flat at both ends of a cell, which hides the lattice lines; 0.25
                // becomes about 0.156.
                const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
                const uint32_t stride = o.cells + 2;
                const std::vector<float>* ch[3] = {&o.r, &o.g, &o.b};
                for (int c = 0; c < 3; ++c) {
                    const auto& v = *ch[c];
                    const float a = v[iy * stride + ix], b = v[iy * stride + ix + 1];
                    const float d = v[(iy + 1) * stride + ix], e = v[(iy + 1) * stride + ix + 1];
                    rgb[c] += o.weight * ((a + (b - a) * sx) * (1 - sy) + (d + (e - d) * sx) * sy);
                }
            }
            uint8_t* p = &img.pixels[(size_t{y} * width + x) * 4];
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(rgb[c] * 255.0f, 0.0f, 255.0f));
            for (const auto& d : discs) {
                const float dx = x - d.x, dy = y - d.y;
                // Averaging keeps the shading visible inside a disc. Where discs overlap, the
                // later one weighs more.
                if (dx * dx + dy * dy < d.r * d.r)
                    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] + d.c[c]) / 2);
            }
            // The clamp works on int, before narrowing: 254 + 3 would otherwise wrap to 1.
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(p[c] + noise(rng), 0, 255));
            p[3] = 255;
        }
    }
    return img;
}

}  // namespace zarvik::bench
