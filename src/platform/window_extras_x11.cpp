/*
 * Reads and changes window properties through plain Xlib calls on the connection in the handle,
 * keeping no state between calls. Before a window is mapped, its state is written straight into
 * its properties, which the window manager reads on mapping. Afterwards the window manager owns
 * that state, so changes go to it as client messages through the root window. Functions that only
 * send requests end with a flush, since Xlib would otherwise hold them in its buffer; the queries
 * wait for the server's reply.
 */
#include "platform/window_extras.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>

namespace zarvik::platform {

namespace {
// These numbers are fixed by the EWMH protocol and travel in the client messages below, so they
// must not be renumbered.
constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;
constexpr long kMoveResizeMove = 8;
constexpr long kSourceApplication = 1;

// False makes the server create the atom if no client has named it yet.
Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Returns the property's atoms in their stored order, or an empty list when it is missing or of
// another type. The length of 1024 counts 32-bit units, so at most 1024 atoms are read.
std::vector<Atom> read_atoms(Display* d, Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    if (XGetWindowProperty(d, w, property, 0, 1024, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (type == XA_ATOM && format == 32) {
            // Xlib hands out format 32 items as longs, 8 bytes each on 64-bit Linux, so the data
            // is read as Atom and not as uint32_t.
            auto* values = reinterpret_cast<Atom*>(data);
            atoms.assign(values, values + count);
        }
        // Outside the type check, because a buffer may come back even when its contents are of no
        // use.
        XFree(data);
    }
    return atoms;
}

// The event is delivered to the root window, while xclient.window names the window it concerns.
// The meaning of l0 to l4 depends on the message type.
void send_to_root(Display* d, Window w, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    // The window manager is the client that selects substructure redirection on the root, so this
    // mask is what makes the message reach it.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureNotifyMask | SubstructureRedirectMask,
               &event);
    XFlush(d);
}

Display* display_of(WindowHandle w) { return static_cast<Display*>(w.connection); }

const char* flag_atom(WmFlag flag) {
    switch (flag) {
        case WmFlag::AlwaysOnTop: return "_NET_WM_STATE_ABOVE";
        case WmFlag::SkipTaskbar: return "_NET_WM_STATE_SKIP_TASKBAR";
        case WmFlag::SkipPager: return "_NET_WM_STATE_SKIP_PAGER";
    }
    return "";
}
}  // namespace

void set_state_before_map(WindowHandle handle, WmState state) {
    Display* d = display_of(handle);
    const Window w = handle.id;
    const Atom net_state = atom(d, "_NET_WM_STATE");
    const Atom above = atom(d, "_NET_WM_STATE_ABOVE");
    const Atom skip_taskbar = atom(d, "_NET_WM_STATE_SKIP_TASKBAR");
    const Atom skip_pager = atom(d, "_NET_WM_STATE_SKIP_PAGER");
    std::vector<Atom> atoms = read_atoms(d, w, net_state);
    // All three states are removed before the wanted ones are added, which avoids duplicates and
    // lets false clear a state. With ABOVE and MODAL present and only skip_taskbar set, the result
    // is MODAL, SKIP_TASKBAR, SKIP_PAGER.
    std::erase_if(atoms, [&](Atom a) { return a == above || a == skip_taskbar || a == skip_pager; });
    if (state.above) atoms.push_back(above);
    if (state.skip_taskbar) {
        atoms.push_back(skip_taskbar);
        atoms.push_back(skip_pager);
    }
    // Written even when the list is empty, since that is how the last state gets cleared.
    XChangeProperty(d, w, net_state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    XFlush(d);
}

// Changes exactly one state: unlike set_state_before_map, SkipTaskbar does not bring SkipPager
// with it, so a caller wanting both calls twice.
void change_state(WindowHandle handle, WmFlag flag, bool on) {
    Display* d = display_of(handle);
    const Window w = handle.id;
    // The 0 after the state's atom says that no second state changes in the same message.
    send_to_root(d, w, atom(d, "_NET_WM_STATE"), on ? kNetWmStateAdd : kNetWmStateRemove,
                 static_cast<long>(atom(d, flag_atom(flag))), 0, kSourceApplication, 0);
}

void start_move(WindowHandle handle) {
    Display* d = display_of(handle);
    const Window w = handle.id;
    Window root_return = 0, child_return = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    XQueryPointer(d, w, &root_return, &child_return, &root_x, &root_y, &win_x, &win_y, &mask);
    // The window manager needs the pointer: give up the implicit grab of the press.
    XUngrabPointer(d, CurrentTime);
    // Sent on the same connection after the ungrab, so the server handles the ungrab first and the
    // pointer is free when the window manager tries to grab it.
    send_to_root(d, w, atom(d, "_NET_WM_MOVERESIZE"), root_x, root_y, kMoveResizeMove, Button1,
                 kSourceApplication);
}

PointerState pointer_state(WindowHandle handle) {
    Display* d = display_of(handle);
    Window root_return = 0, child_return = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    PointerState state;
    // The query returns false when the pointer is on another screen than the window; the result
    // then stays at 0,0 with the button up.
    if (XQueryPointer(d, handle.id, &root_return, &child_return, &root_x, &root_y, &win_x, &win_y,
                      &mask)) {
        state.x = root_x;
        state.y = root_y;
        state.left_down = (mask & Button1Mask) != 0;
    }
    return state;
}

void refuse_focus(WindowHandle handle) {
    Display* d = display_of(handle);
    const Window w = handle.id;
    XWMHints* hints = XGetWMHints(d, w);
    // Used when the window has no hints yet. Existing hints are edited instead, so that other
    // fields such as the icon or window group survive; only those came from Xlib and need XFree.
    XWMHints fresh{};
    XWMHints* h = hints ? hints : &fresh;
    h->flags |= InputHint;
    h->input = False;
    XSetWMHints(d, w, h);
    if (hints) XFree(hints);
    // A user time of 0 asks the window manager not to focus the window when
    // it is mapped (openbox would otherwise hand new windows the focus).
    const long zero = 0;
    // Format 32 data is passed to Xlib as longs, which is why the zero is a long and not a 32-bit
    // integer.
    XChangeProperty(d, w, atom(d, "_NET_WM_USER_TIME"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&zero), 1);
    XFlush(d);
}

void set_click_through(WindowHandle handle, bool on) {
    Display* d = display_of(handle);
    const Window w = handle.id;
    if (on) {
        // Zero rectangles set a region that contains nothing, whereas the None mask in the other
        // branch removes the region altogether.
        XShapeCombineRectangles(d, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    } else {
        XShapeCombineMask(d, w, ShapeInput, 0, 0, None, ShapeSet);
    }
    XFlush(d);
}

void set_unmanaged(WindowHandle handle, UnmanagedRole role) {
    Display* d = display_of(handle);
    const Window w = handle.id;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    // The server looks at this attribute when the window is mapped, so it has to be set before
    // that. The mask limits the change to this one field of the zeroed struct.
    XChangeWindowAttributes(d, w, CWOverrideRedirect, &attributes);
    // A utility bar and a notification panel: neither is focused when it
    // is mapped, nor the bar when it is clicked.
    Atom type = atom(d, role == UnmanagedRole::Bar ? "_NET_WM_WINDOW_TYPE_UTILITY"
                                                   : "_NET_WM_WINDOW_TYPE_NOTIFICATION");
    XChangeProperty(d, w, atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
    XFlush(d);
}

unsigned long parent_of(WindowHandle handle) {
    Display* d = display_of(handle);
    const Window w = handle.id;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Returns 0 if the query fails, and also for the root window, which has no parent. The child
    // list is not needed but is allocated by Xlib and must be freed.
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    return parent;
}

bool viewable(WindowHandle handle) {
    Display* d = display_of(handle);
    const Window w = handle.id;
    XWindowAttributes a{};
    // A mapped window under an unmapped ancestor reports IsUnviewable, so it counts as false, as
    // does a failed query.
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

bool input_region_empty(WindowHandle handle) {
    Display* d = display_of(handle);
    const Window w = handle.id;
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(d, w, ShapeInput, &count, &ordering);
    if (rects) XFree(rects);
    // A window whose input region was never set reports its default rectangle, so the count tells
    // it from one emptied by set_click_through.
    return count == 0;
}

std::vector<std::string> read_wm_state(WindowHandle handle) {
    Display* d = display_of(handle);
    const Window w = handle.id;
    std::vector<std::string> names;
    for (Atom a : read_atoms(d, w, atom(d, "_NET_WM_STATE"))) {
        // Xlib allocates each name; an atom whose name cannot be fetched is left out of the list.
        if (char* name = XGetAtomName(d, a)) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

}  // namespace zarvik::platform
