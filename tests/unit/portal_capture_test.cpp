// The monitor under the bar, cut out of the portal's picture of the whole
// desktop: where each output lies at the picture's scale, its own pixel
// size, and the picture's bytes passed on untouched when it already is
// that monitor.
#include <gtest/gtest.h>

#include "app/portal_capture.h"
#include "png/png_reader.h"

#include <spng.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace zarvik;
using app::MonitorCut;
using platform::WaylandOutput;
namespace fs = std::filesystem;

// The test session's desktop: 1280x720 at scale 1, then 1920x1080 pixels
// at scale 2 (960x540 in the layout) to its right.
const std::vector<WaylandOutput> kSession = {
    {"HEADLESS-1", {0, 0, 1280, 720}, 1280, 720},
    {"HEADLESS-2", {1280, 0, 960, 540}, 1920, 1080},
};

// The expected cuts follow from the box around all outputs. The session is 1280 + 960 = 2240 wide
// and 720 high, so a 4480x1440 picture has factor 2 and the second output starts at 2560 and
// measures 1920x1080. In the fractional case the factor is 4800 / 3200 = 1.5, which puts B at 1920
// with 2880x1620 pixels. With a negative origin, positions count from the box's top edge: MAIN
// lies at 0 - (-1080) = 1080.
TEST(MonitorCut, WhereEachOutputLiesInThePictureAndItsOwnSize) {
    struct Case {
        const char* name;
        std::vector<WaylandOutput> outputs;
        size_t chosen;
        uint32_t picture_width, picture_height;
        // Empty when no cut is possible: 1920x1080 would scale the session by about 0.86 across
        // but 1.5 down, and index 2 is past its two outputs.
        std::optional<MonitorCut> want;
    };
    const std::vector<Case> cases = {
        // wlroots draws everything at the largest scale: 4480x1440.
        {"scale 1 beside scale 2: the first, halved", kSession, 0, 4480, 1440, MonitorCut{0, 0, 2560, 1440, 1280, 720}},
        {"scale 1 beside scale 2: the second, as drawn", kSession, 1, 4480, 1440,
         MonitorCut{2560, 0, 1920, 1080, 1920, 1080}},
        {"one output, the whole picture", {{"A", {0, 0, 1920, 1080}, 1920, 1080}}, 0, 1920, 1080,
         MonitorCut{0, 0, 1920, 1080, 1920, 1080}},
        {"fractional 1.5 beside 1: the second, reduced",
         {{"A", {0, 0, 1280, 720}, 1920, 1080}, {"B", {1280, 0, 1920, 1080}, 1920, 1080}}, 1, 4800, 1620,
         MonitorCut{1920, 0, 2880, 1620, 1920, 1080}},
        {"stacked above, negative origin",
         {{"TOP", {0, -1080, 1920, 1080}, 1920, 1080}, {"MAIN", {0, 0, 1920, 1080}, 1920, 1080}}, 1, 1920, 2160,
         MonitorCut{0, 1080, 1920, 1080, 1920, 1080}},
        {"own size unknown: the picture's pixels", {{"A", {0, 0, 800, 600}, 0, 0}, {"B", {800, 0, 800, 600}, 0, 0}},
         1, 3200, 1200, MonitorCut{1600, 0, 1600, 1200, 1600, 1200}},
        {"a picture of other proportions", kSession, 0, 1920, 1080, std::nullopt},
        {"no such output", kSession, 2, 4480, 1440, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::monitor_cut(c.outputs, c.chosen, c.picture_width, c.picture_height), c.want);
    }
}

TEST(MonitorCut, TheOutputUnderTheCentreElseTheFirst) {
    // Points are in layout units, not pixels: the second output spans x 1280 to 2239 and y 0 to
    // 539. That is why y = 600 misses it although it has 1080 pixel rows.
    EXPECT_EQ(app::output_under(kSession, app::ScreenPoint{1500, 100}), 1u);
    EXPECT_EQ(app::output_under(kSession, app::ScreenPoint{640, 360}), 0u);
    EXPECT_EQ(app::output_under(kSession, app::ScreenPoint{1500, 600}), 0u);  // below the second: nowhere
    EXPECT_EQ(app::output_under(kSession, std::nullopt), 0u);
    // With no outputs there is no first one to fall back on, so the answer is empty and not index
    // 0.
    EXPECT_EQ(app::output_under({}, app::ScreenPoint{0, 0}), std::nullopt);
}

