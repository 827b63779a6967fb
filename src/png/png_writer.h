#pragma once
// The PNG writer of screen captures: 8-bit RGBA rows to the bytes of a PNG
// file, with the row filter and the deflate work chosen for speed, and the
// rows optionally split over threads that deflate in parallel into one
// stream.

#include <cstdint>
#include <span>
#include <vector>

namespace zarvik::png {

enum class PngFilter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// How the filtered rows are deflated. The rows are cut into `threads`
// parts that are compressed in parallel and joined into one stream.
// Mixed: libdeflate (the fastest, and smallest at level 1) takes the last
// part; it cannot leave a stream open, so the parts before it go through
// zlib, which can, and get the smaller `head_share` of the rows.
enum class PngDeflater : uint8_t { Zlib, Mixed };

struct PngOptions {
    int level = 1;
    PngFilter filter = PngFilter::Up;
    unsigned threads = 1;
    PngDeflater deflater = PngDeflater::Mixed;
    double head_share = 0.25;  // Mixed: rows for the zlib parts together
};

// Chosen with bench/png_writer_bench on a 4K photo-like frame: level 1
// and the up filter; libdeflate is about 3 times faster than zlib there
// and 5 % smaller. With a free second core, Mixed on two threads with a
// quarter of the rows in the zlib head took 112 ms against 152 ms for
// libdeflate alone; on a machine whose cores are already busy the second
// thread costs instead (672 against 502 ms), which the default accepts:
// a screenshot is usually taken on an otherwise idle desktop.
PngOptions default_png_options();

// Encodes `height` rows of `width` RGBA pixels (top to bottom, no padding)
// as a PNG file in memory. Empty when the pixels do not fill exactly that
// many rows, when a side is 0 or over the format's limit, or when
// compression fails.
std::vector<uint8_t> encode_png(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                const PngOptions& options);

}  // namespace zarvik::png
