// The real program on the headless sway session (scripts/wayland-session.sh)
// against the development service: with the bar on each of the two
// outputs (the second at scale 2), a screenshot question uploads a PNG of
// exactly that output's pixel size in that output's colour. The bar is an
// X11 window under XWayland; the picture comes from the desktop portal.
#include <gtest/gtest.h>

#include "desktop/program_driver.h"
#include "integration/devservice_process.h"

#include <sstream>

namespace {

using namespace zarvik::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct SessionOutput {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    double scale = 1;
    uint32_t rgb = 0;
};

std::vector<SessionOutput> session_outputs() {
    std::vector<SessionOutput> out;
    std::istringstream lines(std::getenv("ZARVIK_OUTPUTS") ? std::getenv("ZARVIK_OUTPUTS") : "");
    std::string line, colour;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        SessionOutput o;
        if (in >> o.name >> o.x >> o.y >> o.width >> o.height >> o.scale >> colour) {
            o.rgb = uint32_t(std::stoul(colour, nullptr, 16));
            out.push_back(o);
        }
    }
    return out;
}

// What a desktop shortcut bound to `zarvik --send ACTION` runs: on Wayland
// the program grabs no keys (XWayland sees none typed into Wayland windows).
void send_action(const fs::path& work, const std::string& action) {
    Program sender(ZARVIK_BINARY_DIR "/zarvik", work, work / "send.log", {"--send", action});
    EXPECT_EQ(sender.wait_exit(10s), 0) << read_file(work / "send.log");
}

TEST(ProgramOnWayland, TheScreenshotIsTheOutputUnderTheBar) {
    ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run inside scripts/wayland-session.sh";
    const auto outputs = session_outputs();
    ASSERT_EQ(outputs.size(), 2u);
    DevServiceProcess service({"--pace-ms", "1"});
    ::setenv("ZARVIK_SERVICE_URL", service.url("").c_str(), 1);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);

    for (const auto& o : outputs) {
        SCOPED_TRACE(o.name);
        service.reset();
        // sway opens floating windows in the middle of the focused output.
        ASSERT_EQ(std::system(("swaymsg focus output " + o.name + " >/dev/null").c_str()), 0);
        const fs::path work = fresh_work_folder("wayland-e2e-" + o.name);
        std::ofstream(work / "config.json") << R"({"api_key": "zarvik-dev-key"})";
        Program program(ZARVIK_BINARY_DIR "/zarvik", work, work / "stderr.log");
        ASSERT_TRUE(program.started());
        Window bar = 0;
        ASSERT_TRUE(wait_until([&] {
            auto found = windows_titled(d, "Zarvik");
            bar = found.empty() ? 0 : found.front();
            return bar && viewable(d, "Zarvik");
        }, 15s)) << read_file(work / "stderr.log");
        // The bar's centre lies on this output (layout coordinates).
        ASSERT_TRUE(wait_until([&] {
            const Placement p = placement(d, bar);
            const int cx = p.x + p.width / 2, cy = p.y + p.height / 2;
            return cx >= o.x && cx < o.x + int(o.width / o.scale) && cy >= o.y && cy < o.y + int(o.height / o.scale);
        }, 5s));

        // The key was checked and the bar has faded in (XWayland gives no
        // pixels of its root window to look at).
        ASSERT_TRUE(wait_until([&] { return count_path(service.requests(), "/v1/app/key-check") >= 1; }, 10s));
        std::this_thread::sleep_for(1500ms);
        send_action(work, "screenshot");
        nlohmann::json requests;
        ASSERT_TRUE(wait_until([&] {
            requests = service.requests();
            return count_path(requests, "/v1/image-stream") == 1;
        }, 30s)) << read_file(work / "stderr.log");
        for (const auto& r : requests) {
            if (r["path"] != "/v1/image-stream") continue;
            const auto& part = r["form"]["parts"][0];
            ASSERT_TRUE(part.contains("png")) << r.dump().substr(0, 2000);
            EXPECT_EQ(part["png"]["width"], o.width);
            EXPECT_EQ(part["png"]["height"], o.height);
            EXPECT_EQ(part["png"]["common_rgb"].get<uint32_t>(), o.rgb);
            EXPECT_GT(part["png"]["common_share"].get<double>(), 0.5);
        }
        send_action(work, "quit");
        EXPECT_EQ(program.wait_exit(10s), 0) << read_file(work / "stderr.log");
    }
    XCloseDisplay(d);
}

}  // namespace
