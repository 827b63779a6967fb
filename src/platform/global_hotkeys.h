#pragma once
// The global hotkey facility: parse a hotkey text into a binding, register
// bindings with the system, and read their press/release events.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "support/channel.h"
#include "support/result.h"

namespace zarvik::platform {

// Modifier bits of a binding. "CmdOrCtrl" is Control on this platform.
enum Modifier : uint8_t {
    kModShift = 1 << 0,
    kModControl = 1 << 1,
    kModAlt = 1 << 2,
    kModSuper = 1 << 3,
};

// Key codes of the parser. Values are fixed because they go into the id:
// letters and digits are their ASCII upper-case code, function key n is
// 0x100 + n, the rest are listed below.
enum class HotkeyKey : uint16_t {
    None = 0,
    Escape = 0x1B,
    Space = 0x20,
    Tab = 0x09,
    Enter = 0x0D,
    Backspace = 0x08,
    Delete = 0x7F,
    Insert = 0x80,
    Home,
    End,
    PageUp,
    PageDown,
    ArrowUp,
    ArrowDown,
    ArrowLeft,
    ArrowRight,
    Minus,
    Equal,
    BracketLeft,
    BracketRight,
    Backslash,
    Semicolon,
    Quote,
    Backquote,
    Comma,
    Period,
    Slash,
    F1 = 0x101,   // F1 + (n - 1) is function key n
    F35 = 0x123,
};

inline constexpr int kMaxFunctionKey = 35;

// What the facility makes of a hotkey text. The id is derived from the
// modifiers and the key only, so the same text gives the same id in every run.
struct HotkeyBinding {
    uint8_t modifiers = 0;
    HotkeyKey key = HotkeyKey::None;
    uint32_t id = 0;
    friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;
};

enum class HotkeyState : uint8_t { Pressed, Released };

struct HotkeyEvent {
    uint32_t id = 0;
    HotkeyState state = HotkeyState::Pressed;
    friend bool operator==(const HotkeyEvent&, const HotkeyEvent&) = default;
};

// Parses "CmdOrCtrl+KeyH", "Ctrl+Shift+F5", "Alt+Escape", ... Words are
// matched without regard to ASCII case; the last part is the key.
Result<HotkeyBinding> parse_hotkey(std::string_view text);

// Builds a binding from parts (the id follows from them).
HotkeyBinding make_binding(uint8_t modifiers, HotkeyKey key);

// Normalised text of a binding, e.g. "Control+KeyQ"; used in error texts.
std::string binding_text(const HotkeyBinding& binding);

// What a binding is for, for facilities that bind by name (the desktop
// portal): a stable id ("screenshot") and a line for the desktop's dialog.
struct HotkeyPurpose {
    std::string_view id;
    std::string_view description;
};

// The shortcuts as a desktop that assigns them reports them (the portal's
// GlobalShortcuts): the keys are the desktop's to change, not ours.
struct DesktopShortcuts {
    enum class Phase : uint8_t {
        Waiting,  // no answer yet (the desktop may be showing its dialog)
        Bound,    // the desktop took them
        Ended,    // refused, closed by the desktop, or its service went away
    };
    struct Shortcut {
        std::string id;
        std::string trigger;  // as the desktop shows it, e.g. "Ctrl+Q"; may be empty
    };
    Phase phase = Phase::Waiting;
    uint32_t version = 0;  // of the portal interface; 2 and later can open the desktop's editor
    std::vector<Shortcut> shortcuts;
    std::string problem;  // why they ended, for the user
};

// Registration handle of the facility. Register and unregister run on one
// thread (the GUI thread); events are produced on the facility's own thread.
class GlobalHotkeyManager {
public:
    virtual ~GlobalHotkeyManager() = default;

    virtual Status register_hotkey(const HotkeyBinding& binding) = 0;
    virtual Status unregister_hotkey(const HotkeyBinding& binding) = 0;

    // Registers a binding with what it is for; key grabs need only the keys.
    virtual Status register_named(const HotkeyBinding& binding, const HotkeyPurpose& /*purpose*/) {
        return register_hotkey(binding);
    }

    // Where the desktop assigns the keys: what it reports. Cheap; called
    // while drawing.
    virtual std::optional<DesktopShortcuts> desktop_shortcuts() const { return std::nullopt; }

    // Called (on the facility's thread) whenever what desktop_shortcuts()
    // returns changes, so the window showing it can redraw.
    virtual void on_desktop_shortcuts_change(std::function<void()> /*changed*/) {}

    // Asks the desktop to show its own editor for these shortcuts (portal
    // version 2); never blocks.
    virtual Status configure_desktop_shortcuts() { return fail("the desktop offers no shortcut editor"); }

    // The event stream, handed out once (later calls give an empty receiver).
    // It reports Disconnected after the manager is destroyed.
    virtual support::Receiver<HotkeyEvent> take_events() = 0;
};

using HotkeyManagerPtr = std::unique_ptr<GlobalHotkeyManager>;

// The platform's manager (X11: its own display connection and event thread).
Result<HotkeyManagerPtr> create_global_hotkey_manager();

// A manager that takes every binding and grabs nothing: where the desktop
// gives no global keys, the actions arrive through the control channel
// (zarvik --send) instead, and this keeps the registration rules running.
HotkeyManagerPtr make_unbound_hotkey_manager();

}  // namespace zarvik::platform
