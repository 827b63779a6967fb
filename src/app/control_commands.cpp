/*
 * Turns a text message into an action, drops repeated presses and passes the rest on. Show-hide
 * flips the shared flag directly; other actions go through the channel to the frame loop.
 */
#include "app/control_commands.h"

#include "support/text.h"

namespace zarvik::app {

namespace {

bool presses(ControlAction a) {
    return a != ControlAction::VoiceRelease;
}

// The message as it may appear in a reply: printable ASCII only.
std::string printable(std::string_view text) {
    std::string out;
    for (char c : text) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    return out;
}

}  // namespace

std::optional<ControlAction> parse_control_action(std::string_view name) {
    for (const auto& entry : kControlActions)
        if (entry.name == name) return entry.action;
    return std::nullopt;
}

std::string_view control_action_name(ControlAction action) {
    for (const auto& entry : kControlActions)
        if (entry.action == action) return entry.name;
    return {};
}

bool PressDebounce::pass(ControlAction action, Clock::time_point now) {
    if (action == ControlAction::VoiceRelease) {
        // The time of the last press is kept, so a repeat arriving within 250 ms of it is still
        // dropped after the release.
        voice_held_ = false;
        return true;
    }
    if (!presses(action)) return true;
    auto& last = last_press_[size_t(action)];
    const bool held = action == ControlAction::VoicePress && voice_held_;
    // With the voice key held, presses at 0, 500 and 1100 ms count as one: each gap is under a
    // second, measured from the press before.
    const auto gap = held ? std::chrono::duration_cast<Clock::duration>(kHeldGap)
                          : std::chrono::duration_cast<Clock::duration>(kRepeatGap);
    const bool repeat = last && now - *last < gap;
    // A repeat moves the mark too: a train of repeats stays one press.
    last = now;
    if (repeat) return false;
    if (action == ControlAction::VoicePress) voice_held_ = true;
    return true;
}

std::string ControlDispatch::handle(std::string_view message, PressDebounce::Clock::time_point now) {
    std::string_view name = support::trim(message);
    auto action = parse_control_action(name);
    if (!action) return "refused: unknown action \"" + printable(name) + "\"";
    // A dropped repeat is still answered with "ok", as the sender did nothing wrong.
    if (!debounce.pass(*action, now)) return "ok";
    if (*action == ControlAction::ShowHide) {
        bool shown = visible->load(std::memory_order_acquire);
        // A failed exchange reloads `shown`, so the retry flips the current value and no
        // concurrent toggle is lost.
        while (!visible->compare_exchange_weak(shown, !shown, std::memory_order_acq_rel)) {
        }
    } else {
        to_frames.send(*action);
    }
    if (wake) wake();
    return "ok";
}

}  // namespace zarvik::app
