/*
 * Produces the PNG for a screenshot question from one picture of the whole desktop.
 * capture_portal_png_with lists the outputs, asks for the picture, checks its size before decoding
 * and picks an output with output_under; monitor_cut then maps that output into picture pixels,
 * and cut_monitor copies or averages them for the new PNG. An unknown layout or mismatched
 * proportions only mean that the picture is sent whole, while portal, size and decoding failures
 * become error texts. The cancel token is looked at again between the costly steps.
 */
#include "app/portal_capture.h"

#include "markdown/answer_images.h"
#include "platform/platform_texts.h"
#include "png/png_reader.h"
#include "support/heap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zarvik::app {

namespace {

std::string advice() {
    return std::string(platform::platform_text(platform::PlatformText::ScreenCapturePortalAdvice));
}

std::string capture_failure(const std::string& error) {
    return "Screenshot capture failed while capturing the screen: " + error + ". " + advice();
}

}  // namespace

std::optional<size_t> output_under(const std::vector<platform::WaylandOutput>& outputs,
                                   std::optional<ScreenPoint> centre) {
    if (outputs.empty()) return std::nullopt;
    if (centre) {
        for (size_t i = 0; i < outputs.size(); ++i)
            if (outputs[i].layout.contains(centre->x, centre->y)) return i;
    }
    return 0;
}

std::optional<MonitorCut> monitor_cut(const std::vector<platform::WaylandOutput>& outputs, size_t chosen,
                                      uint32_t picture_width, uint32_t picture_height) {
    if (chosen >= outputs.size() || picture_width == 0 || picture_height == 0) return std::nullopt;
    // Bounding box of the outputs. Starting from the extremes lets negative layout positions
    // count: an output at x = -1920 makes left -1920 and so lands at picture column 0. The sums
    // are 64-bit so that position plus size cannot overflow.
    int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
    for (const auto& o : outputs) {
        left = std::min<int64_t>(left, o.layout.x);
        top = std::min<int64_t>(top, o.layout.y);
        right = std::max<int64_t>(right, int64_t{o.layout.x} + o.layout.width);
        bottom = std::max<int64_t>(bottom, int64_t{o.layout.y} + o.layout.height);
    }
    if (right <= left || bottom <= top) return std::nullopt;
    // Picture pixels per layout unit: an 8960 x 2880 picture of a 4480 x 1440 layout gives 2 both
    // ways. The tolerance is one percent of the larger scale, so 1.50 against 1.49 passes and 1.50
    // against 1.48 does not.
    const double sx = double(picture_width) / double(right - left);
    const double sy = double(picture_height) / double(bottom - top);
    // One scale for both directions, up to the rounding of a fractional one.
    if (std::abs(sx - sy) > 0.01 * std::max(sx, sy)) return std::nullopt;

    const platform::ScreenRect& r = outputs[chosen].layout;
    // Maps an edge, not a length. Sizes are differences of rounded edges, so adjoining monitors
    // meet without gap or overlap: at scale 1.5, edges 1001 and 2001 become 1502 and 3002, a width
    // of 1500. The clamp keeps the cut inside the picture, which cut_monitor relies on because it
    // reads without bounds checks.
    auto at = [](int64_t v, int64_t origin, double scale, uint32_t limit) {
        return uint32_t(std::clamp<int64_t>(std::llround(double(v - origin) * scale), 0, limit));
    };
    MonitorCut cut;
    cut.x = at(r.x, left, sx, picture_width);
    cut.y = at(r.y, top, sy, picture_height);
    cut.width = at(int64_t{r.x} + r.width, left, sx, picture_width) - cut.x;
    cut.height = at(int64_t{r.y} + r.height, top, sy, picture_height) - cut.y;
    // A zero size must not reach cut_monitor, whose spans compute in - 1 on unsigned values.
    if (cut.width == 0 || cut.height == 0) return std::nullopt;
    // An output whose own size is unknown keeps the picture's pixels.
    const auto& o = outputs[chosen];
    const bool known = o.pixel_width > 0 && o.pixel_height > 0;
    cut.out_width = known ? o.pixel_width : cut.width;
    cut.out_height = known ? o.pixel_height : cut.height;
    return cut;
}

