#pragma once
// Window properties GLFW 3.3 does not offer, done with Xlib and EWMH.

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace zarvik::gui::x11 {

struct WmState {
    bool above = false;
    bool skip_taskbar = false;  // also skips the pager
};

// Writes _NET_WM_STATE on a window that is not mapped yet; the window
// manager reads it when the window is shown. Replaces the states named in
// WmState and keeps any other state GLFW put there.
void set_state_before_map(Display* display, Window window, WmState state);

// Asks the window manager to add or remove one state of a mapped window.
void change_state(Display* display, Window window, const char* state_atom, bool on);

// Hands the window to the window manager to be moved with the pointer, as
// if its title bar had been grabbed with the left button.
void start_move(Display* display, Window window);

// An empty input region lets every click through to the window below;
// off restores the default region.
void set_click_through(Display* display, Window window, bool on);

// The window's parent (a window manager's frame, or the root).
unsigned long parent_of(Display* display, Window window);

// True when the window is mapped and all its ancestors are.
bool viewable(Display* display, Window window);

// True when the window takes no clicks at all (empty input shape).
bool input_region_empty(Display* display, Window window);

// The atom names in the window's _NET_WM_STATE.
std::vector<std::string> read_wm_state(Display* display, Window window);

}  // namespace zarvik::gui::x11
