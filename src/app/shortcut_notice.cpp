/*
 * Finds which configured hotkeys collide with common Control shortcuts and words the result for
 * the user. The matching is done once, in taken_shortcuts; the bar notice joins its items into a
 * sentence, and the standard error notice is that sentence plus a line feed. Ending the bar notice
 * goes through a flag in AppState and a marker file.
 */
#include "app/shortcut_notice.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/app_state.h"
#include "app/hotkey_strings.h"

#include <fstream>
#include "support/text.h"

namespace zarvik::app {

namespace {

struct CommonShortcut {
    std::string_view key;
    std::string_view use;
};

// What Control plus these keys does in most Linux programs.
constexpr std::array<CommonShortcut, 14> kCommon{{
    {"A", "select all"}, {"C", "copy"},    {"F", "find"},   {"N", "new"},
    {"O", "open"},       {"P", "print"},   {"Q", "quit"},   {"S", "save"},
    {"T", "new tab"},    {"V", "paste"},   {"W", "close"},  {"X", "cut"},
    {"Y", "redo"},       {"Z", "undo"},
}};

}  // namespace

// Stored texts are trimmed and compared without regard to case, so " v " still matches V. With the
// default bindings H matches nothing, and the result is Control+Q (quit), Control+V (paste),
// Control+X (cut), Control+P (print).
std::vector<std::string> taken_shortcuts(const config::HotkeyConfig& h) {
    std::vector<std::string> out;
    for (const std::string* key : {&h.show_hide, &h.screenshot, &h.voice, &h.close_response, &h.quit}) {
        const std::string_view stored = support::trim(*key);
        for (const CommonShortcut& common : kCommon) {
            if (!support::equals_ignore_ascii_case(stored, common.key)) continue;
            std::string item = "Control+" + std::string(common.key) + " (" + std::string(common.use) + ")";
            // Two actions may hold the same key; it is then listed once.
            if (std::find(out.begin(), out.end(), item) == out.end()) out.push_back(std::move(item));
        }
    }
    return out;
}

namespace {
std::string listed(const std::vector<std::string>& taken) {
    std::string list;
    for (size_t i = 0; i < taken.size(); ++i) {
        if (i > 0) list += i + 1 == taken.size() ? " and " : ", ";
        list += taken[i];
    }
    return list;
}
}  // namespace

std::optional<std::string> taken_shortcuts_bar_notice(const config::HotkeyConfig& hotkeys) {
    const std::vector<std::string> taken = taken_shortcuts(hotkeys);
    if (taken.empty()) return std::nullopt;
    return "Zarvik's hotkeys take " + listed(taken) + " from other programs. Change them in Settings > Hotkeys.";
}

void hotkeys_card_seen(AppState& s) {
    if (!s.hotkeys_notice_due) return;
    s.hotkeys_notice_due = false;
    if (s.hotkeys_seen_marker.empty()) return;
    // The lambda owns a copy of the path, since it may run after this call has returned. Append
    // mode creates a missing file and leaves existing contents alone.
    s.spawn([marker = s.hotkeys_seen_marker] {
        std::ofstream out(marker, std::ios::binary | std::ios::app);
    });
}

std::optional<std::string> taken_shortcuts_notice(const config::HotkeyConfig& hotkeys) {
    auto notice = taken_shortcuts_bar_notice(hotkeys);
    if (!notice) return std::nullopt;
    return *notice + "\n";
}

std::string hotkeys_line(const config::HotkeyConfig& hotkeys) {
    auto key = [&](HotkeyAction action) {
        const std::string& stored = hotkey_text(hotkeys, action);
        // The canonical form only decides whether the stored text is usable; the text displayed is
        // the stored one or the action's default.
        const std::string_view used =
            canonical_hotkey_text(stored) ? std::string_view(stored) : hotkey_action_info(action).default_text;
        return "Control+" + hotkey_display_text(used);
    };
    return "Hotkeys: " + key(HotkeyAction::ShowHide) + " show/hide, " + key(HotkeyAction::Screenshot) +
           " screenshot question, hold " + key(HotkeyAction::Voice) + " to talk, " +
           key(HotkeyAction::CloseResponse) + " close answer, " + key(HotkeyAction::Quit) + " quit.\n";
}

}  // namespace zarvik::app
