// The PNG encoder choices for screen captures, on a photo-like picture:
// our writer (zlib level, filter, deflate runs in parallel), libspng,
// libpng, and a libdeflate-based writer. Counter "bytes" is the PNG size.
#include "capture_picture.h"
#include "png/png_writer.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <cstring>
#include <map>

using namespace zarvik;

namespace {

const platform::RgbaImage& picture(int64_t width) {
    // Map nodes do not move when others are added, so a returned reference stays valid while
    // further widths are cached.
    static std::map<int64_t, platform::RgbaImage> cache;
    auto it = cache.find(width);
    // A width is drawn on first use only, before the caller's timed loop. Multiplying before
    // dividing keeps the 16:9 height exact: 1920 gives 1080 and 3840 gives 2160.
    if (it == cache.end())
        it = cache.emplace(width, bench::photo_like_picture(uint32_t(width), uint32_t(width * 9 / 16))).first;
    return it->second;
}

void report(benchmark::State& state, size_t bytes) {
    state.counters["bytes"] = double(bytes);
    state.counters["MiB"] = double(bytes) / (1 << 20);
}

void ours(benchmark::State& state) {
    const auto& img = picture(state.range(0));
    // The arguments follow the order of ArgNames: level, filter, threads, deflater, share. The
    // filter and deflater numbers are cast straight to the enums, so the table above ours_args has
    // to match their values. Share comes in percent, so 25 is passed as 0.25.
    png::PngOptions opt{int(state.range(1)), png::PngFilter(state.range(2)), unsigned(state.range(3)),
                        png::PngDeflater(state.range(4)), double(state.range(5)) / 100};
    size_t bytes = 0;
    for (auto _ : state) {
        auto file = png::encode_png(img.pixels, img.width, img.height, opt);
        bytes = file.size();
        benchmark::DoNotOptimize(file.data());
    }
    report(state, bytes);
}

void spng(benchmark::State& state) {
    const auto& img = picture(state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        // A context encodes one image, so making and freeing it is part of each timed pass.
        spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
        // Has to be set before encoding, or there is no internal buffer to fetch afterwards.
        spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
        // A negative level skips both options, so the filter argument is ignored as well.
        if (state.range(1) >= 0) {
            spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, int(state.range(1)));
            spng_set_option(ctx, SPNG_FILTER_CHOICE, int(state.range(2)));
        }
        spng_ihdr ihdr{img.width, img.height, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
        spng_set_ihdr(ctx, &ihdr);
        // SPNG_FMT_PNG says the pixels already have the layout given in the header. The finalize
        // flag writes the closing chunk, without which the file would be incomplete.
        spng_encode_image(ctx, img.pixels.data(), img.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
        int err = 0;
        // Fetching the buffer hands it to the caller, so it is freed here separately from the
        // context.
        void* out = spng_get_png_buffer(ctx, &bytes, &err);
        benchmark::DoNotOptimize(out);
        free(out);
        spng_ctx_free(ctx);
    }
    report(state, bytes);
}

void libpng(benchmark::State& state) {
    const auto& img = picture(state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        // Starts empty in each pass, so the growth of the vector is timed too.
        std::vector<uint8_t> out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng hands out the file in pieces, and the callback appends each to the vector behind
        // the io pointer. That vector must outlive the last write call.
        png_set_write_fn(png, &out, [](png_structp p, png_bytep d, png_size_t n) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), d, d + n);
        }, nullptr);
        if (state.range(1) >= 0) {
            png_set_compression_level(png, int(state.range(1)));
            // This argument is one of libpng's own filter masks, not a filter number as in
            // ours_args.
            png_set_filter(png, 0, int(state.range(2)));
        }
        png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // The order is fixed: header and info first, then each row from the top, then the end
        // chunk.
        png_write_info(png, info);
        for (uint32_t y = 0; y < img.height; ++y)
            png_write_row(png, const_cast<png_bytep>(img.pixels.data() + size_t{y} * img.width * 4));
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, bytes);
}

