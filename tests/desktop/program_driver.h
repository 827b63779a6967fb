#pragma once
// Drives the real program on an X display: starts it, finds its windows,
// looks at their pixels and types its hotkeys. Used by the end-to-end test
// and the program benchmark.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "integration/test_processes.h"

extern char** environ;

namespace zarvik::testing {


inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// While one lives, X errors on `d` are ignored: a window the test found
// may be gone by the time it asks about it (the program's windows come and
// go), and Xlib's default handler would end the test process.
class IgnoreGoneWindows {
public:
    explicit IgnoreGoneWindows(Display* d) : d_(d) {
        XSync(d_, False);
        before_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~IgnoreGoneWindows() {
        XSync(d_, False);
        XSetErrorHandler(before_);
    }
    IgnoreGoneWindows(const IgnoreGoneWindows&) = delete;
    IgnoreGoneWindows& operator=(const IgnoreGoneWindows&) = delete;

private:
    Display* d_;
    XErrorHandler before_;
};

// Top-level client windows whose title is `title`, from the window manager's list.
inline std::vector<Window> windows_titled(Display* d, const std::string& title) {
    IgnoreGoneWindows gone(d);
    std::vector<Window> out;
    Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 1024, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) != Success || !data)
        return out;
    auto* ids = reinterpret_cast<Window*>(data);
    for (unsigned long i = 0; i < count; ++i) {
        char* name = nullptr;
        if (XFetchName(d, ids[i], &name) && name) {
            if (title == name) out.push_back(ids[i]);
            XFree(name);
        }
    }
    XFree(data);
    return out;
}

// How many distinct colours the screen shows inside the window's rectangle.
inline size_t distinct_colours(Display* d, Window w) {
    IgnoreGoneWindows gone(d);
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) return 0;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(attrs.width), unsigned(attrs.height),
                              AllPlanes, ZPixmap);
    if (!image) return 0;
    std::set<unsigned long> colours;
    for (int yy = 0; yy < attrs.height; ++yy)
        for (int xx = 0; xx < attrs.width; ++xx) colours.insert(XGetPixel(image, xx, yy));
    XDestroyImage(image);
    return colours.size();
}

inline void send_control_key(Display* d, KeySym key) {
    KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    KeyCode code = XKeysymToKeycode(d, key);
    XTestFakeKeyEvent(d, control, True, 0);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    XTestFakeKeyEvent(d, control, False, 0);
    XFlush(d);
}

// A window's rectangle on the root window.
struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
};

inline Placement placement(Display* d, Window w) {
    IgnoreGoneWindows gone(d);
    XWindowAttributes attrs{};
    XGetWindowAttributes(d, w, &attrs);
    Placement p{0, 0, attrs.width, attrs.height};
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &p.x, &p.y, &child);
    return p;
}

// Whether a window titled `title` is mapped and viewable.
inline bool viewable(Display* d, const std::string& title) {
    for (Window w : windows_titled(d, title)) {
        IgnoreGoneWindows gone(d);
        XWindowAttributes attrs{};
        if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable) return true;
    }
    return false;
}

// The bar once it is drawn (more than a handful of colours), or 0.
inline Window wait_for_drawn_bar(Display* d, std::chrono::milliseconds limit) {
    Window bar = 0;
    wait_until([&] {
        auto found = windows_titled(d, "Zarvik");
        if (found.empty()) return false;
        bar = found.front();
        return distinct_colours(d, bar) > 8;
    }, limit);
    return bar && distinct_colours(d, bar) > 8 ? bar : 0;
}

// A key held down or let go, as the keyboard would.
inline void press_key(Display* d, KeySym sym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, 0);
    XFlush(d);
}

// An empty working folder for the program, inside the desktop session's
// folder when there is one.
inline std::filesystem::path fresh_work_folder(const std::string& name) {
    const char* session = std::getenv("ZARVIK_SESSION_DIR");
    std::filesystem::path work = std::filesystem::path(session ? session : "/tmp") / name;
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    return work;
}

// utime + stime of a process, in seconds.
inline double process_cpu_seconds(pid_t pid) {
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

// Percent of one core the process uses over `seconds` from now.
inline double process_cpu_percent(pid_t pid, double seconds) {
    double cpu0 = process_cpu_seconds(pid);
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double cpu1 = process_cpu_seconds(pid);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return 100.0 * (cpu1 - cpu0) / wall;
}

// A kB figure of /proc/PID/status ("VmRSS", "VmHWM", ...), or -1.
inline long process_status_kb(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
}

inline size_t count_path(const nlohmann::json& requests, const std::string& path) {
    size_t n = 0;
    for (const auto& r : requests) n += r.value("path", "") == path;
    return n;
}

class Program {
public:
    // Starts `exe` in `workdir`, its standard error into `log`.
    Program(std::string exe, const std::filesystem::path& workdir, const std::filesystem::path& log,
            std::vector<std::string> args = {}) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string cwd = workdir.string();
        // posix_spawn has no chdir before glibc 2.29's addchdir_np; it is there on this system.
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::vector<char*> argv{exe.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
    }
    ~Program() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The exit status once it ended within `limit`, or -1.
    int wait_exit(std::chrono::milliseconds limit) {
        int status = 0;
        bool done = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!done) return -1;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

}  // namespace zarvik::testing
