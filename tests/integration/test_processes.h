#pragma once
// Helpers of the tests that start other programs: waiting for a condition,
// a shell command's output, and a child process stopped at the end of the
// test.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zarvik::testing {

// Polls `ready` until it holds or `limit` has passed; its last answer.
inline bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ready();
}

// What a shell command line prints on standard output.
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

// Starts `args` (the program found on PATH) with the test's environment;
// its standard error, and its standard output too unless `errors_only`,
// are added to `log`. The process id, or -1 when it could not start.
inline pid_t spawn_logged(std::vector<std::string> args, const std::filesystem::path& log, bool errors_only = false) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (!errors_only) posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A child process stopped with SIGTERM and waited for at the end of the
// test; its output is added to `log`.
struct Child {
    pid_t pid = -1;
    explicit Child(std::vector<std::string> args, const std::filesystem::path& log)
        : pid(spawn_logged(std::move(args), log)) {}
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    bool started() const { return pid > 0; }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
};

}  // namespace zarvik::testing
