/*
 * Builds RGBA pictures in memory, runs them through the PNG writer and compares the result with
 * the source pixels. Pictures go in either whole through encode_png or band by band through
 * write_png, where stream() supplies the row source and the byte sink. The files come back through
 * decode, which rests on a different PNG library and yields an empty picture for a damaged file,
 * so a broken encode shows up as a size of 0x0. Filter choices are read straight from the inflated
 * rows, and RunDeflater is tested alone against zlib's inflate.
 */
#include "png/png_writer.h"
#include "png/run_deflate.h"

#include "unit/png_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace zarvik::png;
using zarvik::Status;

namespace {

using Picture = png_fixtures::DecodedPng;

Picture test_image(uint32_t w, uint32_t h, uint32_t seed) { return png_fixtures::noisy_ramp(w, h, seed); }

Picture decode(const std::vector<uint8_t>& png) { return png_fixtures::decode_png(png); }

std::vector<uint8_t> encode(const Picture& img, const PngOptions& options) {
    return encode_png(img.pixels, img.width, img.height, options);
}

// PNG stores its numbers big-endian: bytes 0, 0, 1, 44 give 300. The bytes are widened before the
// shift because a byte of 128 or more shifted left by 24 would not fit a signed int.
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// The filter byte of every row, read from the inflated IDAT data.
std::vector<int> row_filters(const std::vector<uint8_t>& png, uint32_t width, uint32_t height) {
    std::vector<uint8_t> zdata;
    // Starts behind the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and
    // a 4-byte CRC, hence steps of 12 + len. The length is used as read, so the input has to be a
    // well-formed PNG.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t len = be32(&png[at]);
        // The zlib stream may be cut anywhere between IDAT chunks, so their data is joined before
        // inflating; a single chunk need not inflate by itself.
        if (std::string(png.begin() + at + 4, png.begin() + at + 8) == "IDAT")
            zdata.insert(zdata.end(), png.begin() + at + 8, png.begin() + at + 8 + len);
        at += 12 + len;
    }
    // One filter byte precedes the pixels of a row: 37 pixels make a line of 149 bytes. This holds
    // only for non-interlaced 8-bit RGBA.
    const size_t line = size_t{width} * 4 + 1;
    std::vector<uint8_t> raw(line * height);
    uLongf raw_len = raw.size();
    // Too much data fails in uncompress, and too little leaves raw_len short. Both return an empty
    // list, which callers notice by comparing its size with the height.
    if (uncompress(raw.data(), &raw_len, zdata.data(), zdata.size()) != Z_OK || raw_len != raw.size()) return {};
    std::vector<int> filters;
    for (uint32_t y = 0; y < height; ++y) filters.push_back(raw[y * line]);
    return filters;
}

}  // namespace

