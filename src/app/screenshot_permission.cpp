/*
 * Finds out whether the desktop allows screenshots and lets the user bring up its question. check
 * and ask hand their work to spawn_; the closure sends one PermissionLine through a channel and
 * then calls wake. poll moves that line into line_, whose kind decides what may follow: ask works
 * only from CanAsk, cancel only from Asking.
 */
#include "app/screenshot_permission.h"

#include <utility>

namespace zarvik::app {

std::string permission_failure_text(const platform::PortalError& error,
                                    std::optional<platform::ScreenshotPermission> stored) {
    // A stored refusal takes precedence over the error text, which is why check can pass an empty
    // error.
    if (stored == platform::ScreenshotPermission::Refused)
        return "The desktop refused screenshots for Zarvik; allow them in its privacy settings "
               "(or run: flatpak permission-remove screenshot screenshot, to be asked again).";
    return "The desktop did not allow screenshots: " + error.text + ".";
}

ScreenshotPermissionAsk::ScreenshotPermissionAsk(PermissionFacility facility, Spawn spawn,
                                                 std::function<void()> wake, support::CancelToken quitting)
    : facility_(std::move(facility)), spawn_(std::move(spawn)), wake_(std::move(wake)), quitting_(std::move(quitting)) {}

void ScreenshotPermissionAsk::check() {
    if (!offered() || checked_ || rx_) return;
    // Set before the work starts, so a repeated call returns early. The rx_ test above also keeps
    // a check from replacing the channel of a running ask.
    checked_ = true;
    auto [tx, rx] = support::make_channel<PermissionLine>();
    rx_ = std::move(rx);
    // The closure owns copies and does not touch this object, so the work may outlast it.
    spawn_([lookup = facility_.lookup, tx = std::move(tx), wake = wake_] {
        PermissionLine line;
        // Desktops that never ask keep nothing; a store that does not
        // answer shows nothing either: the first question says what fails.
        if (auto stored = lookup()) {
            if (*stored == platform::ScreenshotPermission::NotAsked)
                line = {PermissionLine::Kind::CanAsk, kPermissionNotAskedText};
            else if (*stored == platform::ScreenshotPermission::Refused)
                line = {PermissionLine::Kind::Failed, permission_failure_text({}, *stored)};
        }
        tx.send(std::move(line));
        if (wake) wake();
    });
}

void ScreenshotPermissionAsk::ask() {
    if (!offered() || line_.kind != PermissionLine::Kind::CanAsk) return;
    line_ = {PermissionLine::Kind::Asking, kPermissionAskingText};
    // A new source for each try, since a token cancelled in an earlier one would stop this request
    // at once.
    asking_ = support::CancelSource();
    auto [tx, rx] = support::make_channel<PermissionLine>();
    rx_ = std::move(rx);
    spawn_([facility = facility_, tx = std::move(tx), wake = wake_,
            cancel = asking_.token().or_when(quitting_)] {
        PermissionLine line;
        auto picture = facility.screenshot(cancel);
        if (picture) {
            line = {PermissionLine::Kind::Allowed, kPermissionAllowedText};
        } else if (picture.error().kind == platform::PortalFailure::Cancelled || cancel.cancelled()) {
            line = {PermissionLine::Kind::CanAsk, kPermissionNotAskedText};
        } else {
            std::optional<platform::ScreenshotPermission> stored;
            // Looked up after the failure to tell a refusal from other causes; if the lookup fails
            // too, the portal's own text is shown.
            if (auto now = facility.lookup()) stored = *now;
            line = {PermissionLine::Kind::Failed, permission_failure_text(picture.error(), stored)};
        }
        tx.send(std::move(line));
        if (wake) wake();
    });
}

void ScreenshotPermissionAsk::cancel() {
    if (line_.kind == PermissionLine::Kind::Asking) asking_.cancel();
}

void ScreenshotPermissionAsk::poll() {
    if (!rx_) return;
    // Does not wait: with nothing sent yet, rx_ stays for the next call. Once the line has arrived
    // the channel is dropped, as no second one follows.
    auto got = rx_->try_recv();
    if (got.status == support::RecvStatus::Value) {
        line_ = std::move(*got.value);
        rx_.reset();
    } else if (got.status == support::RecvStatus::Disconnected) {
        rx_.reset();
    }
}

}  // namespace zarvik::app
