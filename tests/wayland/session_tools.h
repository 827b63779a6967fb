#pragma once
// Helpers of the tests that run on the Wayland test session: a shell
// command's output, a child process stopped at the end of the test, and a
// microphone (PulseAudio with a null sink whose monitor is the default
// source).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/program_driver.h"

extern char** environ;

namespace zarvik::testing {

inline std::string shell(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// A child process stopped by PID at the end of the test; its output goes
// to `log`.
struct Child {
    pid_t pid = -1;
    explicit Child(std::vector<std::string> args, const std::filesystem::path& log) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
};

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
