// An answer's picture file as it reaches the decoders: PNG or JPEG bytes of
// any shape. Whatever they are, the decode ends (within the pixel and scan
// limits) and what it gives has the size it says; the header read agrees.

#include <cstdint>
#include <string_view>

#include "markdown/answer_images.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zarvik::app;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto header = image_size(bytes);
    auto image = decode_image(bytes);
    if (!image) return 0;
    FUZZ_CHECK(header.has_value());
    FUZZ_CHECK(image->width > 0 && image->height > 0);
    FUZZ_CHECK(uint32_t(image->width) == header->width && uint32_t(image->height) == header->height);
    FUZZ_CHECK(uint64_t(image->width) * uint64_t(image->height) <= kMaxImagePixels);
    FUZZ_CHECK(image->rgba.size() == size_t(image->width) * size_t(image->height) * 4);
    DecodedImage kept = fit_image(std::move(*image), kMaxDrawnImageWidth, kMaxDrawnImageHeight);
    FUZZ_CHECK(kept.width > 0 && uint32_t(kept.width) <= kMaxDrawnImageWidth);
    FUZZ_CHECK(kept.height > 0 && uint32_t(kept.height) <= kMaxDrawnImageHeight);
    FUZZ_CHECK(kept.rgba.size() == size_t(kept.width) * size_t(kept.height) * 4);
    return 0;
}
