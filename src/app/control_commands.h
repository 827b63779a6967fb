#pragma once
// Actions sent to the running program through its control channel
// (`zarvik --send ACTION`, or a second start): their names, the filter
// that drops the presses a held key repeats, and what the listener thread
// does with a message before the frame loop sees it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/channel.h"

namespace zarvik::app {

enum class ControlAction : uint8_t {
    Screenshot,
    VoicePress,
    VoiceRelease,
    VoiceToggle,
    CloseResponse,
    ShowHide,
    Quit,
    Show,  // what a second start asks for
    CopyAnswer,
    CopyCodeBlock,
};

struct ControlActionName {
    std::string_view name;
    ControlAction action;
};

// The names on the command line, in the order the help lists them.
inline constexpr std::array<ControlActionName, 10> kControlActions{{
    {"screenshot", ControlAction::Screenshot},
    {"voice-press", ControlAction::VoicePress},
    {"voice-release", ControlAction::VoiceRelease},
    {"voice-toggle", ControlAction::VoiceToggle},
    {"close-response", ControlAction::CloseResponse},
    {"show-hide", ControlAction::ShowHide},
    {"quit", ControlAction::Quit},
    {"show", ControlAction::Show},
    {"copy-answer", ControlAction::CopyAnswer},
    {"copy-code-block", ControlAction::CopyCodeBlock},
}};

// Exact names only (the shortcut lines users paste are ours).
std::optional<ControlAction> parse_control_action(std::string_view name);
std::string_view control_action_name(ControlAction action);

// Desktop shortcuts that run a command resend the press while the key is
// held (sway's bindsym every 40 ms or so after a delay), and each press is
// a process of its own, so a late repeat can arrive after the release.
// A press is dropped when a press of the same action came shortly before
// it; a voice press also while the voice key is held (pressed and not yet
// released, for up to a second after the last press seen).
class PressDebounce {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kRepeatGap = std::chrono::milliseconds(250);
    static constexpr auto kHeldGap = std::chrono::seconds(1);

    // True when the action goes on to the program.
    bool pass(ControlAction action, Clock::time_point now);

private:
    std::array<std::optional<Clock::time_point>, kControlActions.size()> last_press_{};
    bool voice_held_ = false;
};

// The listener thread's side: parses a message, filters repeats, flips the
// shared visible flag itself for show-hide (as the hotkey forwarder does,
// so it works while the window is hidden) and hands everything else to the
// frame loop, then wakes the GUI thread. Returns the reply line.
struct ControlDispatch {
    support::Sender<ControlAction> to_frames;
    std::shared_ptr<std::atomic<bool>> visible;
    std::function<void()> wake;
    PressDebounce debounce;

    std::string handle(std::string_view message, PressDebounce::Clock::time_point now);
};

}  // namespace zarvik::app
