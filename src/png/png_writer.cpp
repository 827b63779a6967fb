/*
 * Encodes RGBA rows as a PNG, either streamed to a sink or into one vector. When streaming, worker
 * threads take segments of rows, filter and deflate them, and hand them over; finished segments
 * wait in a map until their turn and leave in order, one IDAT chunk each. The pieces join into one
 * zlib stream because each but the last ends with a sync flush, and their Adler-32 checksums are
 * combined in row order. The in-memory form uses the same path except for the Mixed deflater,
 * which deflates fixed parts in parallel and assembles the file itself.
 */
#include "png/png_writer.h"

#include "platform/frame_buffer.h"
#include "png/run_deflate.h"
#include "support/trace.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <initializer_list>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace zarvik::png {

namespace {

// The rows being written.
struct Image {
    // Borrowed from the caller. Rows are packed, so row r starts at r * width * 4 and the row
    // above lies one row length back.
    const uint8_t* data = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
};

// PNG stores integers with the high byte first: 1920 (0x780) goes out as 00 00 07 80.
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// One chunk from several pieces, without first joining them.
void put_chunk(std::vector<uint8_t>& out, const char type[4],
               std::initializer_list<std::span<const uint8_t>> pieces) {
    size_t size = 0;
    for (auto piece : pieces) size += piece.size();
    put_be32(out, static_cast<uint32_t>(size));
    out.insert(out.end(), type, type + 4);
    // The chunk checksum covers the type and the data but not the length, so it starts with the
    // four type bytes.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
    for (auto piece : pieces) {
        // An empty span may hold a null pointer, for which crc32_z returns its start value and
        // would lose the checksum gathered so far.
        if (piece.empty()) continue;
        out.insert(out.end(), piece.begin(), piece.end());
        crc = crc32_z(crc, piece.data(), piece.size());
    }
    put_be32(out, static_cast<uint32_t>(crc));
}

// Every loop below reads only the unfiltered rows and has no branch
// inside, so the compiler vectorises it. The row above the first is a row
// of zeros (`prev` is never null).
void filter_row_with(PngFilter filter, const uint8_t* cur, const uint8_t* prev, size_t len, uint8_t* out) {
    // The predictors look back one whole pixel, so that red is compared with red; at 8-bit RGBA
    // this is four bytes.
    constexpr size_t bpp = 4;
    switch (filter) {
        case PngFilter::None:
        // RowFilter replaces Adaptive with one of the four predictors before it calls this.
        case PngFilter::Adaptive:
            std::memcpy(out, cur, len);
            break;
        case PngFilter::Sub:
            for (size_t i = 0; i < bpp; ++i) out[i] = cur[i];
            // Differences wrap modulo 256: a 3 after a left neighbour of 5 is stored as 254, and
            // the decoder's 254 + 5 gives 3 again. The neighbours come from `cur`, not `out`, so
            // the two must not overlap.
            for (size_t i = bpp; i < len; ++i) out[i] = static_cast<uint8_t>(cur[i] - cur[i - bpp]);
            break;
        case PngFilter::Up:
            for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
            break;
        case PngFilter::Average:
            // The first pixel has no left neighbour; it counts as 0, which leaves half of the byte
            // above.
            for (size_t i = 0; i < bpp; ++i) out[i] = static_cast<uint8_t>(cur[i] - (prev[i] >> 1));
            // The sum is formed as int, so 200 and 100 average to 150 instead of wrapping at 256
            // first.
            for (size_t i = bpp; i < len; ++i)
                out[i] = static_cast<uint8_t>(cur[i] - ((cur[i - bpp] + prev[i]) >> 1));
            break;
        case PngFilter::Paeth:
            // With no left neighbour the predictor is the byte above.
            for (size_t i = 0; i < bpp; ++i) out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
            for (size_t i = bpp; i < len; ++i) {
                // a is the left byte, b the one above, c the one above left; the guess is a + b -
                // c, and the neighbour nearest to it predicts. With a = 10, b = 20, c = 12 the
                // guess is 18, the distances are 8, 2 and 6, and b is taken. Ties must go to a,
                // then b, as the decoder repeats the same choice.
                const int a = cur[i - bpp], b = prev[i], c = prev[i - bpp];
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                out[i] = static_cast<uint8_t>(cur[i] - predicted);
            }
            break;
    }
}

// The usual estimate of how well a filtered row compresses: the sum of its
// bytes read as signed magnitudes; smaller is better.
uint32_t magnitude(const uint8_t* row, size_t len) {
    // 254 reads as -2 and counts 2, so small steps up and down cost the same; 128 reads as -128
    // and counts 128.
    uint32_t sum = 0;
    for (size_t i = 0; i < len; ++i) sum += static_cast<uint32_t>(std::abs(static_cast<int8_t>(row[i])));
    return sum;
}

// Filters one scanline into `out`: the filter byte, then the filtered
// bytes. Adaptive judges each filter on a quarter of the row (256 bytes
// out of every 1024; all of a short row) and filters the row once with
// the one of smallest magnitude.
class RowFilter {
public:
    RowFilter(PngFilter filter, size_t row_bytes) : filter_(filter), zeros_(row_bytes, 0) {
        // The four extra bytes leave room for the pixel before a sample. Only Adaptive samples
        // rows, so a fixed filter needs no scratch space.
        if (filter_ == PngFilter::Adaptive) scratch_.resize(row_bytes + 4);
    }