TEST(MonitorCut, ReducedPixelsAreTheAverageOfThoseUnderThem) {
    // A 4x2 picture; the cut is its right 2x2 block brought to 1x1, and
    // the whole picture brought to 2x1 and to 3x2.
    const std::vector<uint8_t> picture = {
        0, 0, 0, 255,   10, 10, 10, 255,  100, 0, 0, 255,  200, 0, 0, 255,
        0, 0, 0, 255,   30, 30, 30, 255,  100, 0, 40, 255, 200, 0, 80, 255,
    };
    // The second argument is the picture's width in pixels. Red is (100 + 200 + 100 + 200) / 4 =
    // 150 and blue is (0 + 0 + 40 + 80) / 4 = 30.
    EXPECT_EQ(app::cut_monitor(picture, 4, MonitorCut{2, 0, 2, 2, 1, 1}), (std::vector<uint8_t>{150, 0, 30, 255}));
    EXPECT_EQ(app::cut_monitor(picture, 4, MonitorCut{0, 0, 4, 2, 2, 1}),
              (std::vector<uint8_t>{10, 10, 10, 255, 150, 0, 30, 255}));
    // Equal sizes mean a plain copy: columns 1 and 2 of row 1, which also checks that both offsets
    // are applied.
    EXPECT_EQ(app::cut_monitor(picture, 4, MonitorCut{1, 1, 2, 1, 2, 1}),
              (std::vector<uint8_t>{30, 30, 30, 255, 100, 0, 40, 255}));
    // Not a whole factor: columns 0 and 1 keep theirs, the last one
    // averages columns 2 and 3; rows stay.
    EXPECT_EQ(app::cut_monitor(picture, 4, MonitorCut{0, 0, 4, 2, 3, 2}),
              (std::vector<uint8_t>{0, 0, 0, 255, 10, 10, 10, 255, 150, 0, 0, 255,  //
                                    0, 0, 0, 255, 30, 30, 30, 255, 150, 0, 60, 255}));
}

// A PNG from another encoder than ours, so a re-encoded picture would differ.
std::vector<uint8_t> spng_picture(uint32_t w, uint32_t h, const std::function<uint32_t(uint32_t, uint32_t)>& rgb) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // The callback returns 0xRRGGBB; it has no say over alpha, which is 255 throughout.
            uint32_t c = rgb(x, y);
            uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c), p[3] = 255;
        }
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{w, h, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    // SPNG_FMT_PNG says that the pixels already have the layout given in the header, and the
    // finalize flag writes the end chunk that completes the file.
    spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t size = 0;
    int error = 0;
    // libspng hands this buffer over to the caller, so it is copied into the vector and then
    // released with free; freeing the context would not do it.
    auto* out = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
    std::vector<uint8_t> png(out, out + size);
    std::free(out);
    spng_ctx_free(ctx);
    return png;
}

// Points TMPDIR at a private directory for the length of a test, so that a capture file left
// behind can be told from other programs' files.
class PortalCapture : public ::testing::Test {
protected:
    void SetUp() override {
        const char* outer = std::getenv("TMPDIR");
        outer_ = outer ? outer : "";
        // temp_directory_path reads TMPDIR itself, so the private directory has to be named before
        // the variable is changed. The process id keeps tests running side by side apart.
        tmp_ = fs::temp_directory_path() / ("zarvik-portal-capture-" + std::to_string(::getpid()));
        fs::create_directories(tmp_);
        ::setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override {
        // Has to come before remove_all, which would wipe out the evidence.
        EXPECT_TRUE(fs::is_empty(tmp_)) << "a capture file stayed behind";
        fs::remove_all(tmp_);
        // The variable is put back, or removed if there was none, so later tests in this process
        // do not get a directory that no longer exists.
        if (outer_.empty()) ::unsetenv("TMPDIR");
        else ::setenv("TMPDIR", outer_.c_str(), 1);
    }
    std::string outer_;
    // Stands in for the desktop portal. Both callbacks hold copies of their data, since callers
    // pass temporaries that are gone before the capture runs.
    app::PortalFacility fake(std::vector<WaylandOutput> outputs, std::vector<uint8_t> picture,
                             std::optional<platform::PortalError> error = {}) {
        return {[outputs] { return Result<std::vector<WaylandOutput>>(outputs); },
                [picture, error](const support::CancelToken&)
                    -> std::expected<std::vector<uint8_t>, platform::PortalError> {
                    // A given error wins over the picture, so the failure tests can pass an empty
                    // one.
                    if (error) return std::unexpected(*error);
                    return picture;
                }};
    }
    fs::path tmp_;
};

TEST_F(PortalCapture, ThePictureOfExactlyTheMonitorGoesUpUnchanged) {
    const auto picture = spng_picture(64, 48, [](uint32_t x, uint32_t y) { return x * 4 + y * 1000; });
    auto got = app::capture_portal_png_with(fake({{"A", {0, 0, 64, 48}, 64, 48}}, picture), app::ScreenPoint{3, 3},
                                            png::PngOptions{});
    ASSERT_TRUE(got.has_value()) << got.error();
    // Whole files are compared, not pixels: the picture comes from another encoder, so equal bytes
    // show that it was passed on and not encoded again.
    EXPECT_EQ(*got, picture);
    // Without the layout the whole desktop goes up, also unchanged.
    app::PortalFacility unknown = fake({}, picture);
    // Only the output list is replaced; the picture still arrives, so losing the layout must not
    // fail the capture.
    unknown.list_outputs = [] { return Result<std::vector<WaylandOutput>>(fail("no Wayland display")); };
    got = app::capture_portal_png_with(unknown, std::nullopt, png::PngOptions{});
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, picture);
}

