/*
 * Reads a window icon from a PNG file into RGBA pixels. load_window_icon() gathers the file's
 * bytes under a size cap and hands them to decode_png_icon(), which checks the header against its
 * limits before it allocates pixels; a failure on the way gives an empty result.
 */
#include "gui/window_icon.h"

#include <spng.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace zarvik::gui {

namespace {
// Far above any window icon; keeps a hostile file from asking for gigabytes.
constexpr uint32_t kMaxSide = 4096;
}

std::optional<IconImage> decode_png_icon(std::span<const unsigned char> png) {
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx) return std::nullopt;
    spng_set_image_limits(ctx.get(), kMaxSide, kMaxSide);
    spng_set_chunk_limits(ctx.get(), 1 << 20, 16 << 20);
    if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return std::nullopt;
    spng_ihdr header{};
    if (spng_get_ihdr(ctx.get(), &header) != 0) return std::nullopt;
    size_t size = 0;
    // Four bytes per pixel in RGBA8: a 32 x 32 icon needs 4096.
    if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) return std::nullopt;
    IconImage image;
    image.width = static_cast<int>(header.width);
    image.height = static_cast<int>(header.height);
    image.rgba.resize(size);
    if (spng_decode_image(ctx.get(), image.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
        return std::nullopt;
    return image;
}

std::optional<IconImage> load_window_icon(const std::filesystem::path& file) {
    std::error_code ec;
    // Tested before fopen(), which would block on a FIFO without a writer.
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::unique_ptr<std::FILE, decltype(&std::fclose)> in(std::fopen(file.c_str(), "rb"),
                                                           std::fclose);
    if (!in) return std::nullopt;
    std::vector<unsigned char> bytes;
    unsigned char chunk[16384];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > (64u << 20)) return std::nullopt;  // no icon is this big
    }
    // fread() returns 0 both at the end and on an error, so a partly read file is told apart here.
    if (std::ferror(in.get())) return std::nullopt;
    return decode_png_icon(bytes);
}

}  // namespace zarvik::gui
