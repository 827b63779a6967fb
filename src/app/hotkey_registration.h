#pragma once
// Registering the five hotkeys with the system. Everything here runs on the
// GUI thread; events come back through the hotkey forwarder.

#include <atomic>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/hotkey_strings.h"
#include "config/app_config.h"
#include "platform/global_hotkeys.h"
#include "support/result.h"

namespace zarvik::app {

using HotkeyManagerFactory = std::function<Result<platform::HotkeyManagerPtr>()>;
using SharedHotkeyId = std::shared_ptr<std::atomic<uint32_t>>;

// The hotkey part of the application state.
struct HotkeyRegistration {
    platform::HotkeyManagerPtr manager;
    HotkeyManagerFactory create_manager;  // used when the manager is missing
    HotkeyBindings bindings{};
    bool registered = false;
    // Bindings a failed registration left with the system; released by the
    // next unregister so that a later attempt can register them again.
    std::optional<HotkeyBindings> leftovers;
    // Read by the hotkey forwarder.
    SharedHotkeyId show_hide_id = std::make_shared<std::atomic<uint32_t>>(0);
};

// What an action is called where the desktop binds by name ("screenshot",
// the action's word for `zarvik --send`) and the line its dialog shows.
platform::HotkeyPurpose hotkey_purpose(HotkeyAction action);

// Start-up: the manager, the bindings of the configuration and the shared
// show/hide id. The error is the facility's own text (fatal for the caller).
Result<HotkeyRegistration> make_hotkey_registration(HotkeyManagerFactory create,
                                                    const config::HotkeyConfig& hotkeys);

// Creates the manager when it is missing. Error: "global hotkeys unavailable: " + cause.
Status ensure_hotkey_manager(platform::HotkeyManagerPtr& manager,
                             const HotkeyManagerFactory& create);

struct RegisteredBindings {
    HotkeyBindings bindings;               // quit replaced when a fallback was used
    std::optional<std::string> quit_text;  // "P" or "O" when the quit key moved
};

// Registers show/hide, screenshot (if allowed), voice (if allowed; a refusal
// is only logged), close-response and quit (with the P, then O fallback), in
// that order. Stops at the first error, keeping what was registered before.
Result<RegisteredBindings> register_bindings(platform::GlobalHotkeyManager& manager,
                                             const HotkeyBindings& bindings,
                                             bool screenshot_allowed, bool voice_allowed,
                                             std::ostream& log = std::cerr);

using SaveConfig = std::function<void(const config::AppConfig&)>;

// Registers the configured hotkeys unless they already are. A moved quit key
// is written into the configuration and saved through `save_config` at once.
void apply_hotkeys(HotkeyRegistration& state, config::AppConfig& config,
                   std::span<const std::string> features, const SaveConfig& save_config,
                   std::ostream& log = std::cerr);

// The registration half of the hotkey editor, after a new key text was
// stored in the configuration: logs "Apply hotkeys: ...", and when the
// bindings changed moves the registration to them (or, while unregistered,
// only stores them). When the new set is refused the old one is restored.
void rebind_hotkeys(HotkeyRegistration& state, config::AppConfig& config,
                    std::span<const std::string> features, const SaveConfig& save_config,
                    std::ostream& log = std::cerr);

// Releases every registered binding (failures ignored).
void unregister_hotkeys(HotkeyRegistration& state);

}  // namespace zarvik::app
