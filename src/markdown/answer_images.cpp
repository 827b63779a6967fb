#include "markdown/answer_images.h"

// libjpeg's header expects these to be declared first.
#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>
#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "support/regular_file.h"

namespace zarvik::app {

namespace {

// Decoding at most this many pictures at once bounds the memory they take.
constexpr size_t kParallelLoads = 2;

bool fits(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

std::string too_large(uint64_t width, uint64_t height) {
    return "image too large: " + std::to_string(width) + " x " + std::to_string(height);
}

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
        if (e == SPNG_EOI) break;
        if (e != 0) return fail(std::string("PNG: ") + spng_strerror(e));
    }
    return image;
}

struct JpegError {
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

// How decoding a JPEG ended.
enum class JpegEnd { Decoded, Failed, TooLarge, Cancelled };

// Reads the header, checks the size against the limits before any pixel is
// decoded, then decodes into `image`. No object with a destructor lives
// between setjmp and a longjmp here; the pixels are owned by the caller.
// On Failed, `error_text` is libjpeg's; on TooLarge, the size is in `image`.
JpegEnd decode_jpeg_into(std::string_view bytes, const support::CancelToken& cancel, DecodedImage& image,
                         std::string& error_text) {
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_fail;
    error.manager.emit_message = jpeg_quiet;
    if (setjmp(error.jump)) {
        error_text = error.message;
        jpeg_destroy_decompress(&info);
        return JpegEnd::Failed;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    image.width = static_cast<int>(info.image_width);
    image.height = static_cast<int>(info.image_height);
    if (!fits(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return JpegEnd::TooLarge;
    }
    image.rgba.resize(static_cast<size_t>(info.image_width) * info.image_height * 4);
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    const size_t stride = static_cast<size_t>(info.output_width) * 4;
    unsigned char* pixels = image.rgba.data();
    if (info.output_width != info.image_width || info.output_height != info.image_height) {
        error_text = "unexpected size";
        jpeg_destroy_decompress(&info);
        return JpegEnd::Failed;
    }
    while (info.output_scanline < info.output_height) {
        if ((info.output_scanline & 63) == 0 && cancel.cancelled()) {
            jpeg_destroy_decompress(&info);
            return JpegEnd::Cancelled;
        }
        JSAMPROW row = pixels + static_cast<size_t>(info.output_scanline) * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return JpegEnd::Decoded;
}

Result<DecodedImage> decode_jpeg(std::string_view bytes, const support::CancelToken& cancel) {
    DecodedImage image;
    std::string error_text;
    switch (decode_jpeg_into(bytes, cancel, image, error_text)) {
    case JpegEnd::Decoded: return image;
    case JpegEnd::TooLarge: return fail(too_large(uint32_t(image.width), uint32_t(image.height)));
    case JpegEnd::Cancelled: return fail("cancelled");
    case JpegEnd::Failed: break;
    }
    return fail("JPEG: " + error_text);
}

int from_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(c | 0x20);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> local_image_path(std::string_view src) {
    while (!src.empty() && (src.front() == ' ' || src.front() == '\t')) src.remove_prefix(1);
    while (!src.empty() && (src.back() == ' ' || src.back() == '\t')) src.remove_suffix(1);
    if (src.empty() || src.size() > 4096 || src.find('\0') != std::string_view::npos) return std::nullopt;
    // A scheme: letters, digits, '+', '-', '.' before a colon.
    size_t colon = src.find(':');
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

Result<DecodedImage> decode_image(std::string_view bytes, const support::CancelToken& cancel) {
    static const unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= sizeof kPng && std::memcmp(bytes.data(), kPng, sizeof kPng) == 0) return decode_png(bytes, cancel);
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF)
        return decode_jpeg(bytes, cancel);
    return fail("not a PNG or JPEG picture");
}

Result<DecodedImage> load_image_file(const std::string& path, const support::CancelToken& cancel) {
    // A FIFO without a writer or a device is refused without being read.
    support::RegularFile file = support::read_regular_file(path, kMaxImageFileBytes);
    if (file.kind != support::RegularFile::Kind::Read) return fail(path + ": " + file.why);
    if (cancel.cancelled()) return fail("cancelled");
    return decode_image(file.bytes, cancel);
}

// ---- the answer's pictures ----

struct AnswerImages::Outcome {
    std::mutex mutex;
    bool started = false;
    bool done = false;
    bool cancelled = false;  // given up on purpose: nothing to report
    Result<DecodedImage> result = fail("loading");
};

AnswerImages::~AnswerImages() { clear(); }

AnswerImages::Entry* AnswerImages::find(std::string_view src) {
    for (Entry& e : entries_)
        if (e.src == src) return &e;
    return nullptr;
}

const AnswerImages::Entry* AnswerImages::find(std::string_view src) const {
    for (const Entry& e : entries_)
        if (e.src == src) return &e;
    return nullptr;
}

AnswerImages::State AnswerImages::want(std::string_view src) {
    if (const Entry* e = find(src)) return e->state;
    Entry e;
    e.src.assign(src);
    std::optional<std::string> path = local_image_path(src);
    if (!path || entries_.size() >= kMaxAnswerImages) {
        e.state = State::Failed;
        entries_.push_back(std::move(e));
        return State::Failed;
    }
    e.outcome = std::make_shared<Outcome>();
    entries_.push_back(std::move(e));
    Entry& added = entries_.back();
    // The path travels with the outcome until a slot frees up.
    added.outcome->result = fail(*path);
    size_t running = 0;
    for (const Entry& x : entries_) running += x.state == State::Loading && x.outcome && x.outcome->started;
    if (running < kParallelLoads) start(added);
    return State::Loading;
}

void AnswerImages::start(Entry& e) {
    e.outcome->started = true;
    std::string path = e.outcome->result.error();
    auto body = [outcome = e.outcome, path = std::move(path), cancel = cancel_.token(), wake = wake_] {
        Result<DecodedImage> r = load_image_file(path, cancel);
        {
            std::lock_guard lock(outcome->mutex);
            outcome->cancelled = !r && cancel.cancelled();
            outcome->result = std::move(r);
            outcome->done = true;
        }
        if (wake && !cancel.cancelled()) wake();
    };
    if (spawn_) {
        spawn_(std::move(body));
        return;
    }
    if (!own_workers_) own_workers_ = std::make_unique<support::WorkerGroup>();
    own_workers_->spawn(std::move(body));
}

const gui::Texture* AnswerImages::texture(std::string_view src) const {
    const Entry* e = find(src);
    return e && e->state == State::Ready ? &e->texture : nullptr;
}

bool AnswerImages::loading() const {
    for (const Entry& e : entries_)
        if (e.state == State::Loading) return true;
    return false;
}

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
        Result<DecodedImage> r = std::move(e.outcome->result);
        const bool cancelled = e.outcome->cancelled;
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
    // Start the loads that waited for a free slot.
    for (Entry& e : entries_) {
        if (running >= kParallelLoads) break;
        if (e.state != State::Loading || !e.outcome || e.outcome->started) continue;
        ++running;
        start(e);
    }
    if (changed) ++generation_;
    return changed;
}

void AnswerImages::clear() {
    cancel_.cancel();
    cancel_ = support::CancelSource();
    entries_.clear();  // textures go back with their entries
    ++generation_;
}

}  // namespace zarvik::app
