#pragma once
// Helpers of the tests that run on the Wayland test session: a microphone
// (PulseAudio with a null sink whose monitor is the default source), beside
// the process helpers of integration/test_processes.h.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/program_driver.h"
#include "integration/test_processes.h"

namespace zarvik::testing {

// A microphone for the program: PulseAudio on the session's runtime folder
// with a null sink whose monitor is the default source, kept rendering in
// small blocks by a playback stream. Logs go to `dir`; PULSE_SERVER is set
// for this process and the programs it starts. ready() says whether the
// server answered.
struct NullMicrophone {
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "/tmp";
    const std::filesystem::path dir;
    Child pulse;
    bool up = false;
    std::optional<Child> feed;

    explicit NullMicrophone(const std::filesystem::path& log_dir)
        : dir(log_dir),
          pulse({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n",
                 "--load=module-native-protocol-unix socket=" + runtime + "/pulse/native auth-anonymous=1",
                 "--load=module-null-sink sink_name=zarvik_null", "--load=module-always-sink"},
                log_dir / "pulse.log") {
        ::setenv("PULSE_SERVER", ("unix:" + runtime + "/pulse/native").c_str(), 1);
        up = wait_until([] { return shell("pactl info >/dev/null 2>&1 && echo up") == "up\n"; },
                        std::chrono::seconds(10));
        if (!up) return;
        shell("pactl set-default-sink zarvik_null; pactl set-default-source zarvik_null.monitor");
        feed.emplace(std::vector<std::string>{"pacat", "--playback", "--latency-msec=10", "/dev/zero"},
                     log_dir / "pacat.log");
    }
    bool ready() const { return up; }
    std::string log() const { return read_file(dir / "pulse.log"); }
};

}  // namespace zarvik::testing
