#pragma once
// The five hotkey actions and the three text forms of a hotkey: the stored
// key text ("H", "ESC", "F5"), the canonical text handed to the facility
// ("CmdOrCtrl+KeyH") and the short display text drawn on key chips.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "platform/global_hotkeys.h"

namespace zarvik::app {

// In this order; the index is also the hotkey editor's slot (5 = none).
enum class HotkeyAction : uint8_t { ShowHide, Screenshot, Voice, CloseResponse, Quit };
inline constexpr size_t kHotkeyActionCount = 5;
inline constexpr size_t kNoHotkeyAction = 5;

struct HotkeyActionInfo {
    HotkeyAction action;
    std::string_view name;            // "ShowHide", as written in log lines
    std::string_view config_key;      // "show_hide"
    std::string_view default_text;    // "H"
    std::string_view fallback;        // "CmdOrCtrl+KeyH"
    std::string_view label;           // "Show/Hide"
};

const std::array<HotkeyActionInfo, kHotkeyActionCount>& hotkey_actions();
const HotkeyActionInfo& hotkey_action_info(HotkeyAction action);

// The stored key text of one action inside the configuration.
std::string& hotkey_text(config::HotkeyConfig& hotkeys, HotkeyAction action);
const std::string& hotkey_text(const config::HotkeyConfig& hotkeys, HotkeyAction action);

// "CmdOrCtrl+" + key token, or none when the stored text is unusable.
std::optional<std::string> canonical_hotkey_text(std::string_view stored);

// The label of a key chip; an unusable text is shown as typed, empty as "?".
std::string hotkey_display_text(std::string_view stored);

using HotkeyBindings = std::array<platform::HotkeyBinding, kHotkeyActionCount>;

// Bindings in action order. An unusable or unparsable stored text gives the
// action's fallback; nothing is reported and the configuration is untouched.
HotkeyBindings build_bindings(const config::HotkeyConfig& hotkeys);

}  // namespace zarvik::app