std::vector<uint8_t> cut_monitor(std::span<const uint8_t> rgba, uint32_t picture_width, const MonitorCut& cut) {
    // The caller must pass four bytes per pixel, in rows of picture_width pixels without padding,
    // and a cut that lies within them.
    std::vector<uint8_t> out(size_t(cut.out_width) * cut.out_height * 4);
    const size_t stride = size_t(picture_width) * 4;
    if (cut.out_width == cut.width && cut.out_height == cut.height) {
        for (uint32_t y = 0; y < cut.height; ++y)
            std::copy_n(rgba.data() + (cut.y + y) * stride + size_t(cut.x) * 4, size_t(cut.width) * 4,
                        out.data() + size_t(y) * cut.width * 4);
        return out;
    }
    // Source span [from, to) of each output column and row: every picture
    // pixel under an output pixel counts once (at least one when enlarging).
    auto spans = [](uint32_t in, uint32_t n) {
        std::vector<std::pair<uint32_t, uint32_t>> s(n);
        // Shrinking 3 pixels to 2 gives [0,1) and [1,3); enlarging 2 to 3 gives [0,1), [0,1) and
        // [1,2). The products are 64-bit because index times size can exceed 32 bits.
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t from = uint32_t(uint64_t(i) * in / n);
            uint32_t to = uint32_t((uint64_t(i) + 1) * in / n);
            s[i] = {std::min(from, in - 1), std::max(to, std::min(from, in - 1) + 1)};
        }
        return s;
    };
    const auto cols = spans(cut.width, cut.out_width);
    const auto rows = spans(cut.height, cut.out_height);
    // Four channel sums per output column, reused for each output row. 32 bits hold the sum of
    // over 16 million source pixels at 255.
    std::vector<uint32_t> sums(size_t(cut.out_width) * 4);
    for (uint32_t oy = 0; oy < cut.out_height; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        const auto [y0, y1] = rows[oy];
        for (uint32_t y = y0; y < y1; ++y) {
            const uint8_t* line = rgba.data() + (cut.y + y) * stride + size_t(cut.x) * 4;
            for (uint32_t ox = 0; ox < cut.out_width; ++ox) {
                const auto [x0, x1] = cols[ox];
                uint32_t* sum = &sums[size_t(ox) * 4];
                for (uint32_t x = x0; x < x1; ++x)
                    for (int c = 0; c < 4; ++c) sum[c] += line[size_t(x) * 4 + c];
            }
        }
        uint8_t* dst = out.data() + size_t(oy) * cut.out_width * 4;
        for (uint32_t ox = 0; ox < cut.out_width; ++ox) {
            const uint32_t n = (cols[ox].second - cols[ox].first) * (y1 - y0);
            // Adding n / 2 rounds to the nearest value: a sum of 10 over 4 pixels gives 3, where
            // plain division would give 2.
            for (int c = 0; c < 4; ++c) dst[size_t(ox) * 4 + c] = uint8_t((sums[size_t(ox) * 4 + c] + n / 2) / n);
        }
    }
    return out;
}

Result<std::vector<uint8_t>> capture_portal_png_with(const PortalFacility& facility,
                                                     std::optional<ScreenPoint> centre,
                                                     const png::PngOptions& options,
                                                     const support::CancelToken& cancel) {
    if (cancel.cancelled()) return fail(kCaptureCancelled);
    // Without the layout the whole desktop goes up: still the right screen.
    std::vector<platform::WaylandOutput> outputs;
    if (auto listed = facility.list_outputs()) outputs = std::move(*listed);
    else std::fprintf(stderr, "Wayland outputs unknown (%s); the whole desktop is sent\n", listed.error().c_str());

    auto picture = facility.screenshot(cancel);
    if (!picture) {
        // The token is asked as well, so that a cancelled request which ends in some other portal
        // error is not reported as a failed capture.
        if (picture.error().kind == platform::PortalFailure::Cancelled || cancel.cancelled())
            return fail(kCaptureCancelled);
        return fail(capture_failure(picture.error().text));
    }
    if (cancel.cancelled()) return fail(kCaptureCancelled);
    const auto size = png::png_size(*picture);
    if (!size) return fail(capture_failure("the desktop portal's picture is not a PNG image"));
    // Checked before decoding, so an oversized picture never costs its pixel buffer. The product
    // is 64-bit to keep it from wrapping below the limit.
    if (size->width > kMaxImageSide || size->height > kMaxImageSide ||
        uint64_t{size->width} * size->height > kMaxImagePixels)
        return fail(capture_failure("the desktop portal's picture (" + std::to_string(size->width) + "x" +
                                    std::to_string(size->height) + ") is larger than " +
                                    std::to_string(kMaxImagePixels) + " pixels"));

    const auto chosen = output_under(outputs, centre);
    std::optional<MonitorCut> cut;
    if (chosen) {
        cut = monitor_cut(outputs, *chosen, size->width, size->height);
        if (!cut)
            std::fprintf(stderr, "The portal's %ux%u picture does not match the desktop's layout; it is sent whole\n",
                         size->width, size->height);
    }
    // Position, size and output size must all agree. A lone 3840 x 2160 output photographed at
    // 1920 x 1080 fills the picture, yet still goes through the cut to be enlarged.
    const bool whole = !cut || (cut->x == 0 && cut->y == 0 && cut->width == size->width &&
                                cut->height == size->height && cut->out_width == cut->width &&
                                cut->out_height == cut->height);
    if (whole) return std::move(*picture);

    auto decoded = png::decode_png_rgba(*picture, kMaxImagePixels, cancel);
    if (cancel.cancelled()) return fail(kCaptureCancelled);
    if (!decoded) return fail(capture_failure("the desktop portal's picture could not be read: " + decoded.error()));
    // clear alone would keep the buffer; shrink_to_fit asks for the PNG's memory back before the
    // cut allocates its own.
    picture->clear();
    picture->shrink_to_fit();
    std::vector<uint8_t> pixels = cut_monitor(decoded->rgba, decoded->width, *cut);
    decoded->rgba = {};
    if (cancel.cancelled()) return fail(kCaptureCancelled);
    std::vector<uint8_t> png = png::encode_png(pixels, cut->out_width, cut->out_height, options);
    pixels = {};
    support::release_free_heap();
    if (png.empty()) return fail("PNG encoding failed");
    if (cancel.cancelled()) return fail(kCaptureCancelled);
    return round_trip_capture_file(capture_temp_dir(), std::chrono::system_clock::now(), png);
}

}  // namespace zarvik::app
