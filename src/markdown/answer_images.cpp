/*
 * Turns the picture sources named in an answer into textures, decoding PNG and JPEG files on
 * worker threads. want() records a source and may start a worker, which reads the file, charges
 * its pixels to the answer's shared budget, decodes and shrinks it, and leaves the result in a
 * mutex-guarded Outcome. poll() collects finished outcomes, creates textures through the frame and
 * starts the loads still waiting, so it has to be called repeatedly until loading() is false.
 * Workers hold shared pointers to what they use, not the AnswerImages object, so clear() can drop
 * the entries while they run.
 */
#include "markdown/answer_images.h"

// libjpeg's header expects these to be declared first.
#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>
#include <spng.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "support/regular_file.h"

namespace zarvik::app {

namespace {

// Decoding at most this many pictures of one answer at once bounds the
// memory they take.
constexpr size_t kParallelLoads = 2;

// Counts running workers across AnswerImages objects. start() raises it and the worker lowers it
// when it ends, so workers of an answer that was cleared still hold their slots.
std::atomic<int> live_decoders{0};

constexpr const char* kCancelled = "cancelled";

// The 32-bit header values arrive widened to 64 bits, so width * height cannot wrap. A picture
// with a zero side is refused too.
bool fits(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

std::string too_large(uint64_t width, uint64_t height) {
    return "image too large: " + std::to_string(width) + " x " + std::to_string(height);
}

// Allocates pixels only after the header passed fits(), so a small file claiming a huge size costs
// no pixel memory. Interlaced files are decoded in one go, others row by row.
Result<DecodedImage> decode_png(std::string_view bytes, const support::CancelToken& cancel) {
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx) return fail("out of memory");
    spng_set_image_limits(ctx.get(), kMaxImageSide, kMaxImageSide);
    spng_set_chunk_limits(ctx.get(), 1 << 20, 32 << 20);
    spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    spng_ihdr header{};
    if (int e = spng_get_ihdr(ctx.get(), &header); e != 0) return fail(std::string("PNG: ") + spng_strerror(e));
    if (!fits(header.width, header.height)) return fail(too_large(header.width, header.height));
    size_t size = 0;
    if (int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size); e != 0)
        return fail(std::string("PNG: ") + spng_strerror(e));
    DecodedImage image;
    image.width = static_cast<int>(header.width);
    image.height = static_cast<int>(header.height);
    image.rgba.resize(size);
    // Interlaced data visits the rows in several passes, so a simple top-to-bottom loop does not
    // fit; the cancel token is looked at once, before the whole decode.
    if (header.interlace_method != SPNG_INTERLACE_NONE) {
        if (cancel.cancelled()) return fail("cancelled");
        if (int e = spng_decode_image(ctx.get(), image.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS); e != 0)
            return fail(std::string("PNG: ") + spng_strerror(e));
        return image;
    }
    // Row by row, so that a cancelled load stops early.
    if (int e = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
        e != 0)
        return fail(std::string("PNG: ") + spng_strerror(e));
    const size_t stride = size / header.height;
    for (uint32_t row = 0; row < header.height; ++row) {
        if ((row & 63) == 0 && cancel.cancelled()) return fail("cancelled");
        int e = spng_decode_row(ctx.get(), image.rgba.data() + row * stride, stride);
        // libspng reports SPNG_EOI along with the last row, which is already written by then, so
        // this is success and not an error.
        if (e == SPNG_EOI) break;
        if (e != 0) return fail(std::string("PNG: ") + spng_strerror(e));
    }
    return image;
}

struct JpegError {
    // Must stay the first member: libjpeg hands back a pointer to it, which the callbacks cast to
    // the whole JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) {}

// Called between scans and between rows of every scan while the decoder
// takes in a multi-scan file, and per output row: where a crafted file's
// work is stopped.
struct JpegProgress {
    jpeg_progress_mgr manager;
    const support::CancelToken* cancel;
};

void jpeg_stop(j_common_ptr info, const char* why) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    std::snprintf(error->message, sizeof error->message, "%s", why);
    std::longjmp(error->jump, 1);
}

// jpeg_start_decompress() reads in a whole multi-scan file before the first row comes out, so the
// row loop's cancel check cannot reach that work; this callback can. A small file may repeat scans
// over a large picture, hence the cap on them.
void jpeg_progress(j_common_ptr info) {
    auto* progress = reinterpret_cast<JpegProgress*>(info->progress);
    if (progress->cancel->cancelled()) jpeg_stop(info, kCancelled);
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxJpegScans) jpeg_stop(info, "more than 100 scans");
}

