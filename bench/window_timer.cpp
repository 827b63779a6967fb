// Starts a program and prints the milliseconds from just before its start
// to the moment a window with the given title is viewable (mapped, with
// every ancestor mapped), then ends it (SIGTERM, SIGKILL a second later).
// A second number is the start on CLOCK_MONOTONIC, in milliseconds, to
// line the program's own trace up with.
//
//   window_timer TITLE TIMEOUT_SECONDS PROGRAM [ARGS...]
//
// Prints "-1" and fails when no such window showed in time. Run it on an
// X display with a window manager (the client is then a child of a frame).
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

bool titled(Display* d, Window w, const char* title) {
    char* name = nullptr;
    bool same = false;
    if (XFetchName(d, w, &name) && name) {
        same = std::strcmp(name, title) == 0;
        XFree(name);
    }
    return same;
}

// The top-level windows and their children (a window manager's frames
// hold the clients one level down).
bool viewable_window(Display* d, Window root, const char* title) {
    Window r = 0, parent = 0, *top = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, root, &r, &parent, &top, &n)) return false;
    bool found = false;
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, top[i], &a) || a.map_state != IsViewable) continue;
        if (titled(d, top[i], title)) {
            found = true;
            break;
        }
        Window* kids = nullptr;
        unsigned k = 0;
        if (XQueryTree(d, top[i], &r, &parent, &kids, &k)) {
            for (unsigned j = 0; j < k && !found; ++j) {
                XWindowAttributes ka{};
                found = XGetWindowAttributes(d, kids[j], &ka) && ka.map_state == IsViewable && titled(d, kids[j], title);
            }
            if (kids) XFree(kids);
        }
    }
    if (top) XFree(top);
    return found;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }  // windows come and go while we look

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: window_timer TITLE TIMEOUT_SECONDS PROGRAM [ARGS...]\n");
        return 2;
    }
    const char* title = argv[1];
    const double limit = std::atof(argv[2]);
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "window_timer: no X display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    const Window root = DefaultRootWindow(d);
    // Maps show up as events: on the root for top-level windows, on the
    // frames (watched as they appear) for the clients inside them.
    XSelectInput(d, root, SubstructureNotifyMask);
    {
        Window r = 0, parent = 0, *top = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, root, &r, &parent, &top, &n)) {
            for (unsigned i = 0; i < n; ++i) XSelectInput(d, top[i], SubstructureNotifyMask);
            if (top) XFree(top);
        }
    }
    XSync(d, False);

    using clock = std::chrono::steady_clock;
    timespec mono{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    const auto start = clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[3], nullptr, nullptr, argv + 3, environ) != 0) {
        std::fprintf(stderr, "window_timer: cannot start %s\n", argv[3]);
        return 2;
    }
    double ms = -1;
    auto last_look = start;
    for (;;) {
        const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
        if (elapsed > limit) break;
        bool mapped = false;
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == CreateNotify && ev.xcreatewindow.parent == root)
                XSelectInput(d, ev.xcreatewindow.window, SubstructureNotifyMask);
            mapped = mapped || ev.type == MapNotify || ev.type == ReparentNotify;
        }
        // The tree is looked at after a map, and every 20 ms in case a
        // map was missed; looking all the time would slow the server
        // that the program under test is talking to.
        const bool due = std::chrono::duration<double>(clock::now() - last_look).count() > 0.02;
        if ((mapped || due) && (last_look = clock::now(), viewable_window(d, root, title))) {
            ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
            break;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 5);
    }
    std::printf("%.1f %.3f\n", ms, double(mono.tv_sec) * 1e3 + double(mono.tv_nsec) / 1e6);
    std::fflush(stdout);
    if (pid > 0) {
        kill(pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            usleep(10000);
        }
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    XCloseDisplay(d);
    return ms < 0 ? 1 : 0;
}
