/*
 * Turns hotkey text into a modifier mask, key code and id, and turns such a binding back into one
 * normal spelling. Parsing cuts the text at each plus sign, looks words up in the two name tables
 * and hands the result to make_binding; binding_text reads the key table the other way, so the
 * order of its rows matters there. The manager at the end accepts registrations without grabbing
 * keys and holds a channel open so that its event stream stays connected.
 */
#include "platform/global_hotkeys.h"

#include <array>
#include <charconv>
#include <optional>

#include "support/text.h"

namespace zarvik::platform {

namespace {

using support::equals_ignore_ascii_case;

// Lookup compares whole words, so "Cmd" and "CmdOrCtrl" can map to different bits whatever their
// order in the table.
struct NamedModifier {
    std::string_view name;
    uint8_t bit;
};

// "Cmd"/"Command" stand for the logo key here; "CmdOrCtrl" is Control.
constexpr std::array kModifierNames{
    NamedModifier{"CmdOrCtrl", kModControl},     NamedModifier{"CommandOrControl", kModControl},
    NamedModifier{"CmdOrControl", kModControl},  NamedModifier{"CommandOrCtrl", kModControl},
    NamedModifier{"Ctrl", kModControl},          NamedModifier{"Control", kModControl},
    NamedModifier{"Shift", kModShift},           NamedModifier{"Alt", kModAlt},
    NamedModifier{"Option", kModAlt},
    NamedModifier{"Super", kModSuper},           NamedModifier{"Meta", kModSuper},
    NamedModifier{"Cmd", kModSuper},             NamedModifier{"Command", kModSuper},
};

// Several rows may share a key. Parsing accepts each spelling, while binding_text stops at the
// first row, so "Esc" comes back as "Escape". Put a new alias below the normal name.
struct NamedKey {
    std::string_view name;
    HotkeyKey key;
};

// Named keys besides letters, digits and function keys. The first name of a
// key is its normalised name.
constexpr std::array kKeyNames{
    NamedKey{"Escape", HotkeyKey::Escape},        NamedKey{"Esc", HotkeyKey::Escape},
    NamedKey{"Space", HotkeyKey::Space},          NamedKey{"Tab", HotkeyKey::Tab},
    NamedKey{"Enter", HotkeyKey::Enter},          NamedKey{"Return", HotkeyKey::Enter},
    NamedKey{"Backspace", HotkeyKey::Backspace},  NamedKey{"Delete", HotkeyKey::Delete},
    NamedKey{"Insert", HotkeyKey::Insert},        NamedKey{"Home", HotkeyKey::Home},
    NamedKey{"End", HotkeyKey::End},              NamedKey{"PageUp", HotkeyKey::PageUp},
    NamedKey{"PageDown", HotkeyKey::PageDown},    NamedKey{"ArrowUp", HotkeyKey::ArrowUp},
    NamedKey{"Up", HotkeyKey::ArrowUp},           NamedKey{"ArrowDown", HotkeyKey::ArrowDown},
    NamedKey{"Down", HotkeyKey::ArrowDown},       NamedKey{"ArrowLeft", HotkeyKey::ArrowLeft},
    NamedKey{"Left", HotkeyKey::ArrowLeft},       NamedKey{"ArrowRight", HotkeyKey::ArrowRight},
    NamedKey{"Right", HotkeyKey::ArrowRight},     NamedKey{"Minus", HotkeyKey::Minus},
    NamedKey{"Equal", HotkeyKey::Equal},          NamedKey{"BracketLeft", HotkeyKey::BracketLeft},
    NamedKey{"BracketRight", HotkeyKey::BracketRight},
    NamedKey{"Backslash", HotkeyKey::Backslash},  NamedKey{"Semicolon", HotkeyKey::Semicolon},
    NamedKey{"Quote", HotkeyKey::Quote},          NamedKey{"Backquote", HotkeyKey::Backquote},
    NamedKey{"Comma", HotkeyKey::Comma},          NamedKey{"Period", HotkeyKey::Period},
    NamedKey{"Slash", HotkeyKey::Slash},
};

// Changes a to z only and ignores the locale, so key codes come out the same on every system.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<uint8_t> modifier_of(std::string_view word) {
    for (const auto& m : kModifierNames)
        if (equals_ignore_ascii_case(word, m.name)) return m.bit;
    return std::nullopt;
}

// Tries the spellings in turn: bare character, KeyX, DigitN, function key, then the name table.
// Letters are upper-cased first because the code is the upper-case ASCII value: "h" and "KeyH"
// both give 0x48.
std::optional<HotkeyKey> key_of(std::string_view word) {
    // Bare letters and digits: a stored "F" reaches us as "CmdOrCtrl+F".
    if (word.size() == 1 && is_letter(word[0])) return HotkeyKey(ascii_upper(word[0]));
    if (word.size() == 1 && is_digit(word[0])) return HotkeyKey(word[0]);
    if (word.size() == 4 && equals_ignore_ascii_case(word.substr(0, 3), "Key") && is_letter(word[3]))
        return HotkeyKey(ascii_upper(word[3]));
    if (word.size() == 6 && equals_ignore_ascii_case(word.substr(0, 5), "Digit") && is_digit(word[5]))
        return HotkeyKey(word[5]);
    // Two or three characters starting with F; a lone "F" was already taken as a letter. Barring 0
    // after the F rejects "F0" and "F05", so each function key has one number form.
    if (word.size() >= 2 && word.size() <= 3 && (word[0] == 'F' || word[0] == 'f') && word[1] != '0') {
        int n = 0;
        auto digits = word.substr(1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // The whole rest must be a number, which refuses "F1x"; the lower bound refuses "F-1",
        // since from_chars accepts a minus sign. "F5" gives 0x101 + 5 - 1 = 0x105, and "F36" is
        // out of range.
        if (ec == std::errc() && end == digits.data() + digits.size() && n >= 1 &&
            n <= kMaxFunctionKey)
            return HotkeyKey(uint16_t(HotkeyKey::F1) + n - 1);
        // Giving up here loses no named key, as no name of this length in the table starts with F.
        return std::nullopt;
    }
    for (const auto& k : kKeyNames)
        if (equals_ignore_ascii_case(word, k.name)) return k.key;
    return std::nullopt;
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

// The key fills the low 16 bits and the modifiers start at bit 16. Control (2) with Q (0x51) gives
// 0x20051.
HotkeyBinding make_binding(uint8_t modifiers, HotkeyKey key) {
    // Modifiers and key packed side by side: distinct bindings never share an id.
    return HotkeyBinding{modifiers, key, (uint32_t(modifiers) << 16) | uint32_t(key)};
}

// Modifiers may come in any order and may repeat, since their bits are or-ed together.
// "Shift+Ctrl+F5" collects 1 | 2 = 3 and ends with id 0x30105.
Result<HotkeyBinding> parse_hotkey(std::string_view text) {
    // Blank text gets its own message; otherwise the loop would report an empty part.
    if (support::trim(text).empty()) return fail("empty hotkey text");
    uint8_t modifiers = 0;
    std::string_view rest = text;
    while (true) {
        size_t plus = rest.find('+');
        std::string_view part = support::trim(rest.substr(0, plus));
        // Catches "Ctrl+", "+A" and "Ctrl++A". The plus character therefore cannot itself be
        // written as a key.
        if (part.empty()) return fail("hotkey " + quoted(text) + " has an empty part");
        if (plus == std::string_view::npos) {
            // Checked before the key lookup so that "Ctrl+Shift" is reported as lacking a key, not
            // as having an unknown one.
            if (modifier_of(part)) return fail("hotkey " + quoted(text) + " has no key");
            auto key = key_of(part);
            if (!key) return fail("unknown key " + quoted(part) + " in hotkey " + quoted(text));
            return make_binding(modifiers, *key);
        }
        auto bit = modifier_of(part);
        if (!bit) return fail("unknown modifier " + quoted(part) + " in hotkey " + quoted(text));
        modifiers |= *bit;
        // A trailing plus leaves an empty rest, which the next round refuses, so the loop always
        // ends in a return.
        rest = rest.substr(plus + 1);
    }
}

namespace {

class UnboundHotkeyManager final : public GlobalHotkeyManager {
public:
    UnboundHotkeyManager() {
        auto [tx, rx] = support::make_channel<HotkeyEvent>();
        events_tx_ = std::move(tx);
        events_rx_ = std::move(rx);
    }
    Status register_hotkey(const HotkeyBinding&) override { return {}; }
    Status unregister_hotkey(const HotkeyBinding&) override { return {}; }
    // Its sender lives as long as the manager, so the stream ends with it.
    support::Receiver<HotkeyEvent> take_events() override { return std::move(events_rx_); }

private:
    // Nothing is sent through it; it is kept because dropping it would disconnect the receiver
    // while the manager still lives.
    support::Sender<HotkeyEvent> events_tx_;
    support::Receiver<HotkeyEvent> events_rx_;
};

}  // namespace

HotkeyManagerPtr make_unbound_hotkey_manager() { return std::make_unique<UnboundHotkeyManager>(); }

// Modifiers come out in a fixed order whatever order was typed: "shift+ctrl+q" becomes
// "Control+Shift+KeyQ", which parses back to the same binding.
std::string binding_text(const HotkeyBinding& binding) {
    std::string out;
    if (binding.modifiers & kModControl) out += "Control+";
    if (binding.modifiers & kModAlt) out += "Alt+";
    if (binding.modifiers & kModShift) out += "Shift+";
    if (binding.modifiers & kModSuper) out += "Super+";
    auto k = uint16_t(binding.key);
    if (k >= 'A' && k <= 'Z') return out + "Key" + char(k);
    if (k >= '0' && k <= '9') return out + "Digit" + char(k);
    if (k >= uint16_t(HotkeyKey::F1) && k <= uint16_t(HotkeyKey::F35))
        return out + "F" + std::to_string(k - uint16_t(HotkeyKey::F1) + 1);
    for (const auto& named : kKeyNames)
        if (named.key == binding.key) return out + std::string(named.name);
    // Reached by a key without a row, such as None; parse_hotkey does not accept this word.
    return out + "Unknown";
}

}  // namespace zarvik::platform
