#pragma once
// Which kind of desktop session the program runs in, from the environment
// the session gives its programs. Decides the screen capture path at run
// time: one program for X11 and Wayland desktops.

#include <cstdlib>
#include <functional>
#include <string_view>

#include "support/text.h"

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

inline const char* process_environment(const char* name) { return std::getenv(name); }

inline SessionType current_session_type() { return session_type(process_environment); }

// Whether XDG_CURRENT_DESKTOP names `word`, in any case ("sway" in "sway:wlroots").
inline bool current_desktop_names(const EnvironmentLookup& env, std::string_view word) {
    const char* desktops = env("XDG_CURRENT_DESKTOP");
    return desktops && support::contains_ignore_ascii_case(desktops, word);
}

// A sway session: its socket, or its name in XDG_CURRENT_DESKTOP.
inline bool sway_session(const EnvironmentLookup& env) {
    const char* socket = env("SWAYSOCK");
    return (socket && *socket) || current_desktop_names(env, "sway");
}

// The wlroots desktops' portal (sway's among them) takes screenshots
// without asking and keeps no answer.
inline bool screenshots_never_asked(const EnvironmentLookup& env) {
    return sway_session(env) || current_desktop_names(env, "wlroots");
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
    policy.bar_unmanaged = sway_session(env);
    return policy;
}

inline X11WindowPolicy current_x11_window_policy() { return x11_window_policy(process_environment); }

inline std::string_view session_type_name(SessionType type) {
    switch (type) {
        case SessionType::X11: return "X11";
        case SessionType::Wayland: return "Wayland";
        case SessionType::None: return "none";
    }
    return "none";
}

}  // namespace zarvik::platform
