// The real program draws a streamed Markdown answer from the development
// service in the response window under the bar: text, a table, an alert and
// a highlighted code block, looked at in the window's pixels.
#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/program_driver.h"
#include "integration/devservice_process.h"

namespace {

using namespace zarvik::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Rgb {
    int r, g, b;
};

// Pixels of `w` within `tolerance` of each colour.
std::vector<size_t> count_near(Display* d, Window w, const std::vector<Rgb>& colours, int tolerance) {
    std::vector<size_t> counts(colours.size(), 0);
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) return counts;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(attrs.width), unsigned(attrs.height), AllPlanes,
                              ZPixmap);
    if (!image) return counts;
    for (int yy = 0; yy < attrs.height; ++yy) {
        for (int xx = 0; xx < attrs.width; ++xx) {
            unsigned long p = XGetPixel(image, xx, yy);
            int r = int((p >> 16) & 0xFF), g = int((p >> 8) & 0xFF), b = int(p & 0xFF);
            for (size_t i = 0; i < colours.size(); ++i)
                if (std::abs(r - colours[i].r) <= tolerance && std::abs(g - colours[i].g) <= tolerance &&
                    std::abs(b - colours[i].b) <= tolerance)
                    ++counts[i];
        }
    }
    XDestroyImage(image);
    return counts;
}

TEST(ResponseRender, AStreamedMarkdownAnswerIsDrawnWithHighlightedCode) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session.sh";
    // A service of its own on a free port: other runs on this machine may
    // hold the default one.
    DevServiceProcess service;
    ASSERT_GT(service.port(), 0);
    ::setenv("ZARVIK_SERVICE_URL", service.url("").c_str(), 1);

    const std::string answer =
        "## Result\n\nPlain text with **strong** words.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
        "> [!WARNING]\n> Mind the list.\n\n"
        "```python\ndef greet(name):\n    return \"hello there, \" + name + \" and welcome\"\n"
        "def other(name):\n    return \"another rather long string literal\"\n```\n";
    nlohmann::json steps = nlohmann::json::array();
    for (size_t at = 0; at < answer.size(); at += 24) {
        steps.push_back({{"send", sse({{"type", "delta"}, {"data", answer.substr(at, 24)}})}});
        steps.push_back({{"delay_ms", 5}});
    }
    steps.push_back({{"send", sse({{"type", "done"}})}});
    // The same answer whichever question the key press starts (a loaded
    // machine has been seen to deliver the press to the voice binding).
    for (const char* path : {"/v1/image-stream", "/v1/voice"})
        service.script({{"path", path}, {"headers", {{"Content-Type", "text/event-stream"}}}, {"steps", steps}});

    const fs::path work = fresh_work_folder("response-render-work");
    std::ofstream(work / "config.json") << R"({"api_key": "zarvik-dev-key", "opacity": 1.0})";
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Program program(ZARVIK_BINARY_DIR "/zarvik", work, work / "stderr.log");
    ASSERT_TRUE(program.started());
    const Window bar = wait_for_drawn_bar(d, 10s);
    ASSERT_NE(bar, Window{0}) << read_file(work / "stderr.log");

    // The grab of the hotkey may lag behind the first drawn bar on a loaded
    // machine: press again until a question reaches the service.
    auto asked = [&] {
        auto requests = service.requests();
        return count_path(requests, "/v1/image-stream") + count_path(requests, "/v1/voice") > 0;
    };
    for (int attempt = 0; attempt < 6 && !asked(); ++attempt) {
        send_control_key(d, XK_q);
        wait_until(asked, 5s);
    }
    ASSERT_TRUE(asked()) << read_file(work / "stderr.log");
    Window response = 0;
    ASSERT_TRUE(wait_until([&] {
        auto found = windows_titled(d, "Zarv Response");
        if (found.empty()) return false;
        response = found.front();
        return true;
    }, 10s));

    // Text colour (the default 210, 210, 210), keyword purple and string
    // green of the dark palette.
    const std::vector<Rgb> colours{{210, 210, 210}, {0xb4, 0x8e, 0xad}, {0xa3, 0xbe, 0x8c}, {200, 120, 0}};
    std::vector<size_t> counts;
    EXPECT_TRUE(wait_until([&] {
        counts = count_near(d, response, colours, 10);
        return counts[0] > 200 && counts[1] > 10 && counts[2] > 100 && counts[3] > 20;
    }, 30s)) << "text " << counts[0] << ", keyword " << counts[1] << ", string " << counts[2] << ", alert "
             << counts[3] << "\n"
             << read_file(work / "stderr.log") << service.requests().dump(1).substr(0, 3000);

    // Under the bar.
    EXPECT_GT(placement(d, response).y, placement(d, bar).y);

    send_control_key(d, XK_p);
    EXPECT_EQ(program.wait_exit(10s), 0) << read_file(work / "stderr.log");
    XCloseDisplay(d);
}

}  // namespace
