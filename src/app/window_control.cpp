#include "app/window_control.h"

namespace zarvik::app {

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
    return o;
}

std::vector<WindowCommand> placed_panel_commands(const config::AppConfig& config, Vec2 position,
                                                 std::optional<Vec2>& position_sent,
                                                 bool passthrough) {
    std::vector<WindowCommand> out;
    if (position_changed(position_sent, position)) {
        out.push_back(OuterPosition{position});
        position_sent = position;
    }
    out.push_back(Transparent{true});
    out.push_back(Decorations{false});
    if (passthrough) out.push_back(MousePassthrough{true});
    out.push_back(Resizable{false});
    out.push_back(ContentProtection{config.stealth});
    out.push_back(Level{window_level(config)});
    return out;
}
}  // namespace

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
    if (visible) out.push_back(Focus{});
    return out;
}

}  // namespace zarvik::app
