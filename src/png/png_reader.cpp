/*
 * Reads the size of a PNG from its first 33 bytes and decodes the whole picture to RGBA through
 * libspng. The decode runs the header check first and compares the pixel count with the caller's
 * limit, so an oversized picture is refused before a decoder exists or a pixel buffer is
 * allocated. Cancellation is looked at once, just before the pixels are decoded.
 */
#include "png/png_reader.h"

#include <spng.h>

#include <cstring>
#include <memory>

namespace zarvik::png {

namespace {

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

std::optional<PngSize> png_size(std::span<const uint8_t> bytes) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Signature, then the IHDR chunk: length 13, type, width, height.
    if (bytes.size() < 8 + 8 + 13 + 4) return std::nullopt;
    if (std::memcmp(bytes.data(), kSignature, 8) != 0) return std::nullopt;
    if (be32(bytes.data() + 8) != 13 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    PngSize size{be32(bytes.data() + 16), be32(bytes.data() + 20)};
    if (size.width == 0 || size.height == 0 || size.width > 0x7fffffffu || size.height > 0x7fffffffu)
        return std::nullopt;
    return size;
}

Result<DecodedPng> decode_png_rgba(std::span<const uint8_t> bytes, uint64_t max_pixels,
                                   const support::CancelToken& cancel) {
    auto size = png_size(bytes);
    if (!size) return fail("not a PNG image");
    // Multiplied in 64 bits: in 32 bits, 65536 x 65536 would wrap to 0 and pass the limit.
    if (uint64_t(size->width) * size->height > max_pixels) return fail("the picture has too many pixels");
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx) return fail("out of memory");
    // The pixel limit above is the real bound; these keep spng's own checks
    // from refusing a wide desktop.
    spng_set_image_limits(ctx.get(), size->width, size->height);
    spng_set_chunk_limits(ctx.get(), 1u << 20, 64u << 20);
    spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
    if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()); rc != 0) return fail(spng_strerror(rc));
    size_t out_size = 0;
    if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &out_size); rc != 0)
        return fail(spng_strerror(rc));
    DecodedPng out{size->width, size->height, {}};
    // The size comes from spng for the same RGBA8 format as the decode below; the two formats must
    // stay equal.
    out.rgba.resize(out_size);
    if (cancel.cancelled()) return fail("cancelled");
    // The TRNS flag turns a tRNS chunk's transparency into alpha; without it those pixels would
    // come out opaque.
    if (int rc = spng_decode_image(ctx.get(), out.rgba.data(), out.rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
        rc != 0)
        return fail(spng_strerror(rc));
    return out;
}

}  // namespace zarvik::png
