#include "png/png_writer.h"

#include "unit/png_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

using namespace zarvik::png;

namespace {

using Picture = png_fixtures::DecodedPng;

Picture test_image(uint32_t w, uint32_t h, uint32_t seed) { return png_fixtures::noisy_ramp(w, h, seed); }

Picture decode(const std::vector<uint8_t>& png) { return png_fixtures::decode_png(png); }

std::vector<uint8_t> encode(const Picture& img, const PngOptions& options) {
    return encode_png(img.pixels, img.width, img.height, options);
}

uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// The filter byte of every row, read from the inflated IDAT data.
std::vector<int> row_filters(const std::vector<uint8_t>& png, uint32_t width, uint32_t height) {
    std::vector<uint8_t> zdata;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t len = be32(&png[at]);
        if (std::string(png.begin() + at + 4, png.begin() + at + 8) == "IDAT")
            zdata.insert(zdata.end(), png.begin() + at + 8, png.begin() + at + 8 + len);
        at += 12 + len;
    }
    const size_t line = size_t{width} * 4 + 1;
    std::vector<uint8_t> raw(line * height);
    uLongf raw_len = raw.size();
    if (uncompress(raw.data(), &raw_len, zdata.data(), zdata.size()) != Z_OK || raw_len != raw.size()) return {};
    std::vector<int> filters;
    for (uint32_t y = 0; y < height; ++y) filters.push_back(raw[y * line]);
    return filters;
}

}  // namespace

TEST(PngWriter, EveryFilterLevelAndSplitDecodesToTheSamePixels) {
    const std::vector<Picture> images = {test_image(37, 23, 1), test_image(1, 1, 2), test_image(300, 3, 3)};
    for (const auto& img : images) {
        for (auto filter : {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth,
                            PngFilter::Adaptive}) {
            for (unsigned threads : {1u, 2u, 3u}) {
                for (auto deflater : {PngDeflater::Zlib, PngDeflater::Mixed, PngDeflater::Rle}) {
                    for (int level : {1, 6}) {
                        SCOPED_TRACE(testing::Message() << img.width << "x" << img.height << " filter " << int(filter)
                                                        << " threads " << threads << " deflater " << int(deflater)
                                                        << " level " << level);
                        auto png = encode(img, {level, filter, threads, deflater, 0.3});
                        auto back = decode(png);
                        ASSERT_EQ(back.width, img.width);
                        ASSERT_EQ(back.height, img.height);
                        ASSERT_EQ(back.pixels, img.pixels);
                    }
                }
            }
        }
    }
}

TEST(PngWriter, DefaultsKeepThePicture) {
    // Tall enough for every part of a split to get rows, with edges where
    // one filter beats another.
    Picture img = test_image(640, 360, 4);
    for (uint32_t y = 100; y < 200; ++y)
        for (uint32_t x = 0; x < 640; ++x) img.pixels[(size_t{y} * 640 + x) * 4 + (x / 64) % 3] = 0;
    for (double share : {0.0, 0.25, 1.0}) {
        SCOPED_TRACE(share);
        PngOptions options = default_png_options();
        options.threads = 2;
        options.head_share = share;
        auto png = encode(img, options);
        auto back = decode(png);
        ASSERT_EQ(back.width, img.width);
        ASSERT_EQ(back.height, img.height);
        EXPECT_EQ(back.pixels, img.pixels);
    }
}

TEST(PngWriter, AdaptiveFilterFollowsTheRows) {
    // Rows 1-7 repeat the row above (up leaves nothing); rows 8-15 rise
    // gently to the right and steeply downwards (sub leaves the least).
    // Wide enough that the choice is made on samples of the row.
    const uint32_t w = 1200, h = 16;
    Picture img{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &img.pixels[(size_t{y} * w + x) * 4];
            const uint8_t v = y < 8 ? static_cast<uint8_t>(x * 37 ^ x >> 3) : static_cast<uint8_t>(x * 3 + y * 41);
            p[0] = v;
            p[1] = static_cast<uint8_t>(v + 90);
            p[2] = static_cast<uint8_t>(v * 3);
            p[3] = 255;
        }
    }
    for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        PngOptions options = default_png_options();
        options.filter = PngFilter::Adaptive;
        options.threads = threads;
        auto png = encode(img, options);
        EXPECT_EQ(decode(png).pixels, img.pixels);
        auto filters = row_filters(png, w, h);
        ASSERT_EQ(filters.size(), h);
        for (uint32_t y = 1; y < 8; ++y) EXPECT_EQ(filters[y], int(PngFilter::Up)) << "row " << y;
        for (uint32_t y = 8; y < h; ++y) EXPECT_EQ(filters[y], int(PngFilter::Sub)) << "row " << y;
    }
}

TEST(PngWriter, RefusesPixelsThatDoNotFitTheSize) {
    const std::vector<uint8_t> four_pixels(16, 7);
    struct Case {
        const char* name;
        size_t bytes;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"no width", 16, 0, 4},
        {"no height", 16, 4, 0},
        {"a byte short", 15, 2, 2},
        {"a pixel more", 16, 3, 1},
        {"rows do not divide", 16, 3, 2},
        {"side over the format's limit", 16, 0x80000000u, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::span<const uint8_t> pixels(four_pixels.data(), c.bytes);
        EXPECT_TRUE(encode_png(pixels, c.width, c.height, default_png_options()).empty());
    }
    EXPECT_FALSE(encode_png(four_pixels, 2, 2, default_png_options()).empty());
}
