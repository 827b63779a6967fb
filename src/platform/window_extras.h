#pragma once
// Window properties the GUI toolkit does not offer, set through the window
// system itself. One implementation per platform is linked (X11 with EWMH
// and XShape: window_extras_x11.cpp).

#include <string>
#include <vector>

namespace zarvik::platform {

// A native window: the window system connection and the window's id
// (X11: the Display* and the Window).
struct WindowHandle {
    void* connection = nullptr;
    unsigned long id = 0;
};

struct WmState {
    bool above = false;
    bool skip_taskbar = false;  // also skips the pager
};

enum class WmFlag { AlwaysOnTop, SkipTaskbar, SkipPager };

// Writes the window manager state on a window that is not mapped yet; the
// window manager reads it when the window is shown. Replaces the states
// named in WmState and keeps any other state the toolkit put there.
void set_state_before_map(WindowHandle window, WmState state);

// Asks the window manager to add or remove one state of a mapped window.
void change_state(WindowHandle window, WmFlag flag, bool on);

// Hands the window to the window manager to be moved with the pointer, as
// if its title bar had been grabbed with the left button.
void start_move(WindowHandle window);

// Where the pointer is on the screen (pixels from the root's left-top
// corner) and whether the left button is held.
struct PointerState {
    int x = 0;
    int y = 0;
    bool left_down = false;
};
PointerState pointer_state(WindowHandle window);

// Keeps the window from taking the keyboard focus: the window manager is
// told it takes no input focus and that it should not be focused when it
// is shown. Call before each time the window is shown.
void refuse_focus(WindowHandle window);

// An empty input region lets every click through to the window below;
// off restores the default region.
void set_click_through(WindowHandle window, bool on);

// What a window taken from the window manager is for. Its window type
// tells a compositor's X11 bridge not to hand it the keyboard when it
// appears (sway's gives a plain unmanaged window the focus).
enum class UnmanagedRole { Bar, Panel };

// Takes a window that is not mapped yet away from the window manager
// (override-redirect): it appears exactly where the program puts it and
// above the managed windows, and no window manager frames, focuses or
// moves it.
void set_unmanaged(WindowHandle window, UnmanagedRole role);

// The window's parent (a window manager's frame, or the root).
unsigned long parent_of(WindowHandle window);

// True when the window is mapped and all its ancestors are.
bool viewable(WindowHandle window);

// True when the window takes no clicks at all (empty input region).
bool input_region_empty(WindowHandle window);

// The names of the window manager states the window has.
std::vector<std::string> read_wm_state(WindowHandle window);

}  // namespace zarvik::platform
