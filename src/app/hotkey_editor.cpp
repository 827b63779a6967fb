#include "app/hotkey_editor.h"

#include <ostream>

#include "app/hotkey_registration.h"
#include "gui/gui.h"

namespace zarvik::app {

namespace {

struct RowSpec {
    std::string_view label;
    HotkeyAction action;
    std::string_view feature;  // empty: always enabled
};

constexpr std::array<RowSpec, kHotkeyActionCount> kRows{{
    {"Screenshot", HotkeyAction::Screenshot, config::kFeatureScreenshot},
    {"Voice hold", HotkeyAction::Voice, config::kFeatureVoice},
    {"Close response", HotkeyAction::CloseResponse, {}},
    {"Show/Hide", HotkeyAction::ShowHide, {}},
    {"Quit app", HotkeyAction::Quit, {}},
}};

bool action_allowed(const AppState& s, HotkeyAction action) {
    if (action == HotkeyAction::Screenshot) return s.has_feature(config::kFeatureScreenshot);
    if (action == HotkeyAction::Voice) return s.has_feature(config::kFeatureVoice);
    return true;
}

}  // namespace

std::array<HotkeyGridRow, kHotkeyActionCount> hotkey_grid_model(const AppState& s) {
    std::array<HotkeyGridRow, kHotkeyActionCount> rows{};
    for (size_t i = 0; i < kRows.size(); ++i) {
        const RowSpec& spec = kRows[i];
        const bool armed = s.editing_slot == size_t(spec.action);
        rows[i] = HotkeyGridRow{spec.label, spec.action, action_allowed(s, spec.action),
                                armed ? std::string(kArmedChipText)
                                      : hotkey_display_text(hotkey_text(s.config.hotkeys, spec.action)),
                                armed};
    }
    return rows;
}

std::array<DesktopShortcutRow, kHotkeyActionCount> desktop_shortcut_rows(const AppState& s,
                                                                         const platform::DesktopShortcuts& desktop) {
    using Phase = platform::DesktopShortcuts::Phase;
    std::array<DesktopShortcutRow, kHotkeyActionCount> rows{};
    for (size_t i = 0; i < kRows.size(); ++i) {
        const RowSpec& spec = kRows[i];
        const bool allowed = action_allowed(s, spec.action);
        std::string key;
        if (desktop.phase == Phase::Ended) {
            key = "off";
        } else if (desktop.phase == Phase::Waiting) {
            key = allowed ? "waiting" : "not set";
        } else {
            key = "not set";
            const std::string_view id = hotkey_purpose(spec.action).id;
            for (const auto& shortcut : desktop.shortcuts)
                if (shortcut.id == id && !shortcut.trigger.empty()) key = shortcut.trigger;
        }
        rows[i] = DesktopShortcutRow{spec.label, spec.action, allowed, std::move(key)};
    }
    return rows;
}

std::string desktop_shortcuts_line(const platform::DesktopShortcuts& desktop) {
    using Phase = platform::DesktopShortcuts::Phase;
    switch (desktop.phase) {
    case Phase::Waiting: return "Waiting for the desktop to confirm them.";
    case Phase::Bound:
        return desktop.version >= 2 ? "Set by your desktop:" : "Set by your desktop; change them in its shortcut settings.";
    case Phase::Ended: return "Off until restart: " + desktop.problem + ".";
    }
    return "";
}

std::optional<HotkeyAction> hotkey_taken_by(const config::HotkeyConfig& hotkeys, HotkeyAction action,
                                            std::string_view key_text) {
    const auto wanted = canonical_hotkey_text(key_text);
    if (!wanted) return std::nullopt;
    for (const HotkeyActionInfo& other : hotkey_actions()) {
        if (other.action == action) continue;
        if (canonical_hotkey_text(hotkey_text(hotkeys, other.action)) == wanted) return other.action;
    }
    return std::nullopt;
}

std::optional<std::string> captured_key_text(gui::Key key) {
    using gui::Key;
    if (key == Key::Escape) return "ESC";
    if (key >= Key::A && key <= Key::Z) return std::string(1, char('A' + (int(key) - int(Key::A))));
    if (key >= Key::Num0 && key <= Key::Num9) return std::string(1, char('0' + (int(key) - int(Key::Num0))));
    if (key >= Key::F1 && key <= Key::F35) return "F" + std::to_string(1 + int(key) - int(Key::F1));
    return std::nullopt;
}

void capture_hotkey_key(AppState& s, gui::Frame& frame) {
    if (s.editing_slot >= kHotkeyActionCount) {
        s.hotkey_refusal.reset();
        return;
    }
    const auto action = static_cast<HotkeyAction>(s.editing_slot);
    if (!action_allowed(s, action)) {
        s.editing_slot = kNoHotkeyAction;
        s.hotkey_refusal.reset();
        return;
    }
    std::optional<std::string> text;
    for (const gui::KeyEvent& key : frame.input().keys) {
        if (!key.down) continue;
        if ((text = captured_key_text(key.key))) break;
    }
    if (!text) return;
    // A key another action has would leave that action dead: refused,
    // nothing stored, and the chip stays armed for another key.
    if (auto owner = hotkey_taken_by(s.config.hotkeys, action, *text)) {
        std::string label;
        for (const RowSpec& spec : kRows)
            if (spec.action == *owner) label = spec.label;
        s.hotkey_refusal = "Ctrl+" + hotkey_display_text(*text) + " is already " + label + ".";
        return;
    }
    s.hotkey_refusal.reset();

    s.log() << "Update hotkey " << hotkey_action_info(action).name << " -> " << *text << '\n' << std::flush;
    hotkey_text(s.config.hotkeys, action) = *text;
    rebind_hotkeys(s.hotkeys, s.config, s.account.features,
                   [&s](const config::AppConfig&) { s.save_configuration(); }, s.log());
    s.request_settings_sync();
    s.editing_slot = kNoHotkeyAction;
}

void install_hotkey_editor(AppState& state) { state.hooks.capture_hotkey_key = capture_hotkey_key; }

}  // namespace zarvik::app
