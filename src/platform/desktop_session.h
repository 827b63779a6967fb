#pragma once
// Which kind of desktop session the program runs in, from the environment
// the session gives its programs. Decides the screen capture path at run
// time: one program for X11 and Wayland desktops.

#include <cstdlib>
#include <functional>
#include <string_view>

namespace zarvik::platform {

enum class SessionType {
    X11,      // DISPLAY only: the X server's own pictures
    Wayland,  // WAYLAND_DISPLAY, or XDG_SESSION_TYPE=wayland: the desktop portal
    None,     // neither: nothing to show the bar on
};

using EnvironmentLookup = std::function<const char*(const char*)>;

inline SessionType session_type(const EnvironmentLookup& env) {
    auto set = [&](const char* name) {
        const char* v = env(name);
        return v && *v;
    };
    const char* type = env("XDG_SESSION_TYPE");
    if (set("WAYLAND_DISPLAY") || (type && std::string_view(type) == "wayland")) return SessionType::Wayland;
    if (set("DISPLAY")) return SessionType::X11;
    return SessionType::None;
}

inline SessionType current_session_type() {
    return session_type([](const char* name) { return static_cast<const char*>(std::getenv(name)); });
}

// How the program's X11 windows are put on screen. On a Wayland desktop
// they are XWayland's; windows the window manager does not manage
// (override-redirect) appear exactly where the program puts them, above
// the managed ones, on every compositor.
struct X11WindowPolicy {
    // The response window, the voice indicator, tooltips and menus: panels
    // the program places beside the bar and that never take the keyboard.
    bool panels_unmanaged = false;
    // The bar too, where the compositor places managed X11 windows itself
    // and ignores keep-above (sway centres floating X11 windows on the
    // focused output and re-centres them when they ask to move).
    bool bar_unmanaged = false;
};

inline X11WindowPolicy x11_window_policy(const EnvironmentLookup& env) {
    X11WindowPolicy policy;
    if (session_type(env) != SessionType::Wayland) return policy;
    policy.panels_unmanaged = true;
    auto contains_sway = [](const char* v) {
        if (!v) return false;
        std::string_view text(v);
        for (size_t i = 0; i + 4 <= text.size(); ++i) {
            auto lower = [&](size_t k) { return char(text[i + k] | 0x20); };
            if (lower(0) == 's' && lower(1) == 'w' && lower(2) == 'a' && lower(3) == 'y') return true;
        }
        return false;
    };
    const char* sock = env("SWAYSOCK");
    policy.bar_unmanaged = (sock && *sock) || contains_sway(env("XDG_CURRENT_DESKTOP"));
    return policy;
}

inline X11WindowPolicy current_x11_window_policy() {
    return x11_window_policy([](const char* name) { return static_cast<const char*>(std::getenv(name)); });
}

inline std::string_view session_type_name(SessionType type) {
    switch (type) {
        case SessionType::X11: return "X11";
        case SessionType::Wayland: return "Wayland";
        case SessionType::None: return "none";
    }
    return "none";
}

}  // namespace zarvik::platform
