#include "app/hotkey_forwarder.h"

#include <utility>

#include "support/trace.h"

namespace zarvik::app {

void run_hotkey_forwarder(HotkeyForwarder f) {
    while (auto event = f.events.recv()) {
        if (event->id == f.show_hide_id->load(std::memory_order_seq_cst)) {
            if (event->state != platform::HotkeyState::Pressed) continue;
            // The frame loop writes the flag too: flip it atomically.
            bool shown = f.visible->load(std::memory_order_acquire);
            while (!f.visible->compare_exchange_weak(shown, !shown, std::memory_order_acq_rel)) {
            }
        } else {
            f.to_frames.send(*event);
            ZARVIK_TRACE("hotkey %u forwarded to the frame loop", event->id);
        }
        if (f.wake) f.wake();
    }
}

}  // namespace zarvik::app
