#pragma once
// An in-memory hotkey facility for tests: remembers registrations, refuses
// the bindings it is told to refuse, and emits events on request.

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/global_hotkeys.h"

namespace zarvik::platform {

class FakeHotkeyManager final : public GlobalHotkeyManager {
public:
    FakeHotkeyManager() {
        auto [tx, rx] = support::make_channel<HotkeyEvent>();
        sender_ = std::move(tx);
        receiver_ = std::move(rx);
    }

    Status register_hotkey(const HotkeyBinding& binding) override {
        calls.push_back("register " + binding_text(binding));
        if (auto it = refused_.find(binding.id); it != refused_.end()) return fail(it->second);
        if (is_registered(binding)) return fail(binding_text(binding) + " is already registered");
        registered.push_back(binding);
        return {};
    }

    Status unregister_hotkey(const HotkeyBinding& binding) override {
        calls.push_back("unregister " + binding_text(binding));
        auto it = std::find(registered.begin(), registered.end(), binding);
        if (it == registered.end()) return fail(binding_text(binding) + " is not registered");
        registered.erase(it);
        return {};
    }

    support::Receiver<HotkeyEvent> take_events() override { return std::move(receiver_); }

    // Every later registration of this binding fails with `error`.
    void refuse(const HotkeyBinding& binding, std::string error) {
        refused_[binding.id] = std::move(error);
    }

    void allow(const HotkeyBinding& binding) { refused_.erase(binding.id); }

    bool is_registered(const HotkeyBinding& binding) const {
        return std::find(registered.begin(), registered.end(), binding) != registered.end();
    }

    void emit(uint32_t id, HotkeyState state) { sender_.send(HotkeyEvent{id, state}); }
    // Ends the event stream, as destroying a real manager does.
    void close_events() { sender_.reset(); }

    std::vector<HotkeyBinding> registered;
    std::vector<std::string> calls;

private:
    std::map<uint32_t, std::string> refused_;
    support::Sender<HotkeyEvent> sender_;
    support::Receiver<HotkeyEvent> receiver_;
};

}  // namespace zarvik::platform
