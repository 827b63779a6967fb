/*
 * Gathers facts about the desktop session and prints them as a table. run_doctor hands the real
 * probes to doctor_report, which asks them and collects labelled rows; format_doctor then lines
 * the rows up as text. A row marked as a problem is only a hint to the reader: the exit status
 * follows screenshot_can_work, which is set apart from the marks.
 */
#include "program/doctor.h"

#include "app/hotkey_path.h"

#include "api/http_module.h"
#include "api/service_endpoints.h"
#include "markdown/highlight_module.h"
#include "platform/audio_input_module.h"
#include "platform/late_module.h"
#include "platform/screenshot_portal.h"
#include "support/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace zarvik::program {

namespace {

// The first two are portal interfaces, asked for their version; the third is a bus name, asked
// only whether it is available.
constexpr const char* kScreenshotPortal = "org.freedesktop.portal.Screenshot";
constexpr const char* kShortcutsPortal = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kSecretService = "org.freedesktop.secrets";

// An unset variable reads "(unset)" while one set to nothing reads "NAME=", so a report tells the
// two apart.
std::string env_text(const DoctorProbes& p, const char* name) {
    const char* v = p.env(name);
    return std::string(name) + "=" + (v ? v : "(unset)");
}

// Rounds to thousandths, and %g then drops trailing zeros. A monitor 2560 pixels wide laid out as
// 1707 has the ratio 1.49971 and is shown as 1.5.
std::string scale_text(double scale) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", std::round(scale * 1000) / 1000);
    return buf;
}

std::string rect_text(const platform::ScreenRect& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + " at " + std::to_string(r.x) + "," +
           std::to_string(r.y);
}

}  // namespace

DoctorReport doctor_report(const DoctorProbes& p, const std::string& service_base) {
    DoctorReport report;
    auto row = [&](std::string label, std::string value, bool problem = false) {
        report.rows.push_back({std::move(label), std::move(value), problem});
    };
    const platform::SessionType session = platform::session_type(p.env);
    row("session", std::string(platform::session_type_name(session)) + " (" + env_text(p, "XDG_SESSION_TYPE") +
                       ", " + env_text(p, "WAYLAND_DISPLAY") + ", " + env_text(p, "DISPLAY") + ")",
        session == platform::SessionType::None);

    // The capture path and whether it can take a picture now.
    if (session == platform::SessionType::Wayland) {
        auto version = p.portal_version(kScreenshotPortal);
        // An answer from the portal is enough. The monitor list below does not change this, since
        // without it the whole desktop is sent.
        report.screenshot_can_work = version.has_value();
        row("screenshot path", "the desktop portal's Screenshot, cut to the monitor under the bar");
        row("portal Screenshot", version ? "version " + std::to_string(*version) : version.error(), !version);
        auto outputs = p.wayland_outputs();
        if (!outputs) {
            row("monitors", outputs.error() + " (the whole desktop is sent)", true);
        } else {
            std::string text;
            for (const auto& o : *outputs) {
                if (!text.empty()) text += "; ";
                text += o.name + " " + rect_text(o.layout);
                // A layout width of zero would give no meaningful ratio, so such an output is
                // listed without a scale. Otherwise 3840 pixels over a layout width of 1920 give
                // 2.
                if (o.layout.width > 0)
                    text += " scale " + scale_text(double(o.pixel_width) / double(o.layout.width));
            }
            row("monitors", text.empty() ? "none" : text, text.empty());
        }
    } else {
        // With no display at all the X server is not asked; a made-up failure takes the same error
        // path as a real one.
        auto screens = session == platform::SessionType::X11
                           ? p.x11_screens()
                           : Result<std::vector<platform::ScreenInfo>>(fail("no DISPLAY"));
        // A list that was read but is empty also counts as no screenshot.
        report.screenshot_can_work = screens && !screens->empty();
        row("screenshot path", "the X server's own picture of the screen (XShm)");
        if (!screens) {
            row("monitors", screens.error(), true);
        } else {
            std::string text;
            for (const auto& s : *screens) text += (text.empty() ? "" : "; ") + s.name + " " + rect_text(s.rect);
            row("monitors", text.empty() ? "none" : text, text.empty());
        }
    }

    // The same choice the program makes at start.
    bool portal_shortcuts = false;
    if (session == platform::SessionType::Wayland) {
        auto shortcuts = p.portal_version(kShortcutsPortal);
        portal_shortcuts = shortcuts.has_value();
        // A missing interface is not marked here; the hotkey row below carries the mark if the
        // choice falls back to the control command.
        row("portal GlobalShortcuts", shortcuts ? "version " + std::to_string(*shortcuts) : shortcuts.error());
    }
    const app::HotkeyPath hotkeys = app::choose_hotkey_path(session, portal_shortcuts);
    row("hotkey path", std::string(app::hotkey_path_text(hotkeys)), hotkeys == app::HotkeyPath::ControlCommand);

    auto secrets = p.bus_name_available(kSecretService);
    // There are two ways to fail: the lookup itself, which has an error text, or a lookup that
    // worked and found nothing. Both mean the key is not stored.
    const bool keyring = secrets && *secrets;
    row("Secret Service",
        keyring ? "answers (the API key is kept in the keyring)"
                : (secrets ? std::string("not found") : secrets.error()) +
                      " (the API key is kept in memory for this run only)",
        !keyring);
    // Calling an empty std::function throws, so a caller that leaves this probe out gets no row.
    if (p.modules) {
        auto modules = p.modules();
        row("modules", modules ? "HTTP client, microphone, code highlighter in " + *modules : modules.error(),
            !modules);
    }
    row("service", service_base);
    return report;
}

