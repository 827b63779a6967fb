// The command line of both programs, run as processes without a display:
// --help and --version succeed on standard output, a usage error is one line
// on standard error with status 2.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/version.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `program args...` with no display in the environment, `env`
// (NAME=VALUE) added, in the empty folder `cwd`.
Outcome run(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& extra_env, const fs::path& cwd) {
    fs::path dir = fs::temp_directory_path() / ("zarvik-cli-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<std::string> all = {std::string(ZARVIK_BINARY_DIR) + "/" + program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v = *e;
        if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=")) continue;
        bool replaced = false;
        for (const auto& extra : extra_env)
            if (v.starts_with(extra.substr(0, extra.find('=') + 1))) replaced = true;
        if (!replaced) env.push_back(*e);
    }
    std::vector<std::string> extra_copy = extra_env;
    for (auto& extra : extra_copy) env.push_back(extra.data());
    env.push_back(nullptr);

    const std::string out = (dir / "out").string(), err = (dir / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome result;
    if (rc != 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = slurp(out);
    result.err = slurp(err);
    fs::remove_all(dir);
    return result;
}

size_t lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out_has;  // every piece appears on standard output
    const char* err_starts;            // nullptr: standard error stays empty
    std::vector<std::string> env = {};
    const char* err_has = "";
};

// The working folder of every run; stays empty, since none of these runs
// starts the program.
const fs::path& work_folder() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("zarvik-cli-cwd-" + std::to_string(getpid()));
        fs::create_directories(d);
        return fs::canonical(d);
    }();
    return dir;
}

TEST(CommandLine, HelpVersionAndUsageErrors) {
    // A keys file that is a pipe nobody writes to must not block the start.
    const fs::path fifo = fs::temp_directory_path() / ("zarvik-cli-fifo-" + std::to_string(getpid()));
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<Case> cases = {
        {"zarvik-devservice", {"--help"}, 0,
         {"Usage: zarvik-devservice", "--host", "--port", "--key", "--keys-file", "--default-key",
          "--no-default-key", "--pace-ms", "--version"}, nullptr},
        {"zarvik-devservice", {"-h"}, 0, {"Usage: zarvik-devservice"}, nullptr},
        {"zarvik-devservice", {"--version"}, 0, {zarvik::support::version_line("zarvik-devservice") + "\n"},
         nullptr},
        {"zarvik-devservice", {"--bogus"}, 2, {}, "zarvik-devservice: "},
        {"zarvik-devservice", {"stray"}, 2, {}, "zarvik-devservice: "},
        {"zarvik-devservice", {"--port", "70000"}, 2, {}, "zarvik-devservice: "},
        {"zarvik-devservice", {"--port"}, 2, {}, "zarvik-devservice: "},
        {"zarvik-devservice", {"--keys-file", "/nonexistent/keys"}, 2, {}, "zarvik-devservice: "},
        {"zarvik-devservice", {"--keys-file", "/dev/zero"}, 2, {}, "zarvik-devservice: ", {}, "is not a regular file"},
        {"zarvik-devservice", {"--keys-file", fifo.string()}, 2, {}, "zarvik-devservice: ", {}, "is not a regular file"},
        {"zarvik-devservice", {"--no-default-key"}, 2, {}, "zarvik-devservice: "},

        {"zarvik", {"--help"}, 0,
         {"Usage: zarvik", "--service URL", "--config FILE", "--doctor", "--version", "ZARVIK_SERVICE_URL",
          "XDG_CONFIG_HOME", "HOME", "TMPDIR",
          // run from its build tree: the working folder
          "settings  " + (work_folder() / "config.json").string() + " (the working folder)\n",
          "service   http://127.0.0.1:3005 (the development service)\n"},
         nullptr},
        {"zarvik", {"--config", "/elsewhere/z.json", "--help"}, 0,
         {"settings  /elsewhere/z.json (given by --config)\n"}, nullptr},
        {"zarvik", {"--config=rel.json", "--help"}, 0,
         {"settings  " + (work_folder() / "rel.json").string() + " (given by --config)\n"}, nullptr},
        {"zarvik", {"--help"}, 0, {"service   http://127.0.0.1:4000\n"}, nullptr,
         {"ZARVIK_SERVICE_URL=http://127.0.0.1:4000"}},
        {"zarvik", {"--service", "https://opt.test", "--help"}, 0, {"service   https://opt.test\n"}, nullptr,
         {"ZARVIK_SERVICE_URL=http://127.0.0.1:4000"}},
        {"zarvik", {"--version"}, 0, {zarvik::support::version_line("zarvik") + "\n"}, nullptr},
        {"zarvik", {"--bogus"}, 2, {}, "zarvik: "},
        {"zarvik", {"stray"}, 2, {}, "zarvik: "},
        {"zarvik", {"--service"}, 2, {}, "zarvik: "},
        {"zarvik", {"--config", ""}, 2, {}, "zarvik: "},
        {"zarvik", {"--service", "ftp://svc.test"}, 2, {}, "zarvik: --service: ", {}, "http:// or https://"},
        {"zarvik", {}, 2, {}, "zarvik: ZARVIK_SERVICE_URL: ", {"ZARVIK_SERVICE_URL=svc.test"},
         "http:// or https://"},
        {"zarvik", {"--service", "http://svc.test/x?y"}, 2, {}, "zarvik: --service: ", {}, "query or fragment"},
        {"zarvik", {"--service", "http://user:password@svc.test/#f"}, 2, {}, "zarvik: --service: ", {},
         "\"http://svc.test/#f\""},
        {"zarvik", {"--service", "https://user:password@opt.test", "--help"}, 0, {"service   https://opt.test\n"},
         nullptr},
        {"zarvik", {"--service", "file:///etc/passwd"}, 2, {}, "zarvik: --service: ",
         {"ZARVIK_SERVICE_URL=http://127.0.0.1:4000"}},
    };
    for (const Case& c : cases) {
        std::string what = std::string(c.program);
        for (const auto& a : c.args) what += " " + a;
        SCOPED_TRACE(what);
        Outcome r = run(c.program, c.args, c.env, work_folder());
        EXPECT_EQ(r.status, c.status);
        for (const auto& piece : c.out_has) EXPECT_NE(r.out.find(piece), std::string::npos) << r.out;
        if (c.err_starts) {
            EXPECT_TRUE(r.err.starts_with(c.err_starts)) << r.err;
            EXPECT_EQ(lines(r.err), 1u) << r.err;
            EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_TRUE(fs::is_empty(work_folder())) << "a run left files behind";
    }
    fs::remove_all(work_folder());
    fs::remove(fifo);
}

TEST(CommandLine, VersionNamesTheProjectVersion) {
    EXPECT_EQ(zarvik::support::project_version(), ZARVIK_PROJECT_VERSION);
    // Built from a checkout, the git description is there too.
    if (fs::exists(fs::path(ZARVIK_SOURCE_DIR) / ".git")) {
        EXPECT_NE(zarvik::support::version_line("zarvik").find(" (git "), std::string::npos);
    }
}

}  // namespace
