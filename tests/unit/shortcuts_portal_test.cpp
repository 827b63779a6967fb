// The GlobalShortcuts client's pure parts: our keys in the portal's trigger
// syntax, and which backend serves the interface on this desktop (watched
// so that its going away is noticed). Also: without a session bus the
// manager says so once and still ends at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/shortcuts_portal.h"

namespace {

using namespace zarvik::platform;
namespace fs = std::filesystem;

// Modifiers need not follow the hotkey's order: Super+Shift+KeyA becomes SHIFT+LOGO+a. Letters
// lose their Key prefix and go to lower case, while F12 and Escape keep their capitals.
TEST(PortalTrigger, OurKeysInTheDesktopsSyntax) {
    struct Case {
        const char* hotkey;
        const char* trigger;
    };
    const Case cases[] = {
        {"CmdOrCtrl+KeyQ", "CTRL+q"},         {"CmdOrCtrl+Digit7", "CTRL+7"},
        {"CmdOrCtrl+F12", "CTRL+F12"},        {"CmdOrCtrl+Escape", "CTRL+Escape"},
        {"Super+Shift+KeyA", "SHIFT+LOGO+a"}, {"Ctrl+Alt+BracketLeft", "CTRL+ALT+bracketleft"},
        {"CmdOrCtrl+F", "CTRL+f"},            {"Ctrl+PageDown", "CTRL+Page_Down"},
    };
    for (const auto& c : cases) {
        auto binding = parse_hotkey(c.hotkey);
        ASSERT_TRUE(binding) << c.hotkey;
        EXPECT_EQ(portal_trigger(*binding), c.trigger) << c.hotkey;
    }
}

TEST(PortalBackends, TheOnesThisDesktopWouldUse) {
    const fs::path dir = fs::path(::testing::TempDir()) / "zarvik-portals";
    // A run that stopped early may have left files here, and they would count as extra backends
    // below.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so each file is complete before a
    // lookup reads it.
    auto write = [&](const char* name, const char* text) { std::ofstream(dir / name) << text; };
    write("kde.portal", "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.kde\n"
                        "Interfaces=org.freedesktop.impl.portal.Screenshot;org.freedesktop.impl.portal.GlobalShortcuts;\n"
                        "UseIn=KDE\n");
    // Names sway in UseIn but lacks GlobalShortcuts, so the sway lookup below must not return it.
    write("wlr.portal", "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.wlr\n"
                        "Interfaces=org.freedesktop.impl.portal.Screenshot;\nUseIn=wlroots;sway;\n");
    write("hypr.portal", "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.hyprland\n"
                         "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts\nUseIn=Hyprland\n");
    // Has the interface but not the .portal ending; if the ending were ignored, not.a.portal would
    // turn up in the sway fallback, which expects exactly two names.
    write("notes.txt", "[portal]\nDBusName=not.a.portal\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts\n");
    const std::string gs = "org.freedesktop.impl.portal.GlobalShortcuts";
    using Names = std::vector<std::string>;
    EXPECT_EQ(portal_backend_names(dir, gs, "KDE"), Names{"org.freedesktop.impl.portal.desktop.kde"});
    // The desktop is a colon-separated list: ubuntu matches nothing here, and hyprland matches
    // UseIn=Hyprland despite the different case.
    EXPECT_EQ(portal_backend_names(dir, gs, "ubuntu:hyprland"), Names{"org.freedesktop.impl.portal.desktop.hyprland"});
    // No backend for this desktop: the portal falls back to any that has it.
    EXPECT_EQ(portal_backend_names(dir, gs, "sway"),
              (Names{"org.freedesktop.impl.portal.desktop.hyprland", "org.freedesktop.impl.portal.desktop.kde"}));
    EXPECT_TRUE(portal_backend_names(dir / "missing", gs, "KDE").empty());
    fs::remove_all(dir);
}

TEST(PortalShortcuts, WithoutABusItSaysSoOnceAndEnds) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zarvik-test-bus", 1);
    // Guards lines, which the log callback may fill from the manager's thread. Both are declared
    // before the manager and so outlive it, even when an ASSERT leaves the test early.
    std::mutex m;
    std::vector<std::string> lines;
    auto made = create_portal_hotkey_manager({"app.zarvik.Zarvik", [&](const std::string& line) {
                                                  std::lock_guard lock(m);
                                                  lines.push_back(line);
                                              }});
    ASSERT_TRUE(made) << made.error();
    HotkeyManagerPtr manager = std::move(*made);
    auto events = manager->take_events();
    EXPECT_TRUE(manager->register_named(*parse_hotkey("CmdOrCtrl+KeyQ"), {"screenshot", "Ask"}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The lock is dropped before each sleep so that the callback can add its line. If none comes
    // within 20 seconds the loop still ends, and the checks below fail instead of the test
    // hanging.
    for (;;) {
        {
            std::lock_guard lock(m);
            if (!lines.empty() || std::chrono::steady_clock::now() > deadline) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto view = manager->desktop_shortcuts();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->phase, DesktopShortcuts::Phase::Ended);
    // Must come before the lock: joining while holding m would deadlock if the thread were still
    // logging. After the join no further line can arrive, so a size of one proves the message came
    // once.
    manager.reset();  // joins its thread
    std::lock_guard lock(m);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Desktop shortcuts ended: no D-Bus session bus") ||
                lines[0].starts_with("Desktop shortcuts ended: the D-Bus session bus does not answer"))
        << lines[0];
    EXPECT_EQ(lines[0].back(), '\n');
}

}  // namespace
