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

namespace {

// utime + stime of a process, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    auto close = content.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(content.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);
        if (i == 15) break;
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

long status_kb(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
}

}  // namespace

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
    DevServiceProcess service({"--port", "3005", "--pace-ms", "2"});
    fs::path work = fs::temp_directory_path() / ("zarvik-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    std::ofstream(work / "config.json") << R"({"api_key": "zarvik-dev-key"})";

    auto start = std::chrono::steady_clock::now();
    Program program(exe, work, work / "stderr.log");
    bool shown = wait_until([&] {
        auto found = windows_titled(d, "Zarvik");
        return !found.empty() && distinct_colours(d, found.front()) > 8;
    }, 20s);
    auto first_frame = std::chrono::steady_clock::now() - start;
    if (!shown) {
        std::fprintf(stderr, "the bar never showed:\n%s\n", read_file(work / "stderr.log").c_str());
        return 1;
    }
    std::printf("start to first drawn bar: %.0f ms\n",
                std::chrono::duration<double, std::milli>(first_frame).count());

    // Let the fade and the first size settle, then measure idle use.
    std::this_thread::sleep_for(1s);
    double cpu0 = cpu_seconds(program.pid());
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
    double cpu1 = cpu_seconds(program.pid());
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("idle CPU with the bar shown: %.2f %% of one core over %.0f s\n",
                100.0 * (cpu1 - cpu0) / wall, wall);

    int width = DisplayWidth(d, DefaultScreen(d));
    int height = DisplayHeight(d, DefaultScreen(d));
    long before = status_kb(program.pid(), "VmHWM");
    send_control_key(d, XK_q);
    bool answered = wait_until([&] {
        auto requests = service.requests();
        return count_path(requests, "/v1/image-stream") == 1 && count_path(requests, "/v1/app/key-check") >= 2;
    }, 60s);
    long peak = status_kb(program.pid(), "VmHWM");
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
