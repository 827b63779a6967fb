#pragma once
// What the program says about its native windows and what it learns from
// them each frame. No GLFW or X11 here: the program core includes this.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zarvik::gui {

using Clock = std::chrono::steady_clock;

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const Vec2&, const Vec2&) = default;
};

// A rectangle in points: left-top corner and right-bottom corner.
struct Rect {
    Vec2 min;
    Vec2 max;
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

enum class WindowLevel { Normal, AlwaysOnTop };

// An RGBA picture, 8 bits per channel, rows top to bottom.
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// Options a native window is created with. Unset means the platform default.
struct ViewportOptions {
    std::string title;
    std::optional<Vec2> inner_size;  // points
    std::optional<Vec2> position;    // outer left-top, points
    std::optional<bool> resizable;
    std::optional<bool> transparent;
    std::optional<bool> decorations;
    std::optional<bool> taskbar;
    std::optional<bool> mouse_passthrough;
    std::optional<bool> visible;
    // false: the window never takes the keyboard focus, not even when shown.
    std::optional<bool> focusable;
    std::optional<WindowLevel> level;
    std::optional<IconImage> icon;
};

namespace cmd {
struct Close { friend bool operator==(const Close&, const Close&) = default; };
struct Visible { bool on; friend bool operator==(const Visible&, const Visible&) = default; };
struct Focus { friend bool operator==(const Focus&, const Focus&) = default; };
struct StartDrag { friend bool operator==(const StartDrag&, const StartDrag&) = default; };
struct OuterPosition { Vec2 pos; friend bool operator==(const OuterPosition&, const OuterPosition&) = default; };
struct InnerSize { Vec2 size; friend bool operator==(const InnerSize&, const InnerSize&) = default; };
struct Transparent { bool on; friend bool operator==(const Transparent&, const Transparent&) = default; };
struct Decorations { bool on; friend bool operator==(const Decorations&, const Decorations&) = default; };
struct Resizable { bool on; friend bool operator==(const Resizable&, const Resizable&) = default; };
struct Level { WindowLevel level; friend bool operator==(const Level&, const Level&) = default; };
struct ContentProtection { bool on; friend bool operator==(const ContentProtection&, const ContentProtection&) = default; };
struct MousePassthrough { bool on; friend bool operator==(const MousePassthrough&, const MousePassthrough&) = default; };
}  // namespace cmd

// A command addressed to the window whose frame is being drawn.
using WindowCommand =
    std::variant<cmd::Close, cmd::Visible, cmd::Focus, cmd::StartDrag, cmd::OuterPosition,
                 cmd::InnerSize, cmd::Transparent, cmd::Decorations, cmd::Resizable, cmd::Level,
                 cmd::ContentProtection, cmd::MousePassthrough>;

// Short text for logs and test failures, e.g. "InnerSize(320,30)".
std::string describe(const WindowCommand& command);

// Keys the program looks at; everything else arrives as Other.
enum class Key : uint16_t {
    Other = 0,
    Escape, Enter, Tab, Backspace, Space, Left, Right, Up, Down,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18,
    F19, F20, F21, F22, F23, F24, F25, F26, F27, F28, F29, F30, F31, F32, F33, F34, F35,
};

// One wheel notch scrolls about three lines of body text.
inline constexpr float kPointsPerScrollNotch = 50.0f;

struct KeyEvent {
    Key key = Key::Other;
    bool down = false;    // false: released
    bool repeat = false;  // an auto-repeated key-down
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// What one window's frame knows about its window and this frame's input.
struct FrameInput {
    double time = 0.0;        // seconds since the layer started
    float frame_time = 0.0f;  // seconds since this window's previous frame
    float scroll_delta_y = 0.0f;  // raw vertical scroll in points, positive = up
    std::vector<KeyEvent> keys;
    bool close_requested = false;
    std::optional<Rect> outer_rect;  // points
    float pixels_per_point = 1.0f;
    // Where windows may go: each monitor's area without panels and docks,
    // in points. Empty when the window system does not say.
    std::vector<Rect> work_areas;
};

}  // namespace zarvik::gui
