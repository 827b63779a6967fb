#pragma once
// The PNG writer of screen captures: 8-bit RGBA rows to the bytes of a PNG
// file, with the row filter and the deflate work chosen for speed, and the
// rows optionally split over threads that deflate in parallel into one
// stream.

#include "support/cancel.h"
#include "support/result.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace zarvik::png {

// The row filter; the first five are PNG's own (the value is the filter
// byte). Adaptive picks one of Sub, Up, Average and Paeth per row: the one
// whose filtered bytes have the smallest sum of signed magnitudes.
enum class PngFilter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4, Adaptive = 5 };

// How the filtered rows are deflated. The rows are cut into `threads`
// parts that are compressed in parallel and joined into one stream.
// Zlib: zlib at `level` on every part.
// Mixed: libdeflate (the fastest at level 1) takes the last part; it
// cannot leave a stream open, so the parts before it go through zlib,
// which can, and get the smaller `head_share` of the rows.
// Rle: runs only (matches at distance 1) on every part, through our own
// encoder (png/run_deflate.h; zlib's Z_RLE writes about the same bytes at
// a third of the speed). On filtered photo-like rows longer matches are
// rare and seldom worth their codes, so this is smaller there than either
// library's LZ77 at level 1, and flat areas still shrink to runs.
enum class PngDeflater : uint8_t { Zlib, Mixed, Rle };

struct PngOptions {
    int level = 1;
    PngFilter filter = PngFilter::Up;
    unsigned threads = 1;
    PngDeflater deflater = PngDeflater::Mixed;
    double head_share = 0.25;  // Mixed: rows for the zlib parts together
    // write_png: rows per independently deflated segment; 0 picks about
    // 2 MB of pixels.
    uint32_t segment_rows = 0;
};

// Chosen with bench/png_writer_bench and bench/capture_compare.sh on a 4K
// photo-like screen: the adaptive filter and runs-only zlib on two
// threads (one on a single core). Against the up filter with libdeflate
// and a zlib head (the earlier choice: 15.8 MB, 1.22 times scrot's file)
// the file is 13.2 MB (1.02 times) for about the same processor time,
// now split evenly over the two threads.
PngOptions default_png_options();

// Encodes `height` rows of `width` RGBA pixels (top to bottom, no padding)
// as a PNG file in memory. Empty when the pixels do not fill exactly that
// many rows, when a side is 0 or over the format's limit, or when
// compression fails.
std::vector<uint8_t> encode_png(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                const PngOptions& options);

// Puts `count` rows from row `first` on, RGBA as above, into `out`
// (count * width * 4 bytes). Never called from two threads at once.
using RowSource = std::function<Status(uint32_t first, uint32_t count, uint8_t* out)>;
// Takes the file's bytes, in order, from one thread at a time.
using ByteSink = std::function<Status(std::span<const uint8_t> bytes)>;

// The same file, with neither the pixels nor the file ever whole in
// memory: the rows are asked for a band at a time, cut into segments
// that `threads` workers deflate side by side (each a sync-flushed piece
// of one stream), and each segment goes to the sink as its own IDAT
// chunk as soon as the ones before it have. At most about two segments
// per worker are held. Mixed deflates through zlib here. Fails with the
// source's or the sink's error text, or "PNG encoding failed".
// `cancel` is looked at before every band and segment: once it is set the
// source is not asked again, the workers drop what they hold and are
// joined, and the call fails with kWriteCancelled.
inline constexpr std::string_view kWriteCancelled = "PNG writing cancelled";
Status write_png(uint32_t width, uint32_t height, const RowSource& rows, const ByteSink& sink,
                 const PngOptions& options, const support::CancelToken& cancel = {});

}  // namespace zarvik::png
