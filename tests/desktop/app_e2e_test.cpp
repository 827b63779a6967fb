// The real program against the development service on the private desktop:
// start with a stored key, show the bar, ask about the screen, quit.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "integration/devservice_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return ready();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Top-level client windows whose title is `title`, from the window manager's list.
std::vector<Window> windows_titled(Display* d, const std::string& title) {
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
size_t distinct_colours(Display* d, Window w) {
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

void send_control_key(Display* d, KeySym key) {
    KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    KeyCode code = XKeysymToKeycode(d, key);
    XTestFakeKeyEvent(d, control, True, 0);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    XTestFakeKeyEvent(d, control, False, 0);
    XFlush(d);
}

size_t count_path(const nlohmann::json& requests, const std::string& path) {
    size_t n = 0;
    for (const auto& r : requests) n += r.value("path", "") == path;
    return n;
}

class Program {
public:
    Program(const fs::path& workdir, const fs::path& log) {
        std::string exe = ZARVIK_BINARY_DIR "/zarvik";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string cwd = workdir.string();
        // posix_spawn has no chdir before glibc 2.29's addchdir_np; it is there on this system.
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        char* argv[] = {exe.data(), nullptr};
        int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ);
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

TEST(ProgramEndToEnd, StoredKeyBarScreenshotQuestionAndQuit) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session.sh";
    // The program talks to the development service at its default address.
    zarvik::testing::DevServiceProcess service({"--port", "3005", "--pace-ms", "2"});
    ASSERT_EQ(service.port(), 3005);

    fs::path work = fs::path(std::getenv("ZARVIK_SESSION_DIR") ? std::getenv("ZARVIK_SESSION_DIR") : "/tmp") /
                    "e2e-work";
    fs::create_directories(work);
    {
        std::ofstream(work / "config.json") << R"({"api_key": "zarvik-dev-key"})";
    }
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);

    Program program(work, work / "stderr.log");
    ASSERT_TRUE(program.started());

    // The stored key is checked, and the bar shows something once faded in.
    ASSERT_TRUE(wait_until([&] { return count_path(service.requests(), "/v1/app/key-check") >= 1; }, 10s));
    Window bar = 0;
    ASSERT_TRUE(wait_until([&] {
        auto found = windows_titled(d, "Zarvik");
        if (found.empty()) return false;
        bar = found.front();
        return distinct_colours(d, bar) > 8;
    }, 10s)) << read_file(work / "stderr.log");

    // The key moved out of the file into the keyring.
    std::string written = read_file(work / "config.json");
    EXPECT_NE(written.find("\"api_key\": \"\""), std::string::npos) << written;

    // Control+Q: the screen goes up as a PNG and the answer streams back.
    send_control_key(d, XK_q);
    nlohmann::json requests;
    ASSERT_TRUE(wait_until([&] {
        requests = service.requests();
        return count_path(requests, "/v1/image-stream") == 1 && count_path(requests, "/v1/app/key-check") >= 2;
    }, 20s)) << requests.dump(1).substr(0, 2000);
    const nlohmann::json* upload = nullptr;
    for (const auto& r : requests)
        if (r["path"] == "/v1/image-stream") upload = &r;
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(zarvik::testing::recorded_header(*upload, "Authorization"), "Bearer zarvik-dev-key");
    EXPECT_GT((*upload)["body_size"].get<size_t>(), 1000u);
    // The service's strict form parser took it: the screenshot, then the model.
    const auto& form = (*upload)["form"];
    ASSERT_TRUE(form.value("ok", false)) << form.dump();
    EXPECT_EQ(form["parts"][0]["filename"], "screenshot.png");
    EXPECT_EQ(form["parts"][0]["content_type"], "image/png");
    EXPECT_EQ(form["parts"][1]["name"], "model");
    EXPECT_EQ(form["parts"][1]["text"], "gpt-5.4-mini");
    // The silent refresh comes after the question, with the same key in its body.
    const nlohmann::json& last = requests.back();
    EXPECT_EQ(last["path"], "/v1/app/key-check");
    EXPECT_NE(last.value("body", "").find("zarvik-dev-key"), std::string::npos);

    // A response window opened under the bar.
    EXPECT_TRUE(wait_until([&] { return !windows_titled(d, "Zarv Response").empty(); }, 5s));

    // Control+P quits cleanly.
    send_control_key(d, XK_p);
    EXPECT_EQ(program.wait_exit(10s), 0) << read_file(work / "stderr.log");
    XCloseDisplay(d);
}

}  // namespace