// The up filter, then one libdeflate zlib stream (libdeflate cannot
// continue a stream, so it runs on one core).
void libdeflate_up(benchmark::State& state) {
    const auto& img = picture(state.range(0));
    const size_t row = size_t{img.width} * 4;
    // Each row has one extra byte in front for its filter type. At 1920x1080 that is 7681 bytes a
    // row and 8,295,480 in all.
    std::vector<uint8_t> filtered((row + 1) * img.height);
    size_t bytes = 0;
    for (auto _ : state) {
        for (uint32_t y = 0; y < img.height; ++y) {
            uint8_t* out = &filtered[(row + 1) * y];
            const uint8_t* cur = &img.pixels[row * y];
            // 2 is the PNG filter type for up.
            out[0] = 2;
            // The row above the first counts as zeros, so the first row is stored as it is. Later
            // differences wrap modulo 256: 3 minus 5 is stored as 254, and a decoder's addition
            // wraps back.
            if (y == 0) std::memcpy(out + 1, cur, row);
            else for (size_t i = 0; i < row; ++i) out[1 + i] = uint8_t(cur[i] - (cur - row)[i]);
        }
        libdeflate_compressor* c = libdeflate_alloc_compressor(int(state.range(1)));
        // With room for the worst case, the compressor cannot fail for lack of space.
        std::vector<uint8_t> z(libdeflate_zlib_compress_bound(c, filtered.size()));
        // No PNG file is put together here; a constant is added to the stream's length, so this
        // size is computed.
        bytes = libdeflate_zlib_compress(c, filtered.data(), filtered.size(), z.data(), z.size()) + 57;
        libdeflate_free_compressor(c);
        benchmark::DoNotOptimize(z.data());
    }
    report(state, bytes);
}

// Filters: 0 none, 1 sub, 2 up, 3 average, 4 paeth, 5 adaptive. Deflater
// 0 zlib, 1 mixed (with the zlib head's share of rows in percent), 2 runs
// only. Widths: 1920 and 3840.
void ours_args(benchmark::internal::Benchmark* b) {
    // Each width gets 17 combinations, 34 in all, each giving width, level, filter, threads,
    // deflater and share in that order.
    for (int64_t w : {1920, 3840}) {
        for (int64_t f : {0, 1, 2, 4}) b->Args({w, 1, f, 1, 1, 0});  // libdeflate alone
        b->Args({w, 1, 2, 2, 0, 50});                                 // two zlib halves
        b->Args({w, 6, 2, 2, 0, 50});
        for (int64_t share : {15, 25, 35}) b->Args({w, 1, 2, 2, 1, share});
        b->Args({w, 1, 1, 2, 1, 25});
        b->Args({w, 3, 2, 2, 1, 25});
        b->Args({w, 1, 5, 2, 1, 25});                                 // adaptive, mixed
        for (int64_t f : {2, 3, 4, 5}) b->Args({w, 1, f, 2, 2, 0});   // runs only, two halves
        b->Args({w, 1, 5, 1, 2, 0});                                  // the same on one thread
    }
}

}  // namespace

// Wall time is what counts here, since CPU time of the calling thread would leave out work done on
// other threads.
BENCHMARK(ours)->ArgNames({"width", "level", "filter", "threads", "deflater", "share"})->Apply(ours_args)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// level -1: the library's defaults (zlib level 6, adaptive filters).
BENCHMARK(spng)->ArgNames({"width", "level", "filter"})
    ->Args({1920, 1, SPNG_FILTER_CHOICE_UP})->Args({3840, 1, SPNG_FILTER_CHOICE_UP})
    ->Args({3840, 1, SPNG_FILTER_CHOICE_SUB})->Args({3840, -1, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// In the second set the level is -1, so its filter value 0 is never passed to libpng.
BENCHMARK(libpng)->ArgNames({"width", "level", "filter"})
    ->Args({3840, 1, PNG_FILTER_UP})->Args({3840, -1, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(libdeflate_up)->ArgNames({"width", "level"})->Args({1920, 1})->Args({3840, 1})->Args({3840, 3})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
