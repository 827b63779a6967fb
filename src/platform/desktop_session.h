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

inline std::string_view session_type_name(SessionType type) {
    switch (type) {
        case SessionType::X11: return "X11";
        case SessionType::Wayland: return "Wayland";
        case SessionType::None: return "none";
    }
    return "none";
}

}  // namespace zarvik::platform