TEST(PngWriter, EveryFilterLevelAndSplitDecodesToTheSamePixels) {
    // The 1x1 picture has no left or upper neighbour for the filters and fewer rows than threads;
    // 300x3 has wide rows but no more than one for each of three threads.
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
                        // The values are positional, so their order has to follow the fields of
                        // PngOptions. The loops make 3 x 6 x 3 x 3 x 2 = 324 encodes.
                        auto png = encode(img, {level, filter, threads, deflater, 0.3});
                        auto back = decode(png);
                        // ASSERT ends the test at the first bad combination, which the trace
                        // names, instead of repeating one fault for hundreds of others.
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
    // Rows 100 to 199 lose one colour channel in each 64-pixel column, cycling through red, green
    // and blue: x = 200 gives 200 / 64 = 3 and 3 % 3 = 0, red. Alpha is never touched.
    for (uint32_t y = 100; y < 200; ++y)
        for (uint32_t x = 0; x < 640; ++x) img.pixels[(size_t{y} * 640 + x) * 4 + (x / 64) % 3] = 0;
    // The share is tried at both extremes and in between; it may change the file's bytes but never
    // the pixels.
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
            // The first formula ignores y, so up leaves zero in rows 1 to 7. It groups as (x * 37)
            // ^ (x >> 3): x = 8 gives 296 ^ 1 = 297, stored as 41. In the second, sub leaves 3, 3,
            // 9 and 0 for the four channels past the first pixel, while up leaves 41, 41, 123 and
            // 0 from row 9 on.
            const uint8_t v = y < 8 ? static_cast<uint8_t>(x * 37 ^ x >> 3) : static_cast<uint8_t>(x * 3 + y * 41);
            p[0] = v;
            p[1] = static_cast<uint8_t>(v + 90);
            p[2] = static_cast<uint8_t>(v * 3);
            p[3] = 255;
        }
    }
    // The same choices are expected from one thread and from two, so splitting the picture must
    // not alter what a row is compared with.
    for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        PngOptions options = default_png_options();
        options.filter = PngFilter::Adaptive;
        options.threads = threads;
        auto png = encode(img, options);
        EXPECT_EQ(decode(png).pixels, img.pixels);
        auto filters = row_filters(png, w, h);
        // Has to be an ASSERT: the loops below index the list, which is empty when the data did
        // not inflate to the expected size.
        ASSERT_EQ(filters.size(), h);
        // Row 0 is left out because it has no row above, so the pattern says nothing about its
        // best filter.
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
    // Sixteen bytes are four pixels. A 3x1 picture needs 12 bytes and a 3x2 one needs 24, so
    // neither fits; the last width is 2^31, one more than PNG allows.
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
        // No case asks for more than 16 bytes, so the span stays inside the buffer even when the
        // claimed size is far larger.
        std::span<const uint8_t> pixels(four_pixels.data(), c.bytes);
        EXPECT_TRUE(encode_png(pixels, c.width, c.height, default_png_options()).empty());
    }
    // The same bytes and options pass as 2x2, which shows that the refusals above come from the
    // size alone.
    EXPECT_FALSE(encode_png(four_pixels, 2, 2, default_png_options()).empty());
}

namespace {

// write_png over an image in memory: the source refuses rows outside the
// picture and notices two calls at once; the sink collects the file.
struct Streamed {
    Status status;
    std::vector<uint8_t> file;
    uint32_t source_calls = 0;
    bool overlapping_calls = false;
};

// fail_at_row counts rows: 120 lets through a band ending with the 120th row and fails the first
// one reaching beyond it. The defaults disable both failures.
Streamed stream(const Picture& img, const PngOptions& options, uint32_t fail_at_row = UINT32_MAX,
                size_t sink_limit = SIZE_MAX) {
    Streamed out;
    std::atomic<bool> busy{false};
    const size_t row_bytes = size_t{img.width} * 4;
    auto rows = [&](uint32_t first, uint32_t count, uint8_t* dst) -> Status {
        // exchange hands back the old value, so a call that enters while another is inside sees
        // true. The yield below gives such an overlap more chance to happen.
        if (busy.exchange(true)) out.overlapping_calls = true;
        std::this_thread::yield();
        ++out.source_calls;
        Status ok;
        // The range is tested before anything is copied, so a wrong request becomes an error and
        // not a read past the picture. For 70 rows, first 64 with count 8 ends at 72 and is
        // refused.
        if (count == 0 || first + count > img.height) ok = zarvik::fail("rows out of range");
        else if (first + count > fail_at_row) ok = zarvik::fail("BadMatch (X request 73)");
        else std::memcpy(dst, img.pixels.data() + first * row_bytes, count * row_bytes);
        // All three outcomes meet here; an early return on failure would leave the flag set and
        // make the next call look like an overlap.
        busy = false;
        return ok;
    };
    auto sink = [&](std::span<const uint8_t> bytes) -> Status {
        // A write that would pass the limit is refused whole, so the collected file ends with the
        // last accepted write.
        if (out.file.size() + bytes.size() > sink_limit) return zarvik::fail("No space left on device (os error 28)");
        out.file.insert(out.file.end(), bytes.begin(), bytes.end());
        return {};
    };
    out.status = write_png(img.width, img.height, rows, sink, options);
    return out;
}

}  // namespace