TEST_F(PortalCapture, EachOutputOfTheSessionComesOutAtItsSizeInItsColour) {
    // As wlroots draws the session: the first output doubled to 2560x1440,
    // the second beside it, black below the second.
    const auto picture = spng_picture(4480, 1440, [](uint32_t x, uint32_t y) -> uint32_t {
        if (x < 2560) return 0x3355aa;
        return y < 1080 ? 0xaa3333 : 0;
    });
    struct Case {
        app::ScreenPoint centre;
        uint32_t width, height, rgb;
    };
    // The second centre is the middle of the second output in layout units: 1280 + 960 / 2 = 1760
    // and 540 / 2 = 270. The first output is also reduced from 2560x1440, and averaging a single
    // colour has to leave it exact.
    for (const Case& c : {Case{{640, 360}, 1280, 720, 0x3355aa}, Case{{1760, 270}, 1920, 1080, 0xaa3333}}) {
        auto got = app::capture_portal_png_with(fake(kSession, picture), c.centre, png::PngOptions{});
        ASSERT_TRUE(got.has_value()) << got.error();
        auto decoded = png::decode_png_rgba(*got, uint64_t{1} << 30);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(decoded->width, c.width);
        EXPECT_EQ(decoded->height, c.height);
        // Wrong pixels are counted and checked once, because an expectation per pixel could print
        // about two million failures for 1920x1080. A cut off by one pixel would bring in the
        // neighbour's colour or the black below.
        size_t other = 0;
        for (size_t i = 0; i < decoded->rgba.size(); i += 4) {
            uint32_t rgb = (uint32_t(decoded->rgba[i]) << 16) | (decoded->rgba[i + 1] << 8) | decoded->rgba[i + 2];
            other += rgb != c.rgb || decoded->rgba[i + 3] != 255;
        }
        EXPECT_EQ(other, 0u);
    }
}

TEST_F(PortalCapture, PortalFailuresBecomeCaptureErrors) {
    auto refused = app::capture_portal_png_with(
        fake(kSession, {}, platform::PortalError{platform::PortalFailure::Refused, "the desktop refused it"}),
        std::nullopt, png::PngOptions{});
    ASSERT_FALSE(refused.has_value());
    // rfind with position 0 matches only at the start, so this pins down the beginning of the
    // message and leaves the rest of the advice free to change.
    EXPECT_EQ(refused.error().rfind("Screenshot capture failed while capturing the screen: the desktop refused it. "
                                    "On Wayland the desktop portal takes the screenshot",
                                    0),
              0u)
        << refused.error();
    auto cancelled = app::capture_portal_png_with(
        fake(kSession, {}, platform::PortalError{platform::PortalFailure::Cancelled, "cancelled"}), std::nullopt,
        png::PngOptions{});
    ASSERT_FALSE(cancelled.has_value());
    // A cancelled capture gives exactly this text, without the prefix and advice that a refusal
    // gets.
    EXPECT_EQ(cancelled.error(), app::kCaptureCancelled);
}

TEST(PngReader, SizeFromTheHeaderAlone) {
    const auto png = spng_picture(7, 5, [](uint32_t, uint32_t) { return 0u; });
    auto size = png::png_size(png);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 7u);
    EXPECT_EQ(size->height, 5u);
    // Twenty bytes hold the signature, the chunk's length and type, and the width, but end just
    // before the height.
    EXPECT_FALSE(png::png_size(std::vector<uint8_t>(png.begin(), png.begin() + 20)).has_value());
    // At 64 bytes this is long enough for a header, so it is the content that gets it refused, not
    // its length.
    std::vector<uint8_t> text(64, 'x');
    EXPECT_FALSE(png::png_size(text).has_value());
    EXPECT_FALSE(png::decode_png_rgba(png, 34).has_value());  // over the pixel limit
    // 7 x 5 = 35 pixels, so a picture exactly at the limit is still decoded.
    EXPECT_TRUE(png::decode_png_rgba(png, 35).has_value());
}

}  // namespace