    // `len` must not exceed the row_bytes given to the constructor, since the zero row and the
    // scratch space are that long; `out` takes len + 1 bytes.
    void filter(const uint8_t* cur, const uint8_t* prev, size_t len, uint8_t* out) {
        if (!prev) prev = zeros_.data();
        PngFilter chosen = filter_;
        if (filter_ == PngFilter::Adaptive) {
            // None rarely wins on a screen; the four predictors are tried.
            uint32_t best = UINT32_MAX;
            for (PngFilter f : {PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth}) {
                const uint32_t m = sampled_magnitude(f, cur, prev, len);
                // A tie keeps the filter tried earlier, so a row whose samples are zero under all
                // four is written with Sub.
                if (m < best) {
                    best = m;
                    chosen = f;
                }
            }
        }
        // The enumerator's value is written as is, so the values of PngFilter have to match the
        // filter type numbers of the PNG format.
        out[0] = static_cast<uint8_t>(chosen);
        filter_row_with(chosen, cur, prev, len, out + 1);
    }

private:
    static constexpr size_t kSample = 256;
    static constexpr size_t kStride = 1024;

    uint32_t sampled_magnitude(PngFilter f, const uint8_t* cur, const uint8_t* prev, size_t len) {
        // Rows under 2048 bytes (512 pixels) are judged whole. A row of 1920 pixels has 7680
        // bytes, sampled in 8 pieces of 256, so 2048 bytes are filtered for each candidate.
        const bool whole = len < 2 * kStride;
        const size_t stride = whole ? len : kStride;
        const size_t piece = whole ? len : kSample;
        uint32_t sum = 0;
        for (size_t at = 0; at < len; at += stride) {
            // A piece after the first starts one pixel early, so its first
            // bytes see their left neighbour; those bytes are not counted.
            const size_t back = at == 0 ? 0 : 4;
            // The last piece may be short: with 2052 bytes the pieces start at 0, 1024 and 2048,
            // and the third has 4 bytes.
            const size_t n = std::min(piece, len - at);
            filter_row_with(f, cur + at - back, prev + at - back, n + back, scratch_.data());
            sum += magnitude(scratch_.data() + back, n);
        }
        return sum;
    }

private:
    PngFilter filter_;
    std::vector<uint8_t> zeros_;
    std::vector<uint8_t> scratch_;
};

// The result of one part in the Mixed path. The checksum and raw_bytes describe the filtered bytes
// before compression, which is what joining the checksums needs. `ok` stays false on an early
// return, so a part that never started counts as failed.
struct DeflatePart {
    platform::FrameBuffer out;
    uLong adler = 1;
    size_t raw_bytes = 0;
    bool ok = false;
};

// Deflates rows [first, last) as raw deflate. Every part but the last ends
// with a sync flush, so the parts join into one stream; the zlib wrapper
// and the combined checksum are added by the caller.
void deflate_rows(const Image& img, uint32_t first, uint32_t last, const PngOptions& opt,
                  bool final_part, DeflatePart& part) {
    const size_t row_bytes = size_t{img.width} * 4;
    const size_t line = row_bytes + 1;
    // The window bits of -15 below select raw deflate with a 32 KiB window; a zlib header inside
    // each part would break the joined stream.
    z_stream zs{};
    const bool rle = opt.deflater == PngDeflater::Rle;
    // Runs collect more symbols per block than the default keeps: memory
    // level 9 halves the block headers.
    if (deflateInit2(&zs, std::clamp(opt.level, 0, 9), Z_DEFLATED, -15, rle ? 9 : 8,
                     rle ? Z_RLE : Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    const size_t raw = line * (last - first);
    // deflateBound does not allow for a sync flush, which appends an empty stored block; the 64
    // bytes are room for it.
    part.out.resize(deflateBound(&zs, raw) + 64);
    zs.next_out = part.out.data();
    zs.avail_out = static_cast<uInt>(part.out.size());

    // Filtering in blocks keeps the working memory small however many rows the part has: at 1920
    // pixels a block is 32 * 7681 = 245,792 bytes.
    constexpr uint32_t kRowsPerBlock = 32;
    std::vector<uint8_t> block(line * kRowsPerBlock);
    RowFilter filter(opt.filter, row_bytes);
    int rc = Z_OK;
    for (uint32_t row = first; row < last && rc == Z_OK;) {
        const uint32_t n = std::min(kRowsPerBlock, last - row);
        for (uint32_t k = 0; k < n; ++k) {
            const uint8_t* cur = img.data + size_t{row + k} * row_bytes;
            // The row above a part's first row is read from the shared image, so a cut between
            // parts does not change the filtering. Only row 0 of the picture has no row above.
            const uint8_t* prev = row + k == 0 ? nullptr : cur - row_bytes;
            filter.filter(cur, prev, row_bytes, block.data() + k * line);
        }
        const size_t bytes = n * line;
        // zlib's checksum is taken over the uncompressed stream, which here means the filtered
        // rows with their filter bytes.
        part.adler = adler32_z(part.adler, block.data(), bytes);
        part.raw_bytes += bytes;
        row += n;
        zs.next_in = block.data();
        zs.avail_in = static_cast<uInt>(bytes);
        // Z_FINISH marks the end of the deflate stream, so it may occur only in the final part. A
        // sync flush instead pads to a whole byte and leaves the stream open for the next part's
        // bytes.
        const int flush = row < last ? Z_NO_FLUSH : (final_part ? Z_FINISH : Z_SYNC_FLUSH);
        rc = deflate(&zs, flush);
        // Z_STREAM_END is the normal result of Z_FINISH, and Z_BUF_ERROR with no input left only
        // says there was nothing more to do. Both become Z_OK so that the loop condition and `ok`
        // need one test.
        if (rc == Z_STREAM_END || (rc == Z_BUF_ERROR && zs.avail_in == 0)) rc = Z_OK;
        if (zs.avail_in != 0) rc = Z_BUF_ERROR;  // the bound was too small: give up
    }
    part.ok = rc == Z_OK;
    part.out.resize(zs.total_out);
    deflateEnd(&zs);
}

// The final part through libdeflate: filtered in one buffer, then one raw
// deflate stream whose last block ends the joined stream.
void deflate_rows_final_libdeflate(const Image& img, uint32_t first, uint32_t last,
                                   const PngOptions& opt, DeflatePart& part) {
    const size_t row_bytes = size_t{img.width} * 4;
    const size_t line = row_bytes + 1;
    // libdeflate compresses one complete buffer per call and cannot be fed in blocks, so the whole
    // part is filtered before it starts.
    platform::FrameBuffer filtered(line * (last - first));
    RowFilter filter(opt.filter, row_bytes);
    for (uint32_t row = first; row < last; ++row) {
        const uint8_t* cur = img.data + size_t{row} * row_bytes;
        filter.filter(cur, row == 0 ? nullptr : cur - row_bytes, row_bytes,
                      filtered.data() + (row - first) * line);
    }
    // libdeflate's levels reach 12, while zlib's stop at 9, hence the different clamp.
    libdeflate_compressor* c = libdeflate_alloc_compressor(std::clamp(opt.level, 0, 12));
    if (!c) return;
    part.out.resize(libdeflate_deflate_compress_bound(c, filtered.size()));
    const size_t n = libdeflate_deflate_compress(c, filtered.data(), filtered.size(), part.out.data(), part.out.size());
    libdeflate_free_compressor(c);
    part.out.resize(n);
    part.adler = libdeflate_adler32(1, filtered.data(), filtered.size());
    part.raw_bytes = filtered.size();
    // libdeflate returns 0 when the output does not fit. A part without rows still gives a few
    // bytes, the final block that closes the stream.
    part.ok = n > 0;
}


// ---- write_png ----

constexpr size_t kSegmentBytes = size_t{2} << 20;
constexpr uint32_t kBandRows = 32;
// Read as one big-endian number the two bytes must be a multiple of 31: 0x7801 is 30721 = 31 *
// 991. Changing either byte means keeping that true.
constexpr uint8_t kZlibHead[2] = {0x78, 0x01};  // deflate, 32 KiB window; level hint "fast"
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void be32_into(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

// One chunk from several pieces, straight to the sink.
Status sink_chunk(const ByteSink& sink, const char type[4], std::initializer_list<std::span<const uint8_t>> pieces) {
    // The length goes out ahead of the data, so all pieces must be complete on entry. When the
    // sink fails, the chunk stops there and the bytes already handed over stay with the sink.
    size_t size = 0;
    for (auto piece : pieces) size += piece.size();
    uint8_t head[8];
    be32_into(head, static_cast<uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    if (auto ok = sink(head); !ok) return ok;
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
    for (auto piece : pieces) {
        if (piece.empty()) continue;
        if (auto ok = sink(piece); !ok) return ok;
        crc = crc32_z(crc, piece.data(), piece.size());
    }
    uint8_t tail[4];
    be32_into(tail, static_cast<uint32_t>(crc));
    return sink(tail);
}

// A compressed run of rows on its way from a worker to finish(). The checksum and raw_bytes again
// count filtered bytes, before compression.
struct Segment {
    platform::FrameBuffer out;  // only the written part is ever touched
    uLong adler = 1;
    size_t raw_bytes = 0;
};

// Serves one run() call, as its counters are not reset, and keeps references to the source, sink,
// options and token, which must outlive it. Workers loop through work(): claim a segment, fetch
// and filter its bands, deflate, then finish(). Where both locks are needed, source_mutex_ is
// taken before emit_mutex_; asking for rows with emit_mutex_ held could deadlock.
class StreamWriter {
public:
    StreamWriter(uint32_t width, uint32_t height, const RowSource& rows, const ByteSink& sink, const PngOptions& opt,
                 const support::CancelToken& cancel)
        : width_(width), height_(height), row_bytes_(size_t{width} * 4), rows_(rows), sink_(sink), opt_(opt),
          cancel_(cancel) {
        // Without a set size a segment holds about 2 MiB of filtered bytes. At 1920 x 1080 that is
        // 2097152 / 7681 = 273 rows, which makes 4 segments, the last of 261 rows. A row longer
        // than 2 MiB gives 0, raised to 1.
        segment_rows_ = opt.segment_rows ? opt.segment_rows
                                         : static_cast<uint32_t>(std::clamp<size_t>(kSegmentBytes / (row_bytes_ + 1), 1, height));
        segments_ = static_cast<uint32_t>((uint64_t{height} + segment_rows_ - 1) / segment_rows_);
        // A thread count of 0 means one worker, and more workers than segments would have nothing
        // to do.
        workers_ = std::clamp(opt.threads, 1u, segments_);
    }

    Status run() {
        uint8_t ihdr[13];
        be32_into(ihdr, width_);
        be32_into(ihdr + 4, height_);
        const uint8_t rest[5] = {8, 6, 0, 0, 0};  // 8-bit RGBA, deflate, adaptive filters, no interlace
        std::memcpy(ihdr + 8, rest, 5);
        if (auto ok = sink_(kSignature); !ok) return ok;
        if (auto ok = sink_chunk(sink_, "IHDR", {ihdr}); !ok) return ok;

        std::vector<std::thread> helpers;
        // Counting starts at 1 because the calling thread works too, so the picture gets done even
        // if no helper can be started.
        for (unsigned i = 1; i < workers_; ++i) {
            try {
                helpers.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer helpers; the segments still all get done
            }
        }
        work();
        // After the joins no other thread is left, so failed_ and error_ can be read without the
        // lock.
        for (auto& t : helpers) t.join();
        if (cancel_.cancelled()) return fail(std::string(kWriteCancelled));
        if (failed_) return fail(error_);
        // IEND is written only on success; a failed or cancelled run leaves the sink with a PNG
        // that lacks its end.
        return sink_chunk(sink_, "IEND", {});
    }

private:
    // The first error is kept, as later ones are mostly its consequences. Waiting workers are
    // woken to see failed_ and leave. This locks emit_mutex_, so code already holding it sets the
    // fields itself.
    void set_error(std::string text) {
        std::lock_guard lock(emit_mutex_);
        if (!failed_) error_ = std::move(text);
        failed_ = true;
        room_.notify_all();
    }

    bool fetch(uint32_t first, uint32_t count, uint8_t* out) {
        std::lock_guard lock(source_mutex_);
        {
            // Checked once the source lock is held, so workers that queued behind a failed call do
            // not ask for more rows. The inner scope releases emit_mutex_ before set_error() locks
            // it again and before the possibly slow source call, during which finished segments
            // can still be written.
            std::lock_guard state(emit_mutex_);
            if (failed_) return false;
        }
        if (cancel_.cancelled()) {
            set_error(std::string(kWriteCancelled));
            return false;
        }
        auto ok = rows_(first, count, out);
        if (!ok) set_error(std::move(ok.error()));
        return static_cast<bool>(ok);
    }

    void work() {
        z_stream zs{};
        // Runs only go through our own encoder; zlib does the rest.
        const bool runs = opt_.deflater == PngDeflater::Rle;
        if (!runs && deflateInit2(&zs, std::clamp(opt_.level, 0, 9), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            set_error("PNG encoding failed");
            return;
        }
        RunDeflater run_deflater;
        // Slot 0 holds the row above the band.
        std::vector<uint8_t> band(row_bytes_ * (kBandRows + 1));
        std::vector<uint8_t> filtered((row_bytes_ + 1) * kBandRows);
        RowFilter filter(opt_.filter, row_bytes_);
        for (;;) {
            uint32_t index = 0;
            {
                // With 2 workers and segment 3 next to be written, segments up to 6 may be taken.
                // The worker busy with segment 3 is not waiting here, so writing goes on and the
                // wait ends.
                std::unique_lock lock(emit_mutex_);
                // Not too far ahead of the writing, so finished segments
                // do not pile up behind a slow one.
                room_.wait(lock, [&] { return failed_ || next_take_ < next_emit_ + 2 * workers_; });
                if (failed_ || next_take_ >= segments_) break;
                if (cancel_.cancelled()) {
                    // Set directly, because set_error() would lock the mutex held here a second
                    // time.
                    failed_ = true;
                    error_ = std::string(kWriteCancelled);
                    room_.notify_all();
                    break;
                }
                index = next_take_++;
            }
            Segment seg;
            ZARVIK_TRACE("png: segment %u starts", index);
            const bool ok = runs ? run_segment(run_deflater, index, seg, band, filtered, filter)
                                 : deflate_segment(zs, index, seg, band, filtered, filter);
            // Whatever returned false has already recorded the error, or found one recorded;
            // leaving the loop still reaches the deflateEnd below.
            if (!ok) break;
            ZARVIK_TRACE("png: segment %u deflated, %zu bytes", index, seg.out.size());
            finish(index, std::move(seg));
        }
        if (!runs) deflateEnd(&zs);
    }

    // Rows [first, last) of a segment into `band`, a band at a time, each
    // filtered into `filtered` and handed to `take(bytes, last_band)`.
    template <typename Take>
    bool filter_segment(uint32_t index, Segment& seg, std::vector<uint8_t>& band, std::vector<uint8_t>& filtered,
                        RowFilter& filter, Take&& take) {
        const size_t line = row_bytes_ + 1;
        const uint32_t first = index * segment_rows_;
        // Added in 64 bits, since a large segment_rows from the options could push the sum past 32
        // bits before the minimum is taken.
        const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(height_, uint64_t{first} + segment_rows_));
        uint32_t last_slot = 0;  // where the row above the next band is
        for (uint32_t row = first; row < last;) {
            const uint32_t n = std::min(kBandRows, last - row);
            bool got;
            // A later segment also fetches the last row of the one before, as its first row is
            // filtered against it. The row source must therefore accept repeated rows and segments
            // in any order. The n + 1 rows fit, as the band has 33 slots.
            if (row == first && row > 0) {
                got = fetch(row - 1, n + 1, band.data());  // with the row above the segment
            } else {
                // The last row of the previous band moves to slot 0 before the fetch overwrites
                // slots 1 to n. After a full band that is slot 32.
                if (row != first) std::memcpy(band.data(), band.data() + last_slot * row_bytes_, row_bytes_);
                got = fetch(row, n, band.data() + row_bytes_);
            }
            if (!got) return false;
            for (uint32_t k = 0; k < n; ++k) {
                const uint8_t* cur = band.data() + (k + 1) * row_bytes_;
                filter.filter(cur, row + k == 0 ? nullptr : cur - row_bytes_, row_bytes_, filtered.data() + k * line);
            }
            last_slot = n;
            const size_t bytes = n * line;
            seg.adler = libdeflate_adler32(static_cast<uint32_t>(seg.adler), filtered.data(), bytes);
            seg.raw_bytes += bytes;
            row += n;
            // `row` has already moved on, so it equals `last` exactly for the segment's final
            // band.
            if (!take(bytes, row == last)) return false;
        }
        return true;
    }

    bool run_segment(RunDeflater& deflater, uint32_t index, Segment& seg, std::vector<uint8_t>& band,
                     std::vector<uint8_t>& filtered, RowFilter& filter) {
        const uint32_t first = index * segment_rows_;
        const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(height_, uint64_t{first} + segment_rows_)) - first;
        const bool final_segment = index + 1 == segments_;
        // Each band becomes one block, and the bound needs their number: 273 rows give (273 + 31)
        // / 32 = 9, eight full bands and one of 17 rows.
        seg.out.resize(RunDeflater::bound((row_bytes_ + 1) * rows, (rows + kBandRows - 1) / kBandRows));
        size_t used = 0;
        // The worker uses one encoder for all its segments, so each segment has to start from a
        // fresh state.
        deflater.reset();
        bool ok = filter_segment(index, seg, band, filtered, filter, [&](size_t bytes, bool last_band) {
            // Only the last band of the last segment is marked final; the mark anywhere else would
            // end the joined stream for a decoder too early.
            deflater.block({filtered.data(), bytes}, final_segment && last_band, seg.out.data(), &used);
            return true;
        });
        if (!ok) return false;
        if (!final_segment) deflater.sync_flush(seg.out.data(), &used);
        seg.out.resize(used);
        return true;
    }

    bool deflate_segment(z_stream& zs, uint32_t index, Segment& seg, std::vector<uint8_t>& band,
                         std::vector<uint8_t>& filtered, RowFilter& filter) {
        const size_t line = row_bytes_ + 1;
        const uint32_t first = index * segment_rows_;
        const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(height_, uint64_t{first} + segment_rows_));
        const bool final_segment = last == height_;
        // The reset keeps zlib's memory but forgets earlier data. Without it a segment could refer
        // back to whichever one this worker did before, not the one that precedes it in the file.
        if (deflateReset(&zs) != Z_OK) {
            set_error("PNG encoding failed");
            return false;
        }
        seg.out.resize(deflateBound(&zs, line * (last - first)) + 64);
        zs.next_out = seg.out.data();
        zs.avail_out = static_cast<uInt>(seg.out.size());
        bool ok = filter_segment(index, seg, band, filtered, filter, [&](size_t bytes, bool last_band) {
            zs.next_in = filtered.data();
            zs.avail_in = static_cast<uInt>(bytes);
            const int flush = !last_band ? Z_NO_FLUSH : (final_segment ? Z_FINISH : Z_SYNC_FLUSH);
            int rc = deflate(&zs, flush);
            if (rc == Z_STREAM_END || (rc == Z_BUF_ERROR && zs.avail_in == 0)) rc = Z_OK;
            // The next band overwrites `filtered`, so zlib must have taken all of its input by
            // now; a remainder means the output space ran out.
            if (rc != Z_OK || zs.avail_in != 0) {
                set_error("PNG encoding failed");
                return false;
            }
            return true;
        });
        if (!ok) return false;
        seg.out.resize(zs.total_out);
        return true;
    }

    // Segments go out in order, each as its own IDAT chunk; the sink is
    // called under the lock, so one thread at a time.
    void finish(uint32_t index, Segment seg) {
        std::lock_guard lock(emit_mutex_);
        if (failed_) return;
        if (cancel_.cancelled()) {
            failed_ = true;
            error_ = std::string(kWriteCancelled);
            room_.notify_all();
            return;
        }
        done_.emplace(index, std::move(seg));
        // Writes every segment that is now in sequence: if 1 and 2 are waiting when 0 arrives, the
        // worker that brought 0 writes all three. If 0 is still missing, nothing is written.
        for (auto it = done_.find(next_emit_); it != done_.end(); it = done_.find(next_emit_)) {
            Segment s = std::move(it->second);
            done_.erase(it);
            // Combining depends on order and on the length of the second piece, so it happens
            // here, where segments pass in sequence, and not in the workers.
            adler_ = next_emit_ == 0 ? s.adler : adler32_combine(adler_, s.adler, static_cast<z_off_t>(s.raw_bytes));
            const bool final_segment = next_emit_ + 1 == segments_;
            uint8_t trailer[4];
            be32_into(trailer, static_cast<uint32_t>(adler_));
            // The zlib header goes before the first segment's data and the checksum after the last
            // one's, so all IDAT contents together form one zlib stream. A single segment carries
            // both.
            const std::span<const uint8_t> head = next_emit_ == 0 ? std::span<const uint8_t>(kZlibHead) : std::span<const uint8_t>();
            const std::span<const uint8_t> tail = final_segment ? std::span<const uint8_t>(trailer) : std::span<const uint8_t>();
            if (auto ok = sink_chunk(sink_, "IDAT", {head, std::span<const uint8_t>(s.out), tail}); !ok) {
                error_ = std::move(ok.error());
                failed_ = true;
                // Segments after the failed one can no longer be written in order, so their memory
                // is released at once.
                done_.clear();
                break;
            }
            ++next_emit_;
        }
        // next_emit_ may have moved, which widens the window that work() waits on; after a failure
        // the waiting workers must wake as well.
        room_.notify_all();
    }

    // These members are set in the constructor and only read afterwards, so the workers use them
    // without a lock.
    const uint32_t width_, height_;
    const size_t row_bytes_;
    const RowSource& rows_;
    const ByteSink& sink_;
    const PngOptions& opt_;
    const support::CancelToken& cancel_;
    uint32_t segment_rows_ = 1;
    uint32_t segments_ = 1;
    unsigned workers_ = 1;

    std::mutex source_mutex_;  // one source call at a time
    std::mutex emit_mutex_;    // everything below
    std::condition_variable room_;
    // next_emit_ never passes next_take_; the segments between them are being deflated or wait in
    // done_.
    uint32_t next_take_ = 0;
    uint32_t next_emit_ = 0;
    std::map<uint32_t, Segment> done_;  // finished, waiting for the ones before
    uLong adler_ = 1;
    bool failed_ = false;
    std::string error_;
};

}  // namespace

PngOptions default_png_options() {
    PngOptions o;
    o.filter = PngFilter::Adaptive;
    o.deflater = PngDeflater::Rle;
    // hardware_concurrency() may return 0 when the count is unknown, which the clamp turns into 1.
    o.threads = std::clamp(std::thread::hardware_concurrency(), 1u, 2u);
    return o;
}

std::vector<uint8_t> encode_png(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                const PngOptions& options) {
    // IHDR allows sides up to 2^31 - 1.
    constexpr uint32_t kMaxSide = 0x7FFFFFFF;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return {};
    // Checked by division, so no product of the sides is formed that might overflow. An empty
    // vector is the error result for bad sizes and for failed encoding alike.
    const size_t pixels = rgba.size() / 4;
    if (rgba.size() % 4 != 0 || pixels % width != 0 || pixels / width != height) return {};
    if (options.deflater != PngDeflater::Mixed) {
        const size_t row_bytes = size_t{width} * 4;
        std::vector<uint8_t> png;
        auto ok = write_png(
            width, height,
            [&](uint32_t first, uint32_t count, uint8_t* out) {
                std::memcpy(out, rgba.data() + first * row_bytes, count * row_bytes);
                return Status{};
            },
            [&](std::span<const uint8_t> bytes) {
                png.insert(png.end(), bytes.begin(), bytes.end());
                return Status{};
            },
            options);
        if (!ok) return {};
        return png;
    }
    const Image img{rgba.data(), width, height};
    const uint32_t parts = std::max<uint32_t>(1, std::min<uint32_t>(std::max(1u, options.threads), img.height));
    const bool mixed = options.deflater == PngDeflater::Mixed;
    // Row boundaries: equal parts, or for Mixed the zlib parts share head_share.
    std::vector<uint32_t> bounds(parts + 1, img.height);
    bounds[0] = 0;
    // For Mixed the last part goes to libdeflate and the others share head_share of the rows. With
    // 4 parts, a share of 0.75 and 1080 rows, head_rows is 810 and the bounds are 0, 270, 540,
    // 810, 1080. A single part covers all rows.
    const uint32_t head_rows = mixed && parts > 1
        ? static_cast<uint32_t>(std::clamp(options.head_share, 0.0, 1.0) * img.height)
        : img.height;
    for (uint32_t p = 1; p < parts; ++p) {
        bounds[p] = mixed ? static_cast<uint32_t>(uint64_t{head_rows} * p / (parts - 1))
                          : static_cast<uint32_t>(uint64_t{img.height} * p / parts);
    }
    // Sized before any thread starts and not resized later; each thread writes only its own
    // element, so no lock is needed.
    std::vector<DeflatePart> out(parts);
    std::vector<std::thread> helpers;
    for (uint32_t p = 0; p < parts; ++p) {
        const uint32_t first = bounds[p], last = bounds[p + 1];
        const bool final_part = p + 1 == parts;
        // The loop's variables are captured by value, because a helper may still run after the
        // iteration that declared them has ended.
        auto run = [&, first, last, p, final_part] {
            if (final_part && mixed) deflate_rows_final_libdeflate(img, first, last, options, out[p]);
            else deflate_rows(img, first, last, options, final_part, out[p]);
        };
        // The calling thread does the final part itself, after the helpers have been started, so
        // that it works alongside them.
        if (final_part) {
            run();
            continue;
        }
        try {
            helpers.emplace_back(run);
        } catch (const std::system_error&) {
            run();  // no thread to be had: do the part here
        }
    }
    for (auto& t : helpers) t.join();

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, img.width);
    put_be32(ihdr, img.height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, adaptive filters, no interlace
    size_t total = 0;
    for (const auto& p : out) {
        if (!p.ok) return {};
        total += p.out.size();
    }
    // 25 is the whole IHDR chunk, 13 bytes of data and 12 around it; 2 and 4 are the zlib header
    // and checksum, and each further chunk adds 12. Reserving the full size avoids copying the
    // output as it grows.
    png.reserve(png.size() + 25 + total + 2 + 4 + 12 * (parts + 2));
    platform::advise_huge_pages(png);
    put_chunk(png, "IHDR", {ihdr});

    // zlib header: deflate, 32 KiB window; level hint "fast".
    const uint8_t zhead[2] = {0x78, 0x01};
    uLong adler = out[0].adler;
    // Folded from first to last, as the combined value depends on the order; a part without rows
    // has length 0 and changes nothing.
    for (uint32_t p = 1; p < parts; ++p) adler = adler32_combine(adler, out[p].adler, static_cast<z_off_t>(out[p].raw_bytes));
    const uint8_t trailer[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                                static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
    for (uint32_t p = 0; p < parts; ++p) {
        const std::span<const uint8_t> head = p == 0 ? std::span<const uint8_t>(zhead) : std::span<const uint8_t>();
        const std::span<const uint8_t> tail = p + 1 == parts ? std::span<const uint8_t>(trailer) : std::span<const uint8_t>();
        put_chunk(png, "IDAT", {head, std::span<const uint8_t>(out[p].out), tail});
    }
    put_chunk(png, "IEND", {});
    return png;
}

Status write_png(uint32_t width, uint32_t height, const RowSource& rows, const ByteSink& sink,
                 const PngOptions& options, const support::CancelToken& cancel) {
    constexpr uint32_t kMaxSide = 0x7FFFFFFF;  // IHDR allows sides up to 2^31 - 1
    // StreamWriter relies on this check: a height of 0 would give it no segments and a clamp whose
    // upper bound is below its lower.
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return fail("PNG encoding failed");
    // A token that is already set ends the call before the sink has received a byte.
    if (cancel.cancelled()) return fail(std::string(kWriteCancelled));
    return StreamWriter(width, height, rows, sink, options, cancel).run();
}

}  // namespace zarvik::png