TEST(PngWriter, StreamedSegmentsDecodeToTheSamePixels) {
    // Segments of one row, of a few rows, and the automatic size; more
    // workers than segments; bands that straddle segment ends.
    const std::vector<Picture> images = {test_image(37, 70, 5), test_image(1, 1, 6), test_image(300, 3, 7)};
    for (const auto& img : images) {
        // With 33 rows a segment, the 70-row picture splits into 33, 33 and 4; the smaller
        // pictures fit into one segment.
        for (uint32_t segment_rows : {1u, 5u, 33u, 0u}) {
            for (unsigned threads : {1u, 2u, 3u}) {
                for (auto deflater : {PngDeflater::Zlib, PngDeflater::Rle, PngDeflater::Mixed}) {
                    SCOPED_TRACE(testing::Message() << img.width << "x" << img.height << " segment " << segment_rows
                                                    << " threads " << threads << " deflater " << int(deflater));
                    PngOptions options = default_png_options();
                    options.threads = threads;
                    options.deflater = deflater;
                    options.segment_rows = segment_rows;
                    auto got = stream(img, options);
                    ASSERT_TRUE(got.status.has_value()) << got.status.error();
                    EXPECT_FALSE(got.overlapping_calls);
                    auto back = decode(got.file);
                    ASSERT_EQ(back.width, img.width);
                    ASSERT_EQ(back.height, img.height);
                    ASSERT_EQ(back.pixels, img.pixels);
                    // Adaptive choices across segment ends see the true row above.
                    auto filters = row_filters(got.file, img.width, img.height);
                    // A full list means that the IDAT data of all segments joins into one zlib
                    // stream with a valid checksum and exactly the expected length.
                    ASSERT_EQ(filters.size(), img.height);
                }
            }
        }
    }
}