// The first pass finds the longest label, the second pads to it plus two spaces. If the longest
// has 22 characters, "session" with 7 is followed by 17 spaces.
std::string format_doctor(const DoctorReport& report) {
    size_t width = 0;
    for (const auto& r : report.rows) width = std::max(width, r.label.size());
    std::string out;
    for (const auto& r : report.rows)
        out += std::string(r.problem ? "! " : "  ") + r.label + std::string(width - r.label.size() + 2, ' ') +
               r.value + "\n";
    out += report.screenshot_can_work ? "A screenshot question can work in this session.\n"
                                      : "A screenshot question cannot work in this session.\n";
    return out;
}

// The lambdas are matched to the fields of DoctorProbes by position, so a change of order there
// must be made here too.
DoctorProbes system_doctor_probes() {
    return DoctorProbes{
        [](const char* name) { return static_cast<const char*>(std::getenv(name)); },
        [](const std::string& interface) { return platform::portal_interface_version(interface); },
        [](const std::string& name) { return platform::session_bus_name_available(name); },
        [] { return platform::system_screen_facility().list_screens(); },
        [] { return platform::list_wayland_outputs(); },
        []() -> Result<std::string> {
            std::string folder;
            // Stops at the first module whose entry cannot be had and returns that error.
            // Otherwise the folder is that of the last module whose file is known.
            for (auto [name, entry] : {std::pair{"http", api::kHttpModuleEntry},
                                       std::pair{"audio", platform::kAudioModuleEntry},
                                       std::pair{"highlight", app::kHighlightModuleEntry}}) {
                if (auto found = platform::module_entry(name, entry); !found) return fail(found.error());
                if (auto file = platform::module_file(name)) folder = std::filesystem::path(*file).parent_path();
            }
            return folder;
        },
    };
}

}  // namespace zarvik::program

namespace zarvik::program {

// The address is cleaned up for display before the report is built, as users may paste the output
// into a bug report.
int run_doctor(const std::string& service_base) {
    const std::string_view base = support::trim(service_base);
    const std::string shown = base.empty() ? std::string(api::kDevServiceOrigin) + " (the development service)"
                                           : api::url_without_userinfo(base);
    const DoctorReport report = doctor_report(system_doctor_probes(), shown);
    std::fputs(format_doctor(report).c_str(), stdout);
    return report.screenshot_can_work ? 0 : 1;
}

}  // namespace zarvik::program
