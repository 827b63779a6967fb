#include "platform/x11_errors.h"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#undef min
#undef max
#undef Status

#include <algorithm>
#include <climits>
#include <mutex>
#include <vector>

namespace zarvik::platform {

struct XErrorTrap::Range {
    Display* display;
    unsigned long first;
    unsigned long last;
    int error;
};

namespace {

// Never destroyed: an X call of a thread still running at exit may reach it.
struct Registry {
    std::mutex mutex;
    std::vector<XErrorTrap::Range*> ranges;  // open traps
    std::vector<Display*> hooked;            // connections carrying our hook
};
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

std::once_flag g_install_once;
XErrorHandler g_previous = nullptr;  // written once, before any thread uses Xlib

// Records the error in the trap whose range holds it; false when none does.
bool claim(Display* display, unsigned long serial, int code) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (XErrorTrap::Range* range : r.ranges)
        if (range->display == display && serial >= range->first && serial <= range->last) {
            if (range->error == 0) range->error = code;
            return true;
        }
    return false;
}

int process_handler(Display* display, XErrorEvent* error) {
    if (claim(display, error->serial, error->error_code)) return 0;
    return g_previous ? g_previous(display, error) : 0;
}

// Xlib has already set last_request_read to this error's full serial.
int connection_hook(Display* display, xError* error, XExtCodes*, int* result) {
    if (!claim(display, display->last_request_read, error->errorCode)) return 0;
    *result = 0;
    return 1;  // handled here: no process-wide handler sees it
}

int forget_connection(Display* display, XExtCodes*) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase(r.hooked, display);
    return 0;
}

void ensure_hook(Display* display) {
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (std::ranges::find(r.hooked, display) != r.hooked.end()) return;
    }
    // Two threads racing here add two hooks; both claim from the same list.
    XExtCodes* codes = XAddExtension(display);
    if (!codes) return;  // out of memory: the process-wide handler still claims
    XESetError(display, codes->extension, connection_hook);
    XESetCloseDisplay(display, codes->extension, forget_connection);
    std::lock_guard lock(r.mutex);
    r.hooked.push_back(display);
}

}  // namespace

void install_x_error_handler() {
    std::call_once(g_install_once, [] {
        XInitThreads();
        g_previous = XSetErrorHandler(process_handler);
    });
}

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
    install_x_error_handler();
    ensure_hook(display);
    XLockDisplay(display);
    range_ = new Range{display, NextRequest(display), ULONG_MAX, 0};
    XUnlockDisplay(display);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.ranges.push_back(range_);
}

XErrorTrap::~XErrorTrap() {
    if (!synced_) sync();
    delete range_;
}

int XErrorTrap::sync() {
    if (synced_) return error_;
    Registry& r = registry();
    XLockDisplay(display_);
    const unsigned long last = NextRequest(display_) - 1;
    XUnlockDisplay(display_);
    {
        std::lock_guard lock(r.mutex);
        range_->last = last;
    }
    XSync(display_, False);
    std::lock_guard lock(r.mutex);
    std::erase(r.ranges, range_);
    synced_ = true;
    error_ = range_->error;
    return error_;
}

}  // namespace zarvik::platform
