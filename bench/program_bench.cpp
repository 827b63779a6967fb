// Measures the real program on an X display with the development service:
// time from process start to the first drawn frame of the bar, CPU use over
// a stretch of idle time with the bar shown, and the peak resident memory
// over one screenshot question.
//
//   program_bench ZARVIK [IDLE_SECONDS]
//
// Run it inside scripts/desktop-session.sh (bench/program_bench.sh does).
#include <sys/resource.h>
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
        std::fprintf(stderr, "usage: program_bench ZARVIK [IDLE_SECONDS]\n");
        return 2;
    }
    const std::string exe = fs::absolute(argv[1]).string();
    const double idle_seconds = argc > 2 ? std::atof(argv[2]) : 20.0;
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    DevServiceProcess service({"--pace-ms", "2"});
    ::setenv("ZARVIK_SERVICE_URL", service.url("").c_str(), 1);
    fs::path work = fs::temp_directory_path() / ("zarvik-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    std::ofstream(work / "config.json") << R"({"api_key": "zarvik-dev-key"})";

    auto start = std::chrono::steady_clock::now();
    Program program(exe, work, work / "stderr.log");
    bool shown = wait_for_drawn_bar(d, 20s) != 0;
    auto first_frame = std::chrono::steady_clock::now() - start;
    if (!shown) {
        std::fprintf(stderr, "the bar never showed:\n%s\n", read_file(work / "stderr.log").c_str());
        return 1;
    }
    std::printf("start to first drawn bar: %.0f ms\n",
                std::chrono::duration<double, std::milli>(first_frame).count());

    // Let the fade and the first size settle, then measure idle use.
    std::this_thread::sleep_for(1s);
    std::printf("idle CPU with the bar shown: %.2f %% of one core over %.0f s\n",
                process_cpu_percent(program.pid(), idle_seconds), idle_seconds);

    int width = DisplayWidth(d, DefaultScreen(d));
    int height = DisplayHeight(d, DefaultScreen(d));
    long before = process_status_kb(program.pid(), "VmHWM");
    send_control_key(d, XK_q);
    bool answered = wait_until([&] {
        auto requests = service.requests();
        return count_path(requests, "/v1/image-stream") == 1 && count_path(requests, "/v1/app/key-check") >= 2;
    }, 60s);
    long peak = process_status_kb(program.pid(), "VmHWM");
    if (!answered) {
        std::fprintf(stderr, "the question was not answered\n");
        return 1;
    }
    std::printf("peak resident memory: %.1f MB before, %.1f MB over one screenshot question on %dx%d\n",
                before / 1024.0, peak / 1024.0, width, height);
    send_control_key(d, XK_p);
    int status = program.wait_exit(10s);
    XCloseDisplay(d);
    fs::remove_all(work);
    return status == 0 ? 0 : 1;
}