TEST(PngWriter, StreamedFailuresStopWithTheirOwnText) {
    const Picture img = test_image(64, 200, 8);
    PngOptions options = default_png_options();
    options.threads = 2;
    // 200 rows make 13 segments, the last of 8 rows. The limit on source calls below works out as
    // 6 + 12 + 1, so at most 18 calls are accepted.
    options.segment_rows = 16;
    struct Case {
        const char* name;
        uint32_t fail_at_row;
        size_t sink_limit;
        std::string error;
    };
    // A limit of 4 bytes is less than the 8-byte signature, so that case fails before any picture
    // data is accepted.
    const Case cases[] = {
        {"the source fails on the first band", 1, SIZE_MAX, "BadMatch (X request 73)"},
        {"the source fails half way", 120, SIZE_MAX, "BadMatch (X request 73)"},
        {"the sink fails on the signature", UINT32_MAX, 4, "No space left on device (os error 28)"},
        {"the sink fails half way", UINT32_MAX, 20000, "No space left on device (os error 28)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = stream(img, options, c.fail_at_row, c.sink_limit);
        ASSERT_FALSE(got.status.has_value());
        EXPECT_EQ(got.status.error(), c.error);
        // Nothing after the failure: no end chunk, and the source is not
        // asked for the whole picture.
        EXPECT_LT(got.source_calls, 200u / 32 + 200u / 16 + 1);
        EXPECT_EQ(std::search(got.file.begin(), got.file.end(), "IEND", "IEND" + 4), got.file.end());
    }
    // Neither callback is supplied, so the zero width has to be refused before one is needed.
    EXPECT_FALSE(write_png(0, 5, {}, {}, options).has_value());
}

// The run encoder on its own: every way of cutting bytes into blocks and
// pieces inflates back to the bytes, runs reach back across blocks, noise
// falls back to stored blocks and flat bytes shrink to runs.
TEST(RunDeflate, BlocksAndPiecesInflateToTheBytes) {
    // The fixed seed repeats the same bytes on each run. The generators share it, so a case added
    // in front changes the data of later ones and how close they come to their size limits.
    std::mt19937 rng(11);
    auto noise = [&](size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = static_cast<uint8_t>(rng());
        return v;
    };
    auto flat = [](size_t n, uint8_t b) { return std::vector<uint8_t>(n, b); };
    auto mixed = [&](size_t n) {  // runs of every length between noise and skewed literals
        std::vector<uint8_t> v;
        while (v.size() < n) {
            const size_t run = rng() % 300;
            v.insert(v.end(), run, static_cast<uint8_t>(rng() % 4));
            for (int k = rng() % 20; k > 0; --k) v.push_back(static_cast<uint8_t>(rng() % 7 == 0 ? rng() : rng() % 3));
        }
        // The last round can overshoot by up to 318 bytes, a run of 299 and 19 literals, so the
        // surplus is cut off.
        v.resize(n);
        return v;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<size_t> cuts;  // block ends; a piece ends at each multiple of piece_blocks
        size_t piece_blocks;
        size_t most_bytes;  // the output must not be larger than this
    };
    // A repeated cut, or a cut at 0, makes an empty block. Noise gets 64 spare bytes because a
    // stored block holds at most 65535 bytes and needs a small header: blocks of 70000, 70000 and
    // 60000 bytes take five stored blocks.
    const std::vector<Case> cases = {
        {"empty", {}, {0}, 1, 16},
        {"one byte", {7}, {1}, 1, 16},
        {"two equal bytes", {7, 7}, {2}, 1, 16},
        {"flat, one block", flat(100000, 0), {100000}, 1, 600},
        {"flat, the run crosses blocks", flat(5000, 9), {1, 2, 3, 700, 5000}, 5, 200},
        {"flat, pieces", flat(5000, 9), {1000, 2000, 3000, 4000, 5000}, 1, 300},
        {"noise is stored", noise(200000), {70000, 140000, 200000}, 3, 200000 + 64},
        {"empty blocks between", mixed(3000), {0, 1000, 1000, 3000}, 2, 3000},
        {"mixed", mixed(300000), {65536, 65537, 200000, 300000}, 2, 150000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Flushes take room too, so they are counted with the blocks: four cuts with two blocks a
        // piece give 4 + 2 = 6. piece_blocks must not be zero.
        std::vector<uint8_t> out(RunDeflater::bound(c.bytes.size(), c.cuts.size() + c.cuts.size() / c.piece_blocks));
        size_t used = 0;
        RunDeflater d;
        size_t from = 0;
        for (size_t k = 0; k < c.cuts.size(); ++k) {
            const bool last = k + 1 == c.cuts.size();
            // The start of the buffer is passed each time; used carries the write position across
            // blocks and pieces and ends as the total length.
            d.block({c.bytes.data() + from, c.cuts[k] - from}, last, out.data(), &used);
            from = c.cuts[k];
            if (!last && (k + 1) % c.piece_blocks == 0) {
                // A new piece, as another thread would start it.
                d.sync_flush(out.data(), &used);
                // The fresh encoder knows nothing of earlier bytes or unfinished bits, so the
                // flush has to come first and leave the output on a byte boundary.
                d = RunDeflater();
            }
        }
        ASSERT_LE(used, out.size());
        EXPECT_LE(used, c.most_bytes);
        // The spare byte lets output that is one byte too long show up in the comparison, and
        // gives the empty case a real buffer.
        std::vector<uint8_t> back(c.bytes.size() + 1);
        z_stream zs{};
        // Negative window bits select raw deflate without zlib header or checksum, so the byte
        // comparison below is what checks the content.
        ASSERT_EQ(inflateInit2(&zs, -15), Z_OK);
        zs.next_in = out.data();
        zs.avail_in = static_cast<uInt>(used);
        zs.next_out = back.data();
        zs.avail_out = static_cast<uInt>(back.size());
        EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
        EXPECT_EQ(zs.avail_in, 0u);  // nothing after the final block
        back.resize(zs.total_out);
        inflateEnd(&zs);
        EXPECT_EQ(back, c.bytes);
    }
}
