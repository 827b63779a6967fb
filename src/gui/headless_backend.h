#pragma once
// Windows that exist only in memory: ImGui contexts with no renderer, a
// clock the test moves, scripted input, and every command recorded in order.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gui/gui.h"
#include "gui/window_backend.h"

namespace zarvik::gui {

// Input for the next frame of one window.
struct ScriptedInput {
    std::optional<Vec2> mouse = std::nullopt;  // points, inside the window
    bool mouse_down = false;
    bool right_down = false;    // the secondary button
    float scroll_y = 0.0f;      // points, positive = up
    std::vector<KeyEvent> keys = {};
    std::string text = {};      // typed characters
    bool close_requested = false;
};

struct RecordedCommand {
    std::string window;  // viewport id, "" for the root
    WindowCommand command;
};

// What the headless windowing system knows about one window.
struct HeadlessWindow {
    std::string name;
    ViewportOptions options;
    std::optional<Rect> outer_rect;
    bool visible = true;
    bool content_protected = false;
    WindowLevel level = WindowLevel::Normal;
};

class HeadlessBackend final : public WindowBackend {
public:
    Status open(WindowId id, const std::string& name, const ViewportOptions& options,
                ImGuiContext* context) override;
    void close(WindowId id) override;
    void apply(WindowId id, const WindowCommand& command) override;
    void begin_frame(WindowId id, FrameInput& input) override;
    void end_frame(WindowId) override {}
    void fonts_rebuilt() override {}
    bool wait(std::optional<double> deadline) override;
    void wake() override;
    double now() override { return clock_; }
    uintptr_t create_texture(const unsigned char* rgba, int width, int height) override;
    void destroy_texture(uintptr_t texture) override;

    // Test controls.
    void advance(double seconds) { clock_ += seconds; }
    void set_pixels_per_point(float ppp) { pixels_per_point_ = ppp; }
    void set_work_areas(std::vector<Rect> areas) { work_areas_ = std::move(areas); }
    // Queues input for the next frame of the window `name` ("" = root).
    void script(const std::string& name, ScriptedInput input);
    // Marks input as arrived: the next wait() returns true.
    void post_input() { input_posted_ = true; }
    const std::vector<RecordedCommand>& commands() const { return commands_; }
    void clear_commands() { commands_.clear(); }
    // The window named `name`, if it exists now.
    const HeadlessWindow* window(const std::string& name) const;
    void set_outer_rect(const std::string& name, std::optional<Rect> rect);
    // Textures made and not yet given back, with their sizes.
    const std::map<uintptr_t, Vec2>& live_textures() const { return textures_; }

private:
    HeadlessWindow* find(const std::string& name);
    std::map<WindowId, HeadlessWindow> windows_;
    std::map<std::string, std::vector<ScriptedInput>> scripted_;
    std::map<WindowId, double> last_frame_;
    std::vector<RecordedCommand> commands_;
    double clock_ = 0.0;
    float pixels_per_point_ = 1.0f;
    std::vector<Rect> work_areas_;
    std::map<uintptr_t, Vec2> textures_;
    uintptr_t next_texture_ = 1;
    bool input_posted_ = false;
    std::mutex wake_mutex_;
    std::condition_variable wake_cv_;
    bool woken_ = false;
};

// A layer over the headless backend; `backend` stays valid while the Gui lives.
struct HeadlessGui {
    std::unique_ptr<Gui> gui;
    HeadlessBackend* backend = nullptr;
};
HeadlessGui open_headless_gui(const ViewportOptions& root_options);

}  // namespace zarvik::gui
