#pragma once
// Screenshots allowed once, from a focused window of ours. GNOME asks the
// user before the first screenshot a program takes without asking each
// time, keeps the answer, and refuses to ask while none of the program's
// windows has the focus: a first question from a hotkey, with the user in
// another window, would just fail. So while the desktop's permission store
// has no answer for us, the settings window offers to ask now (it has the
// focus when its button is pressed): one portal screenshot, whose picture
// is thrown away.

#include "platform/screenshot_portal.h"
#include "support/cancel.h"
#include "support/channel.h"
#include "support/result.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zarvik::app {

struct PermissionFacility {
    std::function<Result<platform::ScreenshotPermission>()> lookup;
    std::function<std::expected<std::vector<uint8_t>, platform::PortalError>(const support::CancelToken&)> screenshot;
};

// What the settings window shows: nothing, or one line and maybe the button.
struct PermissionLine {
    enum class Kind { None, CanAsk, Asking, Allowed, Failed };
    Kind kind = Kind::None;
    std::string text;
};

inline constexpr const char* kAskPermissionButton = "Allow screenshots";
inline constexpr const char* kPermissionNotAskedText = "The desktop has not been asked to allow screenshots yet.";
inline constexpr const char* kPermissionAskingText = "Waiting for the desktop's answer...";
inline constexpr const char* kPermissionAllowedText = "Screenshots are allowed.";

// The text for a refused or failed request.
std::string permission_failure_text(const platform::PortalError& error,
                                    std::optional<platform::ScreenshotPermission> stored);

class ScreenshotPermissionAsk {
public:
    using Spawn = std::function<void(std::function<void()>)>;

    ScreenshotPermissionAsk() = default;
    ScreenshotPermissionAsk(PermissionFacility facility, Spawn spawn, std::function<void()> wake,
                            support::CancelToken quitting);

    bool offered() const { return facility_.lookup && facility_.screenshot && spawn_; }
    // Looks the stored answer up once per run, off the GUI thread.
    void check();
    // Asks the desktop now (the button): one screenshot request.
    void ask();
    // Withdraws a request still waiting for the user (the settings closed).
    void cancel();
    // Takes what a worker reported; GUI thread.
    void poll();
    const PermissionLine& line() const { return line_; }

private:
    PermissionFacility facility_;
    Spawn spawn_;
    std::function<void()> wake_;
    support::CancelToken quitting_;
    bool checked_ = false;
    PermissionLine line_;
    std::optional<support::Receiver<PermissionLine>> rx_;
    support::CancelSource asking_;
};

}  // namespace zarvik::app
