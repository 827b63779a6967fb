#pragma once
// The desktop portal (xdg-desktop-portal) over the D-Bus session bus: a
// non-interactive screenshot of the whole desktop as the bytes of the PNG
// file the portal wrote, and what the portal offers (for --doctor). GDBus
// from GIO, the bus library already in the process through libsecret.
//
// The portal names its picture with a file:// address; some backends
// always write the same path in /tmp. That file is outside input: it is
// opened only when it is a regular file (never through a link), read once
// up to a byte limit, and removed after reading when it is ours, so no
// picture of the user's screen stays behind.

#include "support/cancel.h"
#include "support/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace zarvik::platform {

enum class PortalFailure {
    NoBus,         // no session bus to talk to
    NoPortal,      // nobody owns org.freedesktop.portal.Desktop
    NoScreenshot,  // the portal has no Screenshot interface
    Refused,       // response 1: the user or the desktop said no
    Failed,        // response 2 (or another code): the portal could not take it
    NotAFile,      // the reply names no local file
    BadFile,       // missing, not a regular file, too large, unreadable
    TimedOut,      // no response within the limit
    Cancelled,     // the caller gave up (the request was closed)
};

struct PortalError {
    PortalFailure kind = PortalFailure::Failed;
    std::string text;  // for the user: what happened, without advice
    uint32_t response = 0;  // the portal's response code, when it answered one
};

struct PortalScreenshotOptions {
    // The portal's file is refused above this size.
    size_t max_file_bytes = size_t{96} << 20;
    // A first screenshot on GNOME waits for the user's answer to the
    // permission question, so this is generous.
    std::chrono::milliseconds response_limit{60'000};
};

// Takes one screenshot of the whole desktop (interactive: false) and
// returns the file's bytes unchecked. Blocking; polls `cancel` and closes
// the portal request (org.freedesktop.portal.Request.Close) when it is
// cancelled. Screenshots of one process are taken one at a time: a second
// caller waits for the first (or for its own cancellation).
std::expected<std::vector<uint8_t>, PortalError> take_portal_screenshot(
    const support::CancelToken& cancel, const PortalScreenshotOptions& options = {});

// Reads and removes the file a portal reply names (a file:// address);
// exposed for tests.
std::expected<std::vector<uint8_t>, PortalError> take_portal_file(const std::string& uri, size_t max_bytes);

// The `version` property of one of the portal's interfaces
// ("org.freedesktop.portal.Screenshot"), or why it cannot be read.
Result<uint32_t> portal_interface_version(const std::string& interface,
                                          std::chrono::milliseconds limit = std::chrono::seconds(3));

// What the desktop's permission store (xdg-permission-store) keeps about
// screenshots taken without asking each time by programs outside a
// sandbox (table "screenshot", id "screenshot", app id ""). Desktops whose
// portal asks before the first such screenshot (GNOME) keep the answer
// there; others never ask and keep nothing.
enum class ScreenshotPermission {
    Allowed,
    Refused,
    NotAsked,  // no answer kept yet: the first screenshot will ask, where the desktop asks
};
Result<ScreenshotPermission> screenshot_permission(std::chrono::milliseconds limit = std::chrono::seconds(3));

// Whether a name is owned on the session bus or can be started there.
Result<bool> session_bus_name_available(const std::string& name,
                                        std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace zarvik::platform
