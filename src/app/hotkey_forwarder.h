#pragma once
// The hotkey forwarder: one thread for the whole run that reads the hotkey
// facility's events, toggles the visible flag itself on a show/hide press
// (so show/hide works while the window is hidden and no frames run) and
// hands every other event to the frame loop.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/global_hotkeys.h"
#include "support/channel.h"

namespace zarvik::app {

struct HotkeyForwarder {
    support::Receiver<platform::HotkeyEvent> events;    // from the facility
    support::Sender<platform::HotkeyEvent> to_frames;   // the hotkey channel
    std::shared_ptr<std::atomic<bool>> visible;
    std::shared_ptr<std::atomic<uint32_t>> show_hide_id;
    std::function<void()> wake;                         // asks the GUI thread for a frame
};

// Runs until the event stream is closed (the manager is gone).
void run_hotkey_forwarder(HotkeyForwarder forwarder);

}  // namespace zarvik::app
