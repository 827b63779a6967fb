/*
 * Turns the configuration and the bar's geometry into window options and command lists; nothing
 * here talks to a window itself. The placement helpers first pick the monitor the bar belongs to,
 * then shift or flip a rectangle against that monitor's work area. The option builders describe a
 * window when it is opened, and the command builders restate the settings that may change while it
 * is open. The only state carried between calls is the last position sent, which the caller keeps
 * and passes in by reference.
 */
#include "app/window_control.h"

#include <algorithm>

namespace zarvik::app {

// One overlapping strip of the bar is enough, but touching an edge is not: on a 1920 wide screen
// at x 0, a saved x of 1919 or -319 is accepted, while 1920 and -320 are refused.
bool placement_accepted(const config::WindowPosition& p, std::span<const platform::ScreenInfo> screens) {
    if (screens.empty()) return true;
    for (const auto& screen : screens) {
        const double dx = screen.rect.x, dy = screen.rect.y;
        const double dw = screen.rect.width, dh = screen.rect.height;
        if (p.x + 320.0 > dx && p.x < dx + dw && p.y + 30.0 > dy && p.y < dy + dh) return true;
    }
    return false;
}

namespace {
using namespace gui::cmd;

// Used for the place above the bar and for measuring room on both sides. The place under the bar
// arrives ready-made in `desired`, so whoever computes that must use the same gap for the two to
// agree.
constexpr float kGapToBar = 10.0f;

float overlap(const gui::Rect& a, const gui::Rect& b) {
    const float w = std::min(a.max.x, b.max.x) - std::max(a.min.x, b.min.x);
    const float h = std::min(a.max.y, b.max.y) - std::max(a.min.y, b.min.y);
    return w > 0.0f && h > 0.0f ? w * h : 0.0f;
}

// Zero for a point inside the rectangle or on its edge, which monitor_of uses as its containment
// test.
float distance_sq(const gui::Rect& r, Vec2 p) {
    const float dx = std::max({r.min.x - p.x, 0.0f, p.x - r.max.x});
    const float dy = std::max({r.min.y - p.y, 0.0f, p.y - r.max.y});
    return dx * dx + dy * dy;
}

// The monitor a window belongs to: the one holding its centre, else the
// one it overlaps most, else the nearest.
const gui::Rect* monitor_of(const gui::Rect& window, std::span<const gui::Rect> areas) {
    if (areas.empty()) return nullptr;
    const Vec2 centre{(window.min.x + window.max.x) / 2.0f, (window.min.y + window.max.y) / 2.0f};
    const gui::Rect* best = &areas.front();
    // Overlap is never negative, so -1 makes the first area replace the initial choice and set a
    // real distance. When the window overlaps nothing, every overlap is 0 and the distance from
    // its centre decides.
    float best_overlap = -1.0f, best_distance = 0.0f;
    for (const gui::Rect& area : areas) {
        if (distance_sq(area, centre) == 0.0f) return &area;
        const float o = overlap(window, area);
        const float d = distance_sq(area, centre);
        if (o > best_overlap || (o == best_overlap && d < best_distance)) {
            best = &area;
            best_overlap = o;
            best_distance = d;
        }
    }
    return best;
}

// Shifts [start, start + length) into [low, high) as little as possible;
// the low edge wins when it does not fit at all.
float shift_into(float start, float length, float low, float high) {
    // The high edge is handled first so that the low edge has the last word. In [0, 1920), a start
    // of 1800 with length 320 becomes 1600; with length 2000 it becomes -80 and is then raised to
    // 0.
    if (start + length > high) start = high - length;
    return std::max(start, low);
}

gui::ViewportOptions overlay(const config::AppConfig& config, const char* title) {
    gui::ViewportOptions o;
    o.title = title;
    o.resizable = false;
    o.transparent = true;
    o.taskbar = false;
    if (config.always_on_top) o.level = gui::WindowLevel::AlwaysOnTop;
    return o;
}

// The response window and the voice indicator: bare panels the program places.
gui::ViewportOptions placed_panel(const config::AppConfig& config, const char* title,
                                  Vec2 position, Vec2 inner_size) {
    gui::ViewportOptions o = overlay(config, title);
    o.inner_size = inner_size;
    o.position = position;
    o.decorations = false;
    o.visible = true;
    // Shown beside the bar while the user works elsewhere: never takes the keys.
    o.focusable = false;
    return o;
}

std::vector<WindowCommand> placed_panel_commands(const config::AppConfig& config, Vec2 position,
                                                 std::optional<Vec2>& position_sent,
                                                 bool passthrough) {
    std::vector<WindowCommand> out;
    // The comparison is with the last position sent, not with the previous frame, so slow drift
    // adds up: a first step of 0.5 gives 0.25 and is held back, a second gives 1.0 and goes out.
    if (position_changed(position_sent, position)) {
        out.push_back(OuterPosition{position});
        position_sent = position;
    }
    out.push_back(Transparent{true});
    out.push_back(Decorations{false});
    // Passthrough is only ever switched on here; a caller passing false sends no command about it.
    if (passthrough) out.push_back(MousePassthrough{true});
    out.push_back(Resizable{false});
    out.push_back(ContentProtection{config.stealth});
    out.push_back(Level{window_level(config)});
    return out;
}
}  // namespace

// The monitor is chosen by the bar, not by the window, so a window reaching over a screen border
// is pulled back to the bar's side. With a work area from 0 to 1080, a bar at 1000 to 1030 and a
// window 200 high wanted at 1040, the bottom would be 1240, so it moves to 1000 - 10 - 200 = 790.
// If that were above the area's top, y would stay under the bar.
Vec2 place_near_bar(gui::Rect desired, gui::Rect bar, std::span<const gui::Rect> work_areas) {
    const gui::Rect* area = monitor_of(bar, work_areas);
    if (!area) return desired.min;
    const float width = desired.width(), height = desired.height();
    Vec2 at = desired.min;
    if (at.y + height > area->max.y) {
        const float above = bar.min.y - kGapToBar - height;
        if (above >= area->min.y) at.y = above;
    }
    at.x = shift_into(at.x, width, area->min.x, area->max.x);
    return at;
}

// With a work area from 0 to 1080, a bar at 1000 to 1030 and `least` 200, only 40 is left below,
// so the result is the 990 above. When neither side has `least`, the returned height is more than
// the real room and the window can overhang.
std::optional<float> room_near_bar(gui::Rect bar, std::span<const gui::Rect> work_areas, float least) {
    const gui::Rect* area = monitor_of(bar, work_areas);
    if (!area) return std::nullopt;
    const float below = area->max.y - (bar.max.y + kGapToBar);
    if (below >= least) return below;
    const float above = bar.min.y - kGapToBar - area->min.y;
    return std::max({below, above, least});
}

// A bar lying across two monitors is inside neither and gets moved, to the one holding its centre.
// With monitors meeting at x 1920, a bar from 1800 to 2120 has its centre at 1960 and goes to x
// 1920.
std::optional<Vec2> keep_on_monitor(gui::Rect bar, std::span<const gui::Rect> work_areas) {
    for (const gui::Rect& area : work_areas) {
        if (bar.min.x >= area.min.x && bar.max.x <= area.max.x && bar.min.y >= area.min.y &&
            bar.max.y <= area.max.y)
            return std::nullopt;
    }
    const gui::Rect* area = monitor_of(bar, work_areas);
    if (!area) return std::nullopt;
    return Vec2{shift_into(bar.min.x, bar.width(), area->min.x, area->max.x),
                shift_into(bar.min.y, bar.height(), area->min.y, area->max.y)};
}

// Normal is spelled out, unlike in overlay, because the commands must also lower an open window
// after always_on_top is switched off.
gui::WindowLevel window_level(const config::AppConfig& config) {
    return config.always_on_top ? gui::WindowLevel::AlwaysOnTop : gui::WindowLevel::Normal;
}

bool position_changed(const std::optional<Vec2>& sent, Vec2 now) {
    if (!sent) return true;
    const float dx = now.x - sent->x, dy = now.y - sent->y;
    return dx * dx + dy * dy > 0.5f;
}

gui::ViewportOptions main_window_options(const config::AppConfig& config,
                                         std::optional<Vec2> position,
                                         std::optional<gui::IconImage> icon) {
    gui::ViewportOptions o = overlay(config, "Zarvik");
    o.inner_size = kMainInnerSize;
    o.decorations = false;
    o.position = position;
    o.icon = std::move(icon);
    return o;
}

gui::ViewportOptions response_window_options(const config::AppConfig& config, Vec2 position,
                                             Vec2 inner_size) {
    gui::ViewportOptions o = placed_panel(config, "Zarv Response", position, inner_size);
    o.mouse_passthrough = true;
    return o;
}

gui::ViewportOptions voice_indicator_options(const config::AppConfig& config, Vec2 position,
                                             Vec2 inner_size) {
    return placed_panel(config, "Zarv Voice", position, inner_size);
}

gui::ViewportOptions bar_tooltip_options(const config::AppConfig& config, Vec2 position, Vec2 inner_size) {
    gui::ViewportOptions o = placed_panel(config, "Zarvik Tooltip", position, inner_size);
    o.mouse_passthrough = true;
    // Overrides the level from the configuration, so the tooltip stays on top even when
    // always_on_top is off.
    o.level = gui::WindowLevel::AlwaysOnTop;
    return o;
}

gui::ViewportOptions bar_menu_options(const config::AppConfig& config, Vec2 position, Vec2 inner_size) {
    gui::ViewportOptions o = placed_panel(config, "Zarvik Menu", position, inner_size);
    o.level = gui::WindowLevel::AlwaysOnTop;
    return o;
}

// Built on overlay rather than placed_panel, so it is not made unfocusable and the user can type
// in it; settings_options does the same.
gui::ViewportOptions key_setup_options(const config::AppConfig& config) {
    gui::ViewportOptions o = overlay(config, "Zarvik - Setup");
    o.inner_size = kKeySetupInnerSize;
    return o;
}

gui::ViewportOptions settings_options(const config::AppConfig& config) {
    gui::ViewportOptions o = overlay(config, "Settings");
    o.inner_size = kSettingsInnerSize;
    return o;
}

// Carries no position, so repeating these commands does not pull the bar back from where it has
// been moved.
std::vector<WindowCommand> main_window_commands(const config::AppConfig& config) {
    return {ContentProtection{config.stealth}, Level{window_level(config)}};
}

std::vector<WindowCommand> response_window_commands(const config::AppConfig& config,
                                                    Vec2 position,
                                                    std::optional<Vec2>& position_sent,
                                                    std::optional<Vec2> resized) {
    std::vector<WindowCommand> out = placed_panel_commands(config, position, position_sent, true);
    if (resized) out.push_back(InnerSize{*resized});
    return out;
}

std::vector<WindowCommand> voice_indicator_commands(const config::AppConfig& config,
                                                    Vec2 position,
                                                    std::optional<Vec2>& position_sent) {
    return placed_panel_commands(config, position, position_sent, false);
}

std::vector<WindowCommand> key_setup_commands(const config::AppConfig& config) {
    return {Level{window_level(config)}, Transparent{true}, ContentProtection{config.stealth}};
}

std::vector<WindowCommand> settings_commands(const config::AppConfig& config) {
    return {Level{window_level(config)}, ContentProtection{config.stealth}};
}

std::vector<WindowCommand> visibility_commands(bool visible) {
    std::vector<WindowCommand> out{Visible{visible}};
    // Focus follows Visible because a hidden window cannot take the focus.
    if (visible) out.push_back(Focus{});
    return out;
}

}  // namespace zarvik::app
