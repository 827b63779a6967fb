#pragma once
// X errors in a program whose threads use several X connections.
//
// Xlib has one error handler for the whole process, and the window library
// swaps it for its own around some of its calls on the GUI thread (putting
// the previous one back afterwards). Code that needs to know whether its own
// requests failed therefore never swaps the handler itself: it opens an
// XErrorTrap on its connection and asks it after XSync.
//
// A trap claims the errors of its connection whose request serials fall in
// its range, in a mutex-protected list shared by every thread. Two paths
// lead there:
//  - a hook on the connection itself (an Xlib extension error hook), which
//    Xlib consults for errors it reads while waiting for a reply, XSync
//    included, before any process-wide handler; so a trap works whichever
//    handler is installed at that moment;
//  - the process-wide handler installed once by install_x_error_handler(),
//    for errors read elsewhere (e.g. while another thread reads events);
//    errors no trap claims go on to the handler it replaced.
// A connection whose errors must reach a trap should therefore be read
// (XPending, XNextEvent) only while no trap on it is open, or by the
// trap's own thread.

typedef struct _XDisplay Display;

namespace zarvik::platform {

// Once, at start, before any thread uses Xlib: XInitThreads() and the
// process-wide handler. Later calls do nothing; safe from any thread.
void install_x_error_handler();

// Claims the errors of requests `display` sends from construction until
// sync() or destruction. Any thread; several traps may be open at once.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits for the server to handle every trapped request, closes the
    // range, and returns the first error code they caused (0 when none).
    int sync();

    struct Range;

private:
    Display* display_;
    Range* range_;
    bool synced_ = false;
    int error_ = 0;
};

}  // namespace zarvik::platform
