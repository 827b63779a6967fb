// Screenshots through the real desktop portal on the headless sway session
// (scripts/wayland-session.sh): two outputs, the second at scale 2, each a
// solid colour. The monitor under a point comes out at exactly its own
// pixel size in its own colour, and a native Wayland window (foot), which
// the X server under XWayland never sees, is in the picture.
#include <gtest/gtest.h>

#include "app/portal_capture.h"
#include "png/png_reader.h"
#include "png/png_writer.h"
#include "integration/test_processes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zarvik;
using namespace zarvik::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct SessionOutput {
    std::string name;
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;  // pixels
    double scale = 1;
    uint32_t rgb = 0;
    app::ScreenPoint centre() const {
        return {int32_t(x + width / scale / 2), int32_t(y + height / scale / 2)};
    }
};

// "NAME X Y WIDTH HEIGHT SCALE RRGGBB" lines from the session script.
std::vector<SessionOutput> session_outputs() {
    std::vector<SessionOutput> out;
    const char* text = std::getenv("ZARVIK_OUTPUTS");
    if (!text) return out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        SessionOutput o;
        std::string colour;
        if (in >> o.name >> o.x >> o.y >> o.width >> o.height >> o.scale >> colour) {
            o.rgb = uint32_t(std::stoul(colour, nullptr, 16));
            out.push_back(o);
        }
    }
    return out;
}

app::PortalFacility system_portal() {
    return {[] { return platform::list_wayland_outputs(); },
            [](const support::CancelToken& cancel) { return platform::take_portal_screenshot(cancel); }};
}

// The share of the picture's pixels that are exactly this colour, opaque.
double share_of(const png::DecodedPng& picture, uint32_t rgb) {
    size_t same = 0;
    for (size_t i = 0; i < picture.rgba.size(); i += 4) {
        const uint32_t c = (uint32_t(picture.rgba[i]) << 16) | (picture.rgba[i + 1] << 8) | picture.rgba[i + 2];
        same += c == rgb && picture.rgba[i + 3] == 255;
    }
    return double(same) / double(picture.rgba.size() / 4);
}

png::DecodedPng capture_at(app::ScreenPoint centre) {
    auto got = app::capture_portal_png_with(system_portal(), centre, png::default_png_options());
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error());
    if (!got) return {};
    if (const char* keep = std::getenv("ZARVIK_KEEP_PICTURES")) {
        static int n = 0;
        std::string path = std::string(keep) + "/picture-" + std::to_string(++n) + ".png";
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(got->data(), 1, got->size(), f);
            std::fclose(f);
        }
    }
    auto decoded = png::decode_png_rgba(*got, uint64_t{1} << 30);
    EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error());
    return decoded ? std::move(*decoded) : png::DecodedPng{};
}

TEST(PortalSession, EachOutputComesOutAtItsOwnPixelSizeInItsColour) {
    ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run inside scripts/wayland-session.sh";
    const auto outputs = session_outputs();
    ASSERT_EQ(outputs.size(), 2u);
    ASSERT_NE(outputs[0].scale, outputs[1].scale);
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.name);
        const png::DecodedPng picture = capture_at(o.centre());
        EXPECT_EQ(picture.width, o.width);
        EXPECT_EQ(picture.height, o.height);
        // The compositor filters the edge pixels of an output it draws
        // enlarged (the first, at twice its scale): a border of 1 pixel.
        EXPECT_GT(share_of(picture, o.rgb), 0.99);
    }
    // The portal's file went with the picture.
    EXPECT_FALSE(fs::exists("/tmp/out.png"));
}

TEST(PortalSession, ANativeWaylandWindowIsInThePicture) {
    const auto outputs = session_outputs();
    ASSERT_FALSE(outputs.empty());
    constexpr uint32_t kFoot = 0x22cc44;
    // New windows open on the first output, tiled over all of it.
    Child foot({"foot", "-o", "colors.background=22cc44", "-o", "colors.foreground=22cc44", "sleep", "60"},
               "/dev/null");
    ASSERT_TRUE(foot.started());
    bool shown = false;
    for (int i = 0; i < 200 && !shown; ++i) {
        shown = shell("swaymsg -t get_tree").find("\"app_id\": \"foot\"") != std::string::npos;
        if (!shown) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(shown) << "foot did not open";
    // Its first frame may follow the map by a little.
    double share = 0;
    for (int i = 0; i < 20 && share < 0.5; ++i) {
        share = share_of(capture_at(outputs[0].centre()), kFoot);
        if (share < 0.5) std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(share, 0.5) << "the foot window is missing from the picture";
}

TEST(PortalSession, DoctorTellsTheSessionsTruth) {
    std::string out = shell("'" ZARVIK_BINARY_DIR "/zarvik' --doctor; echo \"exit $?\"");
    for (const char* piece : {"session ", "Wayland (XDG_SESSION_TYPE=wayland", "the desktop portal's Screenshot",
                              "portal Screenshot ", "version 2", "HEADLESS-1 1280x720 at 0,0 scale 1;",
                              "HEADLESS-2 960x540 at 1280,0 scale 2", "portal GlobalShortcuts  not offered",
                              "Secret Service          answers", "can work in this session.", "exit 0"})
        EXPECT_NE(out.find(piece), std::string::npos) << piece << "\n" << out;
}

}  // namespace
