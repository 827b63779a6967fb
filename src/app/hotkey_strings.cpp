/*
 * Turns the key texts kept in the configuration into bindings for the hotkey facility and into the
 * short labels on key chips. One constant table drives the bindings: build_bindings walks it,
 * fetches each stored text through hotkey_text, brings it to canonical form and parses the result.
 * The canonical and display paths trim, upper-case and classify a text with the same helpers, but
 * an unusable text yields nothing in the first and is shown in the second.
 */
#include "app/hotkey_strings.h"

#include <cstdint>

#include "support/text.h"

namespace zarvik::app {

namespace {

// hotkey_action_info indexes this table by enum value, so the rows must stay in enum order.
constexpr std::array<HotkeyActionInfo, kHotkeyActionCount> kActions{{
    {HotkeyAction::ShowHide, "ShowHide", "show_hide", "H", "CmdOrCtrl+KeyH", "Show/Hide"},
    {HotkeyAction::Screenshot, "Screenshot", "screenshot", "Q", "CmdOrCtrl+KeyQ", "Screenshot"},
    {HotkeyAction::Voice, "Voice", "voice", "V", "CmdOrCtrl+KeyV", "Voice hold"},
    {HotkeyAction::CloseResponse, "CloseResponse", "close_response", "X", "CmdOrCtrl+KeyX",
     "Close response"},
    // A broken quit text falls back to Escape, not to its default P.
    {HotkeyAction::Quit, "Quit", "quit", "P", "CmdOrCtrl+Escape", "Quit app"},
}};

// Upper-cases ASCII letters. Of the non-ASCII letters only the long s
// (U+017F) upper-cases into a letter the rules look at ("S" of "ESC"), so it
// is the one mapped; everything else is kept as it is.
std::string upper_case(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (uint8_t(c) == 0xC5 && i + 1 < s.size() && uint8_t(s[i + 1]) == 0xBF) {
            out += 'S';
            ++i;
        } else {
            out += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
        }
    }
    return out;
}

bool is_escape_word(std::string_view upper) { return upper == "ESC" || upper == "ESCAPE"; }

// "F" followed by at most two ASCII digits.
bool is_function_key_text(std::string_view upper) {
    if (upper.empty() || upper.size() > 3 || upper[0] != 'F') return false;
    for (char c : upper.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

const std::array<HotkeyActionInfo, kHotkeyActionCount>& hotkey_actions() { return kActions; }

const HotkeyActionInfo& hotkey_action_info(HotkeyAction action) {
    return kActions[size_t(action)];
}

std::string& hotkey_text(config::HotkeyConfig& hotkeys, HotkeyAction action) {
    switch (action) {
        case HotkeyAction::ShowHide: return hotkeys.show_hide;
        case HotkeyAction::Screenshot: return hotkeys.screenshot;
        case HotkeyAction::Voice: return hotkeys.voice;
        case HotkeyAction::CloseResponse: return hotkeys.close_response;
        case HotkeyAction::Quit: break;
    }
    return hotkeys.quit;
}

const std::string& hotkey_text(const config::HotkeyConfig& hotkeys, HotkeyAction action) {
    // The cast lets both overloads share one switch. The other overload only picks a member and
    // writes nothing, and the reference leaves here as const again.
    return hotkey_text(const_cast<config::HotkeyConfig&>(hotkeys), action);
}

std::optional<std::string> canonical_hotkey_text(std::string_view stored) {
    std::string_view trimmed = support::trim(stored);
    if (trimmed.empty()) return std::nullopt;
    std::string upper = upper_case(trimmed);
    std::string token;
    if (is_escape_word(upper)) {
        token = "Escape";
    } else if (is_function_key_text(upper)) {
        token = upper;
    } else {
        // Counts the bytes as typed, not the upper-cased ones: a lone long s is two bytes and is
        // refused here, although upper_case folds it to one letter.
        if (trimmed.size() != 1) return std::nullopt;
        char c = trimmed[0];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            token = std::string("Key") + upper[0];
        else if (c >= '0' && c <= '9')
            token = std::string("Digit") + c;
        else
            return std::nullopt;
    }
    return "CmdOrCtrl+" + token;
}

std::string hotkey_display_text(std::string_view stored) {
    std::string_view trimmed = support::trim(stored);
    if (trimmed.empty()) return "?";
    std::string upper = upper_case(trimmed);
    if (is_escape_word(upper)) return "Esc";
    // Recognised keys show in capitals, so "f5" becomes "F5" and "h" becomes "H"; longer unusable
    // texts keep their typed case.
    if (is_function_key_text(upper) || trimmed.size() == 1) return upper;
    return std::string(trimmed);
}

HotkeyBindings build_bindings(const config::HotkeyConfig& hotkeys) {
    HotkeyBindings out{};
    for (const auto& info : kActions) {
        auto text = canonical_hotkey_text(hotkey_text(hotkeys, info.action));
        auto parsed = platform::parse_hotkey(text ? *text : info.fallback);
        // A text with a canonical form can still be turned down by the parser, hence the second
        // try. The result is dereferenced unchecked, so each fallback in the table must be one
        // that parse_hotkey accepts.
        if (!parsed) parsed = platform::parse_hotkey(info.fallback);
        out[size_t(info.action)] = *parsed;
    }
    return out;
}

}  // namespace zarvik::app
