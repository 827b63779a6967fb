// zarvik --doctor tells the truth about each kind of session: which
// capture path it takes, what the portal and the keyring answer, and
// whether a screenshot question can work (the exit status).
#include <gtest/gtest.h>

#include "platform/desktop_session.h"
#include "program/doctor.h"

#include <map>

namespace {

using namespace zarvik;
using program::DoctorProbes;

// Checks the session rules against made-up desktops instead of the machine running the test. A
// Session describes one desktop, probes() turns it into the functions doctor_report calls, and the
// formatted report is searched for expected fragments. The window policy test needs no Session: it
// hands an environment lookup straight to the two platform functions.
struct Session {
    // A name that is not in the map counts as unset.
    std::map<std::string, std::string> env;
    std::map<std::string, uint32_t> portal;  // interface -> version; missing = not offered
    // Without the bus, both the portal and the keyring probe fail, whatever the fields for them
    // say.
    bool bus = true;
    // False means that the bus answers but the service is not on it.
    bool keyring = true;
    bool x11 = true;
};

// The lambdas keep copies of what they need from the session, so the probes stay usable after the
// argument is gone.
DoctorProbes probes(const Session& s) {
    return DoctorProbes{
        [env = s.env](const char* name) -> const char* {
            auto it = env.find(name);
            // The pointer leads into the lambda's own copy of the map and stays valid as long as
            // that copy does.
            return it == env.end() ? nullptr : it->second.c_str();
        },
        [s](const std::string& interface) -> Result<uint32_t> {
            // Tested before the lookup, so a missing bus and a portal that is not offered give
            // different messages.
            if (!s.bus) return fail("no D-Bus session bus");
            auto it = s.portal.find(interface);
            if (it == s.portal.end()) return fail("not offered");
            return it->second;
        },
        [s](const std::string&) -> Result<bool> {
            if (!s.bus) return fail("no D-Bus session bus");
            return s.keyring;
        },
        [s]() -> Result<std::vector<platform::ScreenInfo>> {
            if (!s.x11) return fail("cannot open display");
            return std::vector<platform::ScreenInfo>{{"DP-1", {0, 0, 1920, 1080}, true}};
        },
        []() -> Result<std::vector<platform::WaylandOutput>> {
            // The second output covers 1280x720 of the desktop with 1920x1080 pixels, from which
            // the report must derive scale 1.5 (1920 / 1280).
            return std::vector<platform::WaylandOutput>{{"HEADLESS-1", {0, 0, 1280, 720}, 1280, 720},
                                                        {"HEADLESS-2", {1280, 0, 1280, 720}, 1920, 1080}};
        },
    };
}

TEST(Doctor, EachSessionGetsItsTruth) {
    // DISPLAY is set as well, so these rows also show that WAYLAND_DISPLAY takes precedence over
    // it.
    const std::map<std::string, std::string> wayland = {
        {"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":1"}, {"XDG_SESSION_TYPE", "wayland"}};
    struct Case {
        const char* name;
        Session session;
        bool can_work;
        // Fragments that must occur somewhere in the report, in no particular order. A line starts
        // with "! " when something is lacking and with two blanks otherwise.
        std::vector<std::string> says;
    };
    // The verdict follows the capture path alone: X11 needs a display that opens, Wayland a
    // Screenshot portal. The sway row has a marked hotkey line and still can work.
    const std::vector<Case> cases = {
        {"X11 desktop", {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}}, true,
         {"  session ", "X11 (XDG_SESSION_TYPE=x11, WAYLAND_DISPLAY=(unset), DISPLAY=:0)",
          "the X server's own picture", "DP-1 1920x1080 at 0,0", "X11 key grabs on the root window",
          "answers (the API key is kept in the keyring)", "http://svc.test",
          "A screenshot question can work in this session."}},
        {"X11 without a display server", {{{"DISPLAY", ":9"}}, {}, true, true, false}, false,
         {"! monitors ", "cannot open display", "cannot work"}},
        {"no session at all", {{}, {}, false, false, false}, false,
         {"! session ", "none (", "no DISPLAY", "! Secret Service", "in memory for this run only"}},
        {"sway with the portal",
         {wayland, {{"org.freedesktop.portal.Screenshot", 2}}}, true,
         {"Wayland (XDG_SESSION_TYPE=wayland, WAYLAND_DISPLAY=wayland-1", "the desktop portal's Screenshot",
          "portal Screenshot ", "version 2", "HEADLESS-2 1280x720 at 1280,0 scale 1.5",
          "! hotkey path ", "zarvik --send ACTION, bound in the desktop's keyboard settings",
          "portal GlobalShortcuts", "not offered", "can work"}},
        {"KDE with both portals",
         {wayland, {{"org.freedesktop.portal.Screenshot", 2}, {"org.freedesktop.portal.GlobalShortcuts", 1}}},
         true, {"  portal GlobalShortcuts ", "version 1", "  hotkey path ", "the desktop portal's GlobalShortcuts"}},
        {"Wayland without a Screenshot portal", {wayland, {}, true, false}, false,
         {"! portal Screenshot", "not offered", "! Secret Service", "not found", "cannot work"}},
        {"only XDG_SESSION_TYPE says Wayland", {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}},
                                               {{"org.freedesktop.portal.Screenshot", 1}}},
         true, {"  session ", "Wayland (", "version 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = program::doctor_report(probes(c.session), "http://svc.test");
        EXPECT_EQ(report.screenshot_can_work, c.can_work);
        const std::string text = program::format_doctor(report);
        // A missing fragment prints the whole report beside it.
        for (const auto& piece : c.says) EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
    }
}



// Which of the program's X11 windows go without a window manager: none in
// an X11 session (the X11 desktops keep their behaviour), the panels beside
// the bar in every Wayland session, the bar too on sway. And whose portal
// never asks before a screenshot: sway's and the other wlroots desktops'.
TEST(WindowPolicy, OnlyWaylandSessionsTakeWindowsFromTheWindowManager) {
    struct Case {
        std::map<std::string, std::string> env;
        bool panels, bar, never_asked;
    };
    // The second row names sway without any sign of Wayland: the windows stay managed, yet the
    // portal still counts as one that does not ask. Sway is recognised by SWAYSOCK alone or by its
    // name in any letter case. In "river:wlroots" one entry of the colon-separated list is enough
    // for the portal answer, but the bar stays managed.
    const std::vector<Case> cases = {
        {{{"DISPLAY", ":0"}}, false, false, false},
        {{{"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "sway"}}, false, false, true},
        {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, true, false, false},
        {{{"DISPLAY", ":1"}, {"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, true, false, false},
        {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}},
         true, true, true},
        {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "Sway"}}, true, true, true},
        {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "river:wlroots"}}, true, false, true},
    };
    for (const auto& c : cases) {
        auto env = [&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        const platform::X11WindowPolicy policy = platform::x11_window_policy(env);
        // The rows have no names, so a failure prints the environment to tell which one it was.
        std::string shown;
        for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
        EXPECT_EQ(policy.panels_unmanaged, c.panels) << shown;
        EXPECT_EQ(policy.bar_unmanaged, c.bar) << shown;
        EXPECT_EQ(platform::screenshots_never_asked(env), c.never_asked) << shown;
    }
}

}  // namespace