// What every read of a JPEG sets up: errors end in our jump instead of the
// library's exit, warnings are dropped. The jump itself is set by the caller,
// in the frame that reads.
void quiet_jpeg_errors(jpeg_decompress_struct& info, JpegError& error) {
    // Fills in the defaults, so the two overrides have to come after it.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_fail;
    error.manager.emit_message = jpeg_quiet;
}

// Needs info.err set and the caller's setjmp armed, since these calls may jump. `bytes` is read in
// place and must outlive the decompress object.
void read_jpeg_header(jpeg_decompress_struct& info, std::string_view bytes, jpeg_progress_mgr* progress = nullptr) {
    jpeg_create_decompress(&info);
    // jpeg_create_decompress() clears the struct except for its error manager, so the progress
    // hook is set after it.
    info.progress = progress;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
}

// No object with a destructor lives between setjmp and a longjmp here; the
// pixels are owned by the caller.
bool decode_jpeg_into(std::string_view bytes, const support::CancelToken& cancel, DecodedImage& image,
                      std::string& error_text) {
    jpeg_decompress_struct info{};
    JpegError error{};
    quiet_jpeg_errors(info, error);
    JpegProgress progress{};
    progress.manager.progress_monitor = jpeg_progress;
    progress.cancel = &cancel;
    // A longjmp from the callbacks lands here with a nonzero value. `info` started zeroed, so
    // destroying it works even when creation itself failed.
    if (setjmp(error.jump)) {
        error_text = error.message;
        jpeg_destroy_decompress(&info);
        return false;
    }
    read_jpeg_header(info, bytes, &progress.manager);
    if (!fits(info.image_width, info.image_height)) {
        error_text = too_large(info.image_width, info.image_height);
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Checked before any pixel is allocated or decoded; one set-up serves
    // the size check and the decode.
    image.rgba.resize(static_cast<size_t>(info.image_width) * info.image_height * 4);
    // Set between reading the header, which picks a default, and starting the decode. It makes
    // libjpeg-turbo write four bytes per pixel with an opaque alpha.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    image.width = static_cast<int>(info.output_width);
    image.height = static_cast<int>(info.output_height);
    const size_t stride = static_cast<size_t>(info.output_width) * 4;
    unsigned char* pixels = image.rgba.data();
    // The buffer was sized from image_width and image_height but rows are written with the output
    // size, so the two are compared before anything is written.
    if (image.rgba.size() < stride * info.output_height) {
        error_text = "JPEG: unexpected size";
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        if ((info.output_scanline & 63) == 0 && cancel.cancelled()) {
            error_text = "cancelled";
            jpeg_destroy_decompress(&info);
            return false;
        }
        JSAMPROW row = pixels + static_cast<size_t>(info.output_scanline) * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// The size a JPEG says it has, read from its frame header without decoding
// (what an answer's pixel budget is charged before the decode).
bool jpeg_size(std::string_view bytes, uint32_t& width, uint32_t& height, std::string& error_text) {
    jpeg_decompress_struct info{};
    JpegError error{};
    quiet_jpeg_errors(info, error);
    if (setjmp(error.jump)) {
        error_text = error.message;
        jpeg_destroy_decompress(&info);
        return false;
    }
    read_jpeg_header(info, bytes);
    width = info.image_width;
    height = info.image_height;
    jpeg_destroy_decompress(&info);
    return true;
}

// Puts "JPEG: " before library errors; a cancellation or a too-large size keeps its plain text,
// the same as decode_png() gives.
Result<DecodedImage> decode_jpeg(std::string_view bytes, const support::CancelToken& cancel) {
    std::string error_text;
    DecodedImage image;
    if (!decode_jpeg_into(bytes, cancel, image, error_text))
        return fail(error_text == kCancelled || error_text.starts_with("image too large") ? error_text
                                                                                         : "JPEG: " + error_text);
    return image;
}

int from_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(c | 0x20);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Gives a local file path for a source, or none for other schemes, other hosts and malformed
// input. Plain paths come back trimmed but otherwise untouched; percent escapes are decoded in
// file: URLs alone.
std::optional<std::string> local_image_path(std::string_view src) {
    while (!src.empty() && (src.front() == ' ' || src.front() == '\t')) src.remove_prefix(1);
    while (!src.empty() && (src.back() == ' ' || src.back() == '\t')) src.remove_suffix(1);
    if (src.empty() || src.size() > 4096 || src.find('\0') != std::string_view::npos) return std::nullopt;
    // A scheme: letters, digits, '+', '-', '.' before a colon.
    size_t colon = src.find(':');
    // The first character must be a letter and the loop checks the rest, so "dir/a:b.png" is a
    // path, because of the slash before its colon, while "https:" opens with a scheme.
    bool scheme = colon != std::string_view::npos && colon > 0 &&
                  std::isalpha(static_cast<unsigned char>(src[0]));
    for (size_t i = 1; scheme && i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        scheme = std::isalnum(c) || c == '+' || c == '-' || c == '.';
    }
    if (src.starts_with("//")) return std::nullopt;  // a web address without its scheme
    if (!scheme) return std::string(src);
    std::string_view name = src.substr(0, colon);
    if (name.size() != 4 || (name[0] | 0x20) != 'f' || (name[1] | 0x20) != 'i' || (name[2] | 0x20) != 'l' ||
        (name[3] | 0x20) != 'e')
        return std::nullopt;
    std::string_view rest = src.substr(colon + 1);
    // file:///path or file://localhost/path; no other host.
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (!rest.starts_with('/')) return std::nullopt;
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        // "%41" gives 4 * 16 + 1 = 65, 'A'. A '%' without two hex digits after it is kept as it
        // stands.
        if (rest[i] == '%' && i + 2 < rest.size() && from_hex(rest[i + 1]) >= 0 && from_hex(rest[i + 2]) >= 0) {
            char c = static_cast<char>(from_hex(rest[i + 1]) * 16 + from_hex(rest[i + 2]));
            if (c == '\0') return std::nullopt;
            path.push_back(c);
            i += 2;
        } else {
            path.push_back(rest[i]);
        }
    }
    return path;
}

namespace {

bool is_png(std::string_view bytes) {
    static const unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return bytes.size() >= sizeof kPng && std::memcmp(bytes.data(), kPng, sizeof kPng) == 0;
}

bool is_jpeg(std::string_view bytes) {
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

}  // namespace

// Reads the header without decoding pixels, so a worker can charge the budget first. The pixel
// limits are not applied here; the caller runs fits() on the result.
Result<ImageSize> image_size(std::string_view bytes) {
    if (is_png(bytes)) {
        std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
        if (!ctx) return fail("out of memory");
        spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
        spng_ihdr header{};
        if (int e = spng_get_ihdr(ctx.get(), &header); e != 0) return fail(std::string("PNG: ") + spng_strerror(e));
        return ImageSize{header.width, header.height};
    }
    if (is_jpeg(bytes)) {
        ImageSize size;
        std::string error_text;
        if (!jpeg_size(bytes, size.width, size.height, error_text)) return fail("JPEG: " + error_text);
        return size;
    }
    return fail("not a PNG or JPEG picture");
}

Result<DecodedImage> decode_image(std::string_view bytes, const support::CancelToken& cancel) {
    if (is_png(bytes)) return decode_png(bytes, cancel);
    if (is_jpeg(bytes)) return decode_jpeg(bytes, cancel);
    return fail("not a PNG or JPEG picture");
}

// Shrinks to fit both limits and keeps the proportions; smaller or empty pictures come back as
// they are, since nothing is enlarged.
DecodedImage fit_image(DecodedImage image, uint32_t max_width, uint32_t max_height) {
    const uint32_t w = static_cast<uint32_t>(image.width), h = static_cast<uint32_t>(image.height);
    if (w == 0 || h == 0 || (w <= max_width && h <= max_height)) return image;
    const double scale = std::min(double(max_width) / w, double(max_height) / h);
    const uint32_t tw = std::max<uint32_t>(1, static_cast<uint32_t>(w * scale));
    const uint32_t th = std::max<uint32_t>(1, static_cast<uint32_t>(h * scale));
    DecodedImage out;
    out.width = static_cast<int>(tw);
    out.height = static_cast<int>(th);
    out.rgba.resize(size_t(tw) * th * 4);
    // Each output pixel is the mean of the source pixels it covers.
    std::vector<uint32_t> sums(size_t(tw) * 4);
    std::vector<uint32_t> column_of(w), columns_in(tw, 0);
    for (uint32_t x = 0; x < w; ++x) {
        // Shrinking 5 columns to 2 maps them to 0, 0, 0, 1, 1, so columns_in is 3 and 2; the mean
        // needs these counts because they differ.
        column_of[x] = std::min<uint32_t>(uint32_t(uint64_t(x) * tw / w), tw - 1);
        ++columns_in[column_of[x]];
    }
    for (uint32_t ty = 0; ty < th; ++ty) {
        // The rows split into ranges without gaps: 5 rows to 2 gives 0 to 1 and 2 to 4. y1 is at
        // least y0 + 1, so the count below is not zero.
        const uint32_t y0 = uint32_t(uint64_t(ty) * h / th);
        const uint32_t y1 = std::min(h, std::max(y0 + 1, uint32_t(uint64_t(ty + 1) * h / th)));
        std::fill(sums.begin(), sums.end(), 0u);
        for (uint32_t y = y0; y < y1; ++y) {
            const unsigned char* row = image.rgba.data() + size_t(y) * w * 4;
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t* s = &sums[size_t(column_of[x]) * 4];
                s[0] += row[x * 4], s[1] += row[x * 4 + 1], s[2] += row[x * 4 + 2], s[3] += row[x * 4 + 3];
            }
        }
        unsigned char* out_row = out.rgba.data() + size_t(ty) * tw * 4;
        for (uint32_t tx = 0; tx < tw; ++tx) {
            const uint32_t count = std::max(columns_in[tx], 1u) * (y1 - y0);
            for (int c = 0; c < 4; ++c) out_row[tx * 4 + c] = static_cast<unsigned char>(sums[size_t(tx) * 4 + c] / count);
        }
    }
    return out;
}

Result<DecodedImage> load_image_file(const std::string& path, const support::CancelToken& cancel) {
    // A FIFO without a writer or a device is refused without being read.
    support::RegularFile file = support::read_regular_file(path, kMaxImageFileBytes);
    if (file.kind != support::RegularFile::Kind::Read) return fail(path + ": " + file.why);
    if (cancel.cancelled()) return fail(kCancelled);
    return decode_image(file.bytes, cancel);
}

int live_image_decoders() { return live_decoders.load(std::memory_order_acquire); }

// ---- the answer's pictures ----

struct AnswerImages::Outcome {
    // Guards what the worker writes: done, result, cancelled and same_as. `started` is written by
    // start() before the worker exists.
    std::mutex mutex;
    bool started = false;
    bool done = false;
    Result<DecodedImage> result = fail("loading");
    bool cancelled = false;  // given up on purpose: nothing to report
    std::optional<size_t> same_as;  // the file was already taken by that entry
};

// What one answer's workers share: which files they took, and how many
// pixels they may still decode.
struct AnswerImages::Shared {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, size_t> files;  // -> the entry that decodes it
    uint64_t pixels_left = kAnswerDecodeBudget;
    size_t decoded = 0;
};

AnswerImages::~AnswerImages() { clear(); }

AnswerImages::Entry* AnswerImages::find(std::string_view src) {
    auto it = index_.find(std::string(src));
    return it == index_.end() ? nullptr : &entries_[it->second];
}

const AnswerImages::Entry* AnswerImages::find(std::string_view src) const {
    auto it = index_.find(std::string(src));
    return it == index_.end() ? nullptr : &entries_[it->second];
}

// Answers at once with the state of a source and takes it in on first sight. A failed source keeps
// its entry, so asking again does not retry it.
AnswerImages::State AnswerImages::want(std::string_view src) {
    if (const Entry* e = find(src)) return e->state;
    if (!shared_) shared_ = std::make_shared<Shared>();
    Entry e;
    e.src.assign(src);
    std::optional<std::string> path = local_image_path(src);
    const size_t index = entries_.size();
    index_.emplace(e.src, index);
    if (!path || entries_.size() >= kMaxAnswerImages) {
        e.state = State::Failed;
        entries_.push_back(std::move(e));
        return State::Failed;
    }
    e.outcome = std::make_shared<Outcome>();
    // The path travels with the outcome until a slot frees up.
    e.outcome->result = fail(*path);
    entries_.push_back(std::move(e));
    size_t running = 0;
    // Counts entries started but not yet collected by poll(), so a finished load holds its place
    // here until then. Past either limit the entry stays Loading and poll() starts it later.
    for (const Entry& x : entries_) running += x.state == State::Loading && x.outcome && x.outcome->started;
    if (running < kParallelLoads && live_decoders.load(std::memory_order_acquire) < kMaxLiveDecoders) start(index);
    return State::Loading;
}

// Runs one waiting entry on a worker. Expects an outcome whose result still holds the path, and
// takes a slot before spawning so that later limit checks count it.
void AnswerImages::start(size_t index) {
    Entry& e = entries_[index];
    e.outcome->started = true;
    live_decoders.fetch_add(1, std::memory_order_acq_rel);
    std::string path = e.outcome->result.error();
    // The captures leave out `this`: clear() may drop the entries, and then the worker finishes
    // into an outcome nobody collects.
    auto body = [outcome = e.outcome, shared = shared_, index, path = std::move(path), cancel = cancel_.token(),
                 wake = wake_] {
        std::optional<size_t> same_as;
        // Keyed by the file itself once it is open: "a/./b.png", "a//b.png"
        // and a link to it are one picture.
        support::RegularFile file = support::read_regular_file(path, kMaxImageFileBytes, [&](const struct stat& st) {
            // Whichever worker adds the device and inode pair first decodes the file; a later one
            // gets that entry's index and stops, so the picture is charged once.
            std::lock_guard lock(shared->mutex);
            auto [it, added] = shared->files.emplace(std::pair(st.st_dev, st.st_ino), index);
            if (!added) same_as = it->second;
            return added;
        });
        Result<DecodedImage> r = fail(kCancelled);
        if (same_as) {
            r = fail("same file");
        } else if (file.kind != support::RegularFile::Kind::Read) {
            r = fail(path + ": " + file.why);
        } else if (!cancel.cancelled()) {
            auto size = image_size(file.bytes);
            bool within_budget = false;
            if (size) {
                // Check and subtraction happen under one lock, so two workers cannot both spend
                // the same remaining pixels. With 10 million left, a picture of 6 million leaves
                // 4, and one of 5 million is then refused.
                std::lock_guard lock(shared->mutex);
                const uint64_t pixels = uint64_t(size->width) * size->height;
                within_budget = fits(size->width, size->height) && pixels <= shared->pixels_left;
                if (within_budget) shared->pixels_left -= pixels, ++shared->decoded;
            }
            if (!size)
                r = fail(std::move(size.error()));
            else if (!fits(size->width, size->height))
                r = fail(too_large(size->width, size->height));
            else if (!within_budget)
                r = fail(path + ": the answer's pictures passed their budget of " +
                         std::to_string(kAnswerDecodeBudget / 1000000) + " megapixels");
            else
                r = decode_image(file.bytes, cancel);
            std::string().swap(file.bytes);
            // Kept at most at the size it is drawn.
            if (r) r = fit_image(std::move(*r), kMaxDrawnImageWidth, kMaxDrawnImageHeight);
        }
        {
            std::lock_guard lock(outcome->mutex);
            outcome->cancelled = !r && cancel.cancelled();
            outcome->result = std::move(r);
            outcome->same_as = same_as;
            outcome->done = true;
        }
        // Given back after the result is published and before wake(), so a poll() prompted by it
        // finds both the picture and a free slot.
        live_decoders.fetch_sub(1, std::memory_order_acq_rel);
        // Also when cancelled: a later answer may wait for this slot.
        if (wake) wake();
    };
    if (spawn_) {
        spawn_(std::move(body));
        return;
    }
    if (!own_workers_) own_workers_ = std::make_unique<support::WorkerGroup>();
    own_workers_->spawn(std::move(body));
}

// Null until the picture is Ready. One step through same_as is enough, because the files map holds
// just entries that decode themselves. The pointer is good no longer than until clear().
const gui::Texture* AnswerImages::texture(std::string_view src) const {
    const Entry* e = find(src);
    if (!e || e->state != State::Ready) return nullptr;
    return e->same_as ? &entries_[*e->same_as].texture : &e->texture;
}

bool AnswerImages::loading() const {
    for (const Entry& e : entries_)
        if (e.state == State::Loading) return true;
    return false;
}

// Counts pictures admitted to the budget, so one whose decode failed afterwards is included.
size_t AnswerImages::decoded() const {
    if (!shared_) return 0;
    std::lock_guard lock(shared_->mutex);
    return shared_->decoded;
}

// Takes three passes: collect finished loads, settle duplicates, start waiting loads. Returns true
// when an entry was settled, and then the generation moves on too.
bool AnswerImages::poll(gui::Frame& frame) {
    bool changed = false;
    size_t running = 0;
    for (Entry& e : entries_) {
        if (e.state != State::Loading || !e.outcome) continue;
        std::unique_lock lock(e.outcome->mutex);
        if (!e.outcome->started) continue;
        if (!e.outcome->done) {
            ++running;
            continue;
        }
        if (e.outcome->same_as) continue;  // below, once its file's picture is in
        Result<DecodedImage> r = std::move(e.outcome->result);
        const bool cancelled = e.outcome->cancelled;
        // Released before the reset: dropping the last reference while locked would destroy a
        // locked mutex.
        lock.unlock();
        e.outcome.reset();
        changed = true;
        if (r) {
            e.texture = frame.create_texture(r->rgba.data(), r->width, r->height);
        } else if (!cancelled) {
            std::fprintf(stderr, "Answer image not shown: %s\n", r.error().c_str());
        }
        e.state = e.texture ? State::Ready : State::Failed;
    }
    // Another source named the same file: it shows that entry's picture.
    for (Entry& e : entries_) {
        if (e.state != State::Loading || !e.outcome) continue;
        std::unique_lock lock(e.outcome->mutex);
        if (!e.outcome->done || !e.outcome->same_as) continue;
        // The owner may have a lower or higher index, since workers race for the file, so
        // duplicates get their own pass and, while the owner still loads, wait for a later poll().
        // A failed owner makes them fail too.
        const Entry& owner = entries_[*e.outcome->same_as];
        if (owner.state == State::Loading) continue;
        e.same_as = e.outcome->same_as;
        e.state = owner.state;
        lock.unlock();
        e.outcome.reset();
        changed = true;
    }
    // Start the loads that waited for a free slot.
    for (size_t i = 0; i < entries_.size(); ++i) {
        // `running` holds the unfinished loads counted in the first pass. A load held back by the
        // process-wide limit is tried again on the next poll().
        if (running >= kParallelLoads || live_decoders.load(std::memory_order_acquire) >= kMaxLiveDecoders) break;
        Entry& e = entries_[i];
        if (e.state != State::Loading || !e.outcome || e.outcome->started) continue;
        ++running;
        start(i);
    }
    if (changed) ++generation_;
    return changed;
}

void AnswerImages::clear() {
    // Cancels first, so running workers can stop early; the fresh source then keeps the next
    // answer's tokens from starting out cancelled.
    cancel_.cancel();
    cancel_ = support::CancelSource();
    entries_.clear();  // textures go back with their entries
    index_.clear();
    shared_.reset();
    ++generation_;
}

}  // namespace zarvik::app
