// CPU use of the real program around the voice indicator, beside the
// response window's loading placeholder, which animates at the same frame
// rate. Each stretch is measured from /proc over the same wall time:
//   - idle with the bar shown, before anything happens;
//   - holding the voice hotkey (the indicator animates);
//   - idle again after the release, once the answer came and was closed;
//   - the loading placeholder of a screenshot question whose reply hangs.
//
//   voice_indicator_bench ZARVIK [SECONDS]
//
// Run it inside scripts/desktop-session.sh (bench/voice_indicator_bench.sh does).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop/program_driver.h"
#include "integration/devservice_process.h"

using namespace zarvik::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: voice_indicator_bench ZARVIK [SECONDS]\n");
        return 2;
    }
    const std::string exe = fs::absolute(argv[1]).string();
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows come and go
    DevServiceProcess service({"--pace-ms", "2"});
    ::setenv("ZARVIK_SERVICE_URL", service.url("").c_str(), 1);
    fs::path work = fs::temp_directory_path() / ("zarvik-voice-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    std::ofstream(work / "config.json") << R"({"api_key": "zarvik-dev-key"})";
    Program program(exe, work, work / "stderr.log");
    bool shown = wait_for_drawn_bar(d, 20s) != 0;
    if (!shown) {
        std::fprintf(stderr, "the bar never showed:\n%s\n", read_file(work / "stderr.log").c_str());
        return 1;
    }
    std::this_thread::sleep_for(1s);
    const pid_t pid = program.pid();
    std::printf("idle before:            %6.2f %% of one core over %.0f s\n", process_cpu_percent(pid, seconds), seconds);

    press_key(d, XK_Control_L, true);
    press_key(d, XK_v, true);
    if (!wait_until([&] { return !windows_titled(d, "Zarv Voice").empty(); }, 5s))
        std::fprintf(stderr, "the indicator did not show\n");
    std::printf("holding the voice key:  %6.2f %% of one core over %.0f s\n", process_cpu_percent(pid, seconds), seconds);
    press_key(d, XK_v, false);
    press_key(d, XK_Control_L, false);
    bool answered = wait_until([&] { return count_path(service.requests(), "/v1/voice") >= 1; }, 20s);
    std::this_thread::sleep_for(2s);  // the streamed answer and the silent refresh
    send_control_key(d, XK_x);         // close the answer: nothing is shown but the bar
    std::this_thread::sleep_for(500ms);
    std::printf("idle after release:     %6.2f %% of one core over %.0f s%s\n", process_cpu_percent(pid, seconds), seconds,
                answered ? "" : " (the voice question did not reach this service)");

    // A screenshot question whose reply hangs: the placeholder animates.
    service.script(nlohmann::json::array({{{"path", "/v1/image-stream"}, {"hang_ms", int((seconds + 3) * 1000)}}}));
    send_control_key(d, XK_q);
    if (!wait_until([&] { return !windows_titled(d, "Zarv Response").empty(); }, 5s))
        std::fprintf(stderr, "the response window did not show\n");
    std::this_thread::sleep_for(500ms);
    std::printf("loading placeholder:    %6.2f %% of one core over %.0f s\n", process_cpu_percent(pid, seconds), seconds);

    send_control_key(d, XK_p);
    int status = program.wait_exit(10s);
    XCloseDisplay(d);
    fs::remove_all(work);
    return status == 0 ? 0 : 1;
}
