#include "gui/glfw_backend.h"
// Before the X11 headers, whose None is a macro.
#include "platform/desktop_session.h"
#include "support/trace.h"

#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/window_extras.h"

// Xlib names its status type with a macro; ours is zarvik::Status.
#undef Status

namespace zarvik::gui {

namespace {

// Button changes kept for frames still to come; a flood beyond this
// forgets its oldest.
constexpr size_t kMaxButtonChanges = 64;

// A window whose options give no size.
constexpr Vec2 kDefaultInnerSize{800.0f, 600.0f};

std::string g_last_glfw_error;
void on_glfw_error(int, const char* description) { g_last_glfw_error = description ? description : "?"; }

Key map_key(int key) {
    if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z)
        return static_cast<Key>(static_cast<int>(Key::A) + (key - GLFW_KEY_A));
    if (key >= GLFW_KEY_0 && key <= GLFW_KEY_9)
        return static_cast<Key>(static_cast<int>(Key::Num0) + (key - GLFW_KEY_0));
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F25)
        return static_cast<Key>(static_cast<int>(Key::F1) + (key - GLFW_KEY_F1));
    switch (key) {
        case GLFW_KEY_ESCAPE: return Key::Escape;
        case GLFW_KEY_ENTER: case GLFW_KEY_KP_ENTER: return Key::Enter;
        case GLFW_KEY_TAB: return Key::Tab;
        case GLFW_KEY_BACKSPACE: return Key::Backspace;
        case GLFW_KEY_SPACE: return Key::Space;
        case GLFW_KEY_LEFT: return Key::Left;
        case GLFW_KEY_RIGHT: return Key::Right;
        case GLFW_KEY_UP: return Key::Up;
        case GLFW_KEY_DOWN: return Key::Down;
        default: return Key::Other;
    }
}

class GlfwBackend;

struct NativeWindow {
    GlfwBackend* backend = nullptr;
    std::string name;
    GLFWwindow* window = nullptr;
    ImGuiContext* context = nullptr;
    float scroll = 0.0f;
    std::vector<KeyEvent> keys;
    bool close_requested = false;
    bool visible = false;
    bool skip_taskbar = false;
    bool decorated = true;
    bool resizable = true;
    bool passthrough = false;
    bool shape_settled = false;  // clicks verified to pass the window manager's frame too
    bool states_pending = false;  // states to restate once the window manager shows it
    double followup_until = 0.0;  // backend seconds; looked after until then
    bool content_protected = false;
    bool focusable = true;
    bool unmanaged = false;  // override-redirect: placed and stacked by the program alone
    WindowLevel level = WindowLevel::Normal;
    // Client position (pixels) the window must come back to when the
    // window manager places it on its own (at open and after a hide).
    std::optional<std::pair<int, int>> held_position;
    // The pointer and the window at the last left press, in pixels.
    struct Press {
        int pointer_x = 0, pointer_y = 0;
        int window_x = 0, window_y = 0;
    };
    std::optional<Press> press;
    bool dragging = false;  // the window follows the pointer until release
    float scale = 0.0f;     // pixels per point the window was last drawn at
    // The toolkit reads keys as held state once per frame, so a press and
    // its release that both arrive between two frames would never be seen
    // (a quick Enter in a text field). Such a release waits until a frame
    // has seen the key down and is applied at the start of the next one.
    struct HeldRelease {
        int key = 0, scancode = 0, mods = 0;
    };
    std::vector<int> unseen_presses;         // keys pressed since the last frame began
    std::vector<HeldRelease> held_releases;  // their releases, arrived before that frame
    std::vector<HeldRelease> due_releases;   // seen down by the last frame: release now
    // Buttons are read as state once per frame too, together with the
    // pointer where it is when the frame runs. A click between two frames
    // would be seen wherever the pointer went meanwhile (on a busy machine,
    // a frame late: after it moved on), so each button change waits here
    // with the pointer where it happened and reaches one frame of its own.
    struct ButtonChange {
        int button = 0;
        bool down = false;
        double x = 0.0, y = 0.0;  // window pixels
    };
    std::deque<ButtonChange> button_changes;
    std::array<bool, ImGuiMouseButton_COUNT> buttons_down{};
    std::optional<std::pair<double, double>> pointer;  // where the last pointer event put it

    ImFontAtlas* context_atlas() const {
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(context);
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        ImGui::SetCurrentContext(previous);
        return atlas;
    }
};

class GlfwBackend final : public WindowBackend {
public:
    ~GlfwBackend() override {
        for (auto& [id, w] : windows_) glfwDestroyWindow(w.window);
        windows_.clear();
        if (prepared_root_) glfwDestroyWindow(prepared_root_);
        glfwTerminate();
    }

    Status init(const std::string& app_name) {
        glfwSetErrorCallback(on_glfw_error);
        if (!glfwInit()) return fail("GLFW could not start: " + g_last_glfw_error);
        app_name_ = app_name;
        start_ = glfwGetTime();
        policy_ = platform::current_x11_window_policy();
        return {};
    }

    // Makes the first window's native window and GL context (most of the
    // start-up's time, in the GL driver) before the toolkit needs the fonts,
    // so they can still be baking meanwhile. The first open() takes it.
    Status prepare_root(const ViewportOptions& o) {
        if (root_ || prepared_root_) return {};
        g_last_glfw_error.clear();
        prepared_root_ = create_native(o, primary_scale(), nullptr);
        if (!prepared_root_) return fail("could not create a window: " + g_last_glfw_error);
        return {};
    }

    Status open(WindowId id, const std::string& name, const ViewportOptions& o,
                ImGuiContext* context) override {
        const float scale = primary_scale();
        const Vec2 size = o.inner_size.value_or(kDefaultInnerSize);
        g_last_glfw_error.clear();
        GLFWwindow* window = !root_ && prepared_root_ ? std::exchange(prepared_root_, nullptr)
                                                      : create_native(o, scale, root_ ? root_->window : nullptr);
        if (!window) return fail("could not create a window: " + g_last_glfw_error);

        const bool is_root = root_ == nullptr;
        NativeWindow& w = windows_[id];
        w.backend = this;
        w.name = name;
        w.window = window;
        w.context = context;
        w.skip_taskbar = !o.taskbar.value_or(true);
        w.decorated = o.decorations.value_or(true);
        w.resizable = o.resizable.value_or(true);
        w.focusable = o.focusable.value_or(true);
        w.level = o.level.value_or(WindowLevel::Normal);
        if (!root_) root_ = &w;
        glfwSetWindowUserPointer(window, &w);
        install_callbacks(window);

        // Where the window manager would not keep the windows where they
        // are put, nor above the others, they do without one.
        const bool bar = is_root && !w.decorated;
        if ((bar && policy_.bar_unmanaged) || (!w.focusable && policy_.panels_unmanaged)) {
            platform::set_unmanaged(handle(w), bar ? platform::UnmanagedRole::Bar
                                                   : platform::UnmanagedRole::Panel);
            w.unmanaged = true;
        }
        std::optional<std::pair<int, int>> at;
        if (o.position) {
            at = std::pair{static_cast<int>(std::lround(o.position->x * scale)),
                           static_cast<int>(std::lround(o.position->y * scale))};
        } else if (w.unmanaged) {
            // Nobody else places it: the middle of the primary monitor.
            int x = 0, y = 0, width = 0, height = 0;
            if (GLFWmonitor* m = glfwGetPrimaryMonitor()) glfwGetMonitorWorkarea(m, &x, &y, &width, &height);
            at = std::pair{x + (width - static_cast<int>(std::lround(size.x * scale))) / 2,
                           y + (height - static_cast<int>(std::lround(size.y * scale))) / 2};
        }
        if (at) {
            glfwSetWindowPos(window, at->first, at->second);
            w.held_position = at;
        }
        if (o.icon && o.icon->width > 0 && o.icon->height > 0) {
            GLFWimage image{o.icon->width, o.icon->height,
                            const_cast<unsigned char*>(o.icon->rgba.data())};
            glfwSetWindowIcon(window, 1, &image);
        }
        if (o.mouse_passthrough.value_or(false)) set_passthrough(w, true);

        glfwMakeContextCurrent(window);
        glfwSwapInterval(0);
        ImGui_ImplGlfw_InitForOpenGL(window, false);
        ImGui_ImplOpenGL3_Init(nullptr);
        // Every window draws from one font texture, owned here; each renderer
        // instance would otherwise make its own and delete it on shutdown.
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        if (!font_texture_) upload_fonts();  // root_ is this window when it is the first
        drop_rgba_copy(*ImGui::GetIO().Fonts);  // the renderer's set-up above made one
        ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(font_texture_)));

        if (o.visible.value_or(true)) show(w);
        return {};
    }

    void close(WindowId id) override {
        auto it = windows_.find(id);
        if (it == windows_.end()) return;
        NativeWindow& w = it->second;
        glfwMakeContextCurrent(w.window);
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        if (&w == root_) {
            if (font_texture_) glDeleteTextures(1, &font_texture_);
            font_texture_ = 0;
            root_ = nullptr;
        }
        glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(w.window);
        windows_.erase(it);
    }

    void apply(WindowId id, const WindowCommand& command) override {
        auto it = windows_.find(id);
        if (it == windows_.end()) return;
        NativeWindow& w = it->second;
        std::visit([&](const auto& c) { apply_one(w, c); }, command);
    }

    void begin_frame(WindowId id, FrameInput& input) override {
        NativeWindow& w = windows_.at(id);
        release_seen_keys(w);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        apply_button_change(w);
        keep_pointer_while_held(w);
        input = FrameInput{};
        input.time = now();
        input.scroll_delta_y = w.scroll;
        input.keys = std::move(w.keys);
        input.close_requested = w.close_requested;
        const float s = scale_of(w);
        keep_size_in_points(w, s);
        input.pixels_per_point = s;
        // The toolkit's backend has just read the window's size.
        input.outer_rect = outer_rect(w, ImGui::GetIO().DisplaySize);
        input.work_areas = work_areas(s);
        to_points(s);
        w.scroll = 0.0f;
        w.keys.clear();
        w.close_requested = false;
    }

    void end_frame(WindowId id) override {
        NativeWindow& w = windows_.at(id);
        if (!w.visible) return;
        glfwMakeContextCurrent(w.window);
        // The renderer sets its own viewport; clearing ignores it.
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);  // only what the panels paint shows
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(w.window);
    }

    void fonts_rebuilt() override {
        if (!root_) return;  // uploaded when the first window opens
        upload_fonts();
    }

    bool wait(std::optional<double> deadline) override {
        input_arrived_ = false;
        // While the window manager has not caught up with a window, look
        // again soon; that needs no frame.
        bool following = false;
        const double t = now();
        for (auto& [id, w] : windows_) following = following || needs_followup(w, t);
        if (following) {
            bool dragging = false;
            for (auto& [id, w] : windows_) dragging = dragging || w.dragging;
            const double soon = t + (dragging ? kDragPeriod : kFollowupPeriod);
            if (!deadline || soon < *deadline) deadline = soon;
        }
        // Button changes still waiting for their frames: look, do not wait.
        if (buttons_waiting()) deadline = t;
        if (deadline) {
            double left = *deadline - now();
            if (left <= 0.0) glfwPollEvents();
            else glfwWaitEventsTimeout(left);
        } else {
            glfwWaitEvents();
        }
        if (following) {
            const double after = now();
            for (auto& [id, w] : windows_) {
                if (needs_followup(w, after)) follow_window_manager(w);
                // A window manager that keeps it elsewhere has the last word.
                if (w.held_position && w.visible && after >= w.followup_until)
                    w.held_position.reset();
            }
        }
        return input_arrived_ || buttons_waiting();
    }

    void wake() override { glfwPostEmptyEvent(); }
    double now() override { return glfwGetTime() - start_; }

    std::optional<unsigned long> native(std::string_view name) const {
        for (const auto& [id, w] : windows_)
            if (w.name == name) return glfwGetX11Window(w.window);
        return std::nullopt;
    }

private:
    // A hidden native window with a GL context sharing `share`'s objects.
    GLFWwindow* create_native(const ViewportOptions& o, float scale, GLFWwindow* share) {
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, o.transparent.value_or(false));
        glfwWindowHint(GLFW_DECORATED, o.decorations.value_or(true));
        glfwWindowHint(GLFW_RESIZABLE, o.resizable.value_or(true));
        glfwWindowHint(GLFW_FLOATING, o.level == WindowLevel::AlwaysOnTop);
        // Only the focus command focuses a window.
        glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
        glfwWindowHintString(GLFW_X11_CLASS_NAME, app_name_.c_str());
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, app_name_.c_str());
        const Vec2 size = o.inner_size.value_or(kDefaultInnerSize);
        return glfwCreateWindow(std::max(1, static_cast<int>(std::lround(size.x * scale))),
                                std::max(1, static_cast<int>(std::lround(size.y * scale))), o.title.c_str(), nullptr,
                                share);
    }

    static NativeWindow& of(GLFWwindow* window) {
        return *static_cast<NativeWindow*>(glfwGetWindowUserPointer(window));
    }

    // Runs an ImGui backend callback with the window's own context current.
    template <class F>
    static void routed(GLFWwindow* window, F&& f) {
        NativeWindow& w = of(window);
        w.backend->input_arrived_ = true;
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(w.context);
        f(w);
        ImGui::SetCurrentContext(previous);
    }

    static void install_callbacks(GLFWwindow* window) {
        glfwSetKeyCallback(window, [](GLFWwindow* win, int key, int scancode, int action, int mods) {
            routed(win, [&](NativeWindow& w) {
                KeyEvent e;
                e.key = map_key(key);
                e.down = action != GLFW_RELEASE;
                e.repeat = action == GLFW_REPEAT;
                e.control = mods & GLFW_MOD_CONTROL;
                e.shift = mods & GLFW_MOD_SHIFT;
                e.alt = mods & GLFW_MOD_ALT;
                e.super = mods & GLFW_MOD_SUPER;
                w.keys.push_back(e);
                if (latch_key(w, key, scancode, action, mods))
                    ImGui_ImplGlfw_KeyCallback(win, key, scancode, action, mods);
            });
        });
        glfwSetCharCallback(window, [](GLFWwindow* win, unsigned int c) {
            routed(win, [&](NativeWindow&) { ImGui_ImplGlfw_CharCallback(win, c); });
        });
        glfwSetMouseButtonCallback(window, [](GLFWwindow* win, int button, int action, int) {
            routed(win, [&](NativeWindow& w) {
                if (button == GLFW_MOUSE_BUTTON_LEFT) {
                    if (action == GLFW_PRESS) {
                        w.backend->remember_press(w);
                    } else if (w.dragging) {
                        w.backend->follow_drag(w);
                        w.dragging = false;
                    }
                }
                if (button >= 0 && button < ImGuiMouseButton_COUNT && action != GLFW_REPEAT) {
                    if (w.button_changes.size() >= kMaxButtonChanges) w.button_changes.pop_front();
                    auto [x, y] = w.pointer ? *w.pointer : cursor_position(win);
                    w.button_changes.push_back({button, action == GLFW_PRESS, x, y});
                }
            });
        });
        glfwSetScrollCallback(window, [](GLFWwindow* win, double dx, double dy) {
            routed(win, [&](NativeWindow& w) {
                w.scroll += static_cast<float>(dy) * kPointsPerScrollNotch;
                ImGui_ImplGlfw_ScrollCallback(win, dx, dy);
            });
        });
        glfwSetCursorEnterCallback(window, [](GLFWwindow* win, int entered) {
            routed(win, [&](NativeWindow& w) {
                // XWayland reports a leave when a press on an unfocused
                // window grabs the pointer; the pointer is still ours
                // until the button is let go.
                if (!entered && !button_held(w)) w.pointer.reset();
                ImGui_ImplGlfw_CursorEnterCallback(win, entered);
            });
        });
        glfwSetWindowFocusCallback(window, [](GLFWwindow* win, int focused) {
            routed(win, [&](NativeWindow&) { ImGui_ImplGlfw_WindowFocusCallback(win, focused); });
        });
        glfwSetCursorPosCallback(window, [](GLFWwindow* win, double x, double y) {
            NativeWindow& w = of(win);
            w.pointer = std::pair{x, y};
            w.backend->input_arrived_ = true;
            if (w.dragging) w.backend->follow_drag(w);
        });
        glfwSetWindowCloseCallback(window, [](GLFWwindow* win) {
            NativeWindow& w = of(win);
            w.close_requested = true;
            w.backend->input_arrived_ = true;
            // The program decides whether the window closes.
            glfwSetWindowShouldClose(win, GLFW_FALSE);
        });
        auto changed = [](GLFWwindow* win) { of(win).backend->input_arrived_ = true; };
        glfwSetWindowRefreshCallback(window, changed);
        glfwSetWindowPosCallback(window, [](GLFWwindow* win, int, int) {
            of(win).backend->input_arrived_ = true;
        });
        glfwSetWindowSizeCallback(window, [](GLFWwindow* win, int, int) {
            of(win).backend->input_arrived_ = true;
        });
        glfwSetWindowContentScaleCallback(window, [](GLFWwindow* win, float, float) {
            of(win).backend->input_arrived_ = true;
        });
    }

    static std::pair<double, double> cursor_position(GLFWwindow* window) {
        double x = 0.0, y = 0.0;
        glfwGetCursorPos(window, &x, &y);
        return {x, y};
    }

    bool buttons_waiting() const {
        for (const auto& [id, w] : windows_)
            if (!w.button_changes.empty()) return true;
        return false;
    }

    // After the toolkit's backend read the pointer: the oldest waiting
    // button change, at the pointer where it happened, and the buttons as
    // the changes so far left them. A popup the last change opened is not
    // there for the next one until a frame has drawn it: that one waits.
    static void apply_button_change(NativeWindow& w) {
        ImGuiIO& io = ImGui::GetIO();
        if (!w.button_changes.empty() && !window_appeared_unseen()) {
            const NativeWindow::ButtonChange change = w.button_changes.front();
            w.button_changes.pop_front();
            w.buttons_down[size_t(change.button)] = change.down;
            io.MousePos = ImVec2(static_cast<float>(change.x), static_cast<float>(change.y));
        }
        for (size_t i = 0; i < w.buttons_down.size(); ++i) io.MouseDown[i] = w.buttons_down[i];
    }

    static bool button_held(const NativeWindow& w) {
        return std::ranges::any_of(w.buttons_down, [](bool down) { return down; }) ||
               std::ranges::any_of(w.button_changes, [](const auto& c) { return c.down; });
    }

    // While a button is held the toolkit follows the pointer even when the
    // window system said it left (see the cursor-enter callback): a drag
    // goes on.
    static void keep_pointer_while_held(const NativeWindow& w) {
        ImGuiIO& io = ImGui::GetIO();
        if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX) return;
        if (!w.pointer || !std::ranges::any_of(w.buttons_down, [](bool down) { return down; })) return;
        io.MousePos = ImVec2(static_cast<float>(w.pointer->first), static_cast<float>(w.pointer->second));
    }

    // False when the key's release must wait for a frame (see HeldRelease).
    static bool latch_key(NativeWindow& w, int key, int scancode, int action, int mods) {
        auto same = [key](const NativeWindow::HeldRelease& r) { return r.key == key; };
        if (action == GLFW_PRESS) {
            // Down again: an older release that still waits is void.
            std::erase_if(w.held_releases, same);
            std::erase_if(w.due_releases, same);
            if (std::ranges::find(w.unseen_presses, key) == w.unseen_presses.end())
                w.unseen_presses.push_back(key);
            return true;
        }
        if (action == GLFW_RELEASE && std::ranges::find(w.unseen_presses, key) != w.unseen_presses.end()) {
            w.held_releases.push_back({key, scancode, mods});
            return false;
        }
        return true;
    }

    // Before a frame: releases the keys the previous frame saw down, and
    // holds this interval's quick taps down for this frame.
    static void release_seen_keys(NativeWindow& w) {
        for (const auto& r : w.due_releases)
            ImGui_ImplGlfw_KeyCallback(w.window, r.key, r.scancode, GLFW_RELEASE, r.mods);
        w.due_releases = std::move(w.held_releases);
        w.held_releases.clear();
        w.unseen_presses.clear();
    }

    static float primary_scale() {
        float sx = 1.0f, sy = 1.0f;
        if (GLFWmonitor* m = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(m, &sx, &sy);
        return sx > 0.0f ? sx : 1.0f;
    }
    static float scale_of(const NativeWindow& w) {
        float sx = 1.0f, sy = 1.0f;
        glfwGetWindowContentScale(w.window, &sx, &sy);
        return sx > 0.0f ? sx : 1.0f;
    }

    // On a screen of another scale (moved to another monitor, or the
    // desktop's scale changed) the window keeps its size in points.
    static void keep_size_in_points(NativeWindow& w, float s) {
        const float before = w.scale;
        w.scale = s;
        if (before <= 0.0f || before == s) return;
        int width = 0, height = 0;
        glfwGetWindowSize(w.window, &width, &height);
        glfwSetWindowSize(w.window, std::max(1, static_cast<int>(std::lround(width / before * s))),
                          std::max(1, static_cast<int>(std::lround(height / before * s))));
    }

    // The toolkit's backend measures the window in pixels; everything the
    // program draws is laid out in points and rendered at `s` pixels each.
    static void to_points(float s) {
        ImGuiIO& io = ImGui::GetIO();
        const ImVec2 pixels = io.DisplaySize;
        const ImVec2 framebuffer{pixels.x * io.DisplayFramebufferScale.x,
                                 pixels.y * io.DisplayFramebufferScale.y};
        io.DisplaySize = ImVec2(pixels.x / s, pixels.y / s);
        if (io.DisplaySize.x > 0.0f && io.DisplaySize.y > 0.0f)
            io.DisplayFramebufferScale =
                ImVec2(framebuffer.x / io.DisplaySize.x, framebuffer.y / io.DisplaySize.y);
        if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX)
            io.MousePos = ImVec2(io.MousePos.x / s, io.MousePos.y / s);
    }

    static std::vector<Rect> work_areas(float s) {
        std::vector<Rect> out;
        int count = 0;
        GLFWmonitor** monitors = glfwGetMonitors(&count);
        for (int i = 0; i < count; ++i) {
            int x = 0, y = 0, width = 0, height = 0;
            glfwGetMonitorWorkarea(monitors[i], &x, &y, &width, &height);
            if (width <= 0 || height <= 0) continue;
            out.push_back(Rect{{x / s, y / s}, {(x + width) / s, (y + height) / s}});
        }
        return out;
    }

    static Rect outer_rect(const NativeWindow& w, ImVec2 size) {
        int x = 0, y = 0, l = 0, t = 0, r = 0, b = 0;
        const float width = size.x, height = size.y;
        glfwGetWindowPos(w.window, &x, &y);
        // Until the window manager has put it back, the window is where it
        // is held.
        if (w.held_position) std::tie(x, y) = *w.held_position;
        glfwGetWindowFrameSize(w.window, &l, &t, &r, &b);
        const float s = scale_of(w);
        return Rect{{(x - l) / s, (y - t) / s}, {(x + width + r) / s, (y + height + b) / s}};
    }

    Display* display() const { return glfwGetX11Display(); }
    static Window xid(const NativeWindow& w) { return glfwGetX11Window(w.window); }
    platform::WindowHandle handle(const NativeWindow& w) const { return {display(), xid(w)}; }

    void show(NativeWindow& w) {
        // A withdrawn window loses its states; state them again before mapping.
        platform::set_state_before_map(handle(w),
                                  {w.level == WindowLevel::AlwaysOnTop, w.skip_taskbar});
        if (!w.focusable) platform::refuse_focus(handle(w));
        if (w.held_position) glfwSetWindowPos(w.window, w.held_position->first, w.held_position->second);
        ZARVIK_TRACE("window %s mapped", w.name.c_str());
        glfwShowWindow(w.window);
        w.visible = true;
        w.shape_settled = false;
        w.states_pending = true;
        w.followup_until = now() + kFollowupFor;
    }

    void set_passthrough(NativeWindow& w, bool on) {
        platform::set_click_through(handle(w), on);
        w.passthrough = on;
        w.shape_settled = false;
        w.followup_until = now() + kFollowupFor;
    }

    // Moves the window with the pointer from where the drag's press was;
    // the drag ends with the left button's release.
    void follow_drag(NativeWindow& w) {
        const platform::PointerState p = platform::pointer_state(handle(w));
        if (w.press) {
            const int x = w.press->window_x + (p.x - w.press->pointer_x);
            const int y = w.press->window_y + (p.y - w.press->pointer_y);
            int cx = 0, cy = 0;
            glfwGetWindowPos(w.window, &cx, &cy);
            if (cx != x || cy != y) glfwSetWindowPos(w.window, x, y);
        }
        if (!p.left_down) {
            w.dragging = false;
            input_arrived_ = true;  // the last position is worth a frame
        }
    }

    void remember_press(NativeWindow& w) {
        double cx = 0.0, cy = 0.0;
        int x = 0, y = 0;
        glfwGetCursorPos(w.window, &cx, &cy);
        glfwGetWindowPos(w.window, &x, &y);
        w.press = NativeWindow::Press{x + static_cast<int>(std::lround(cx)),
                                      y + static_cast<int>(std::lround(cy)), x, y};
    }

    // About 5 s of looking every 50 ms; a window manager that never
    // catches up is left alone after that. A drag is followed more often.
    static constexpr double kDragPeriod = 0.008;
    static constexpr double kFollowupPeriod = 0.05;
    static constexpr double kFollowupFor = 5.0;
    static bool needs_followup(const NativeWindow& w, double t) {
        return w.dragging || (w.visible && t < w.followup_until &&
                              (w.states_pending || w.held_position ||
                               (w.passthrough && !w.shape_settled)));
    }

    void follow_window_manager(NativeWindow& w) {
        if (w.dragging) follow_drag(w);
        if (w.held_position && platform::viewable(handle(w))) {
            // The window manager may place a window it maps on its own:
            // put it back where it was asked to be.
            int x = 0, y = 0;
            glfwGetWindowPos(w.window, &x, &y);
            if (std::pair{x, y} == *w.held_position) {
                w.held_position.reset();
            } else {
                glfwSetWindowPos(w.window, w.held_position->first, w.held_position->second);
            }
        }
        if (w.states_pending && platform::viewable(handle(w))) {
            // The window manager may have dropped the states written before
            // mapping (it clears them when it lets go of a hidden window,
            // possibly after they were written): state them again now.
            platform::change_state(handle(w), platform::WmFlag::AlwaysOnTop,
                              w.level == WindowLevel::AlwaysOnTop);
            platform::change_state(handle(w), platform::WmFlag::SkipTaskbar, w.skip_taskbar);
            platform::change_state(handle(w), platform::WmFlag::SkipPager, w.skip_taskbar);
            w.states_pending = false;
        }
        if (w.passthrough && !w.shape_settled) follow_frame(w);
    }

    // A window manager that frames the window copies the input shape onto
    // its frame only when the shape changes after it manages the window
    // (openbox ignores a shape set before mapping, and one set while it is
    // still taking the window in). Set it again until the frame has it.
    void follow_frame(NativeWindow& w) {
        const unsigned long parent = platform::parent_of(handle(w));
        if (parent == 0) return;
        if (parent == DefaultRootWindow(display()) ||
            platform::input_region_empty({display(), parent})) {
            w.shape_settled = true;
            return;
        }
        platform::set_click_through(handle(w), false);
        platform::set_click_through(handle(w), true);
    }

    // The atlas is white glyphs on clear ground, so its coverage goes up as
    // one byte per texel that the texture's swizzle reads as white with
    // that alpha: a quarter of the RGBA form, in the driver (a software
    // renderer keeps textures in this process) and in the atlas, which
    // then keeps no RGBA copy.
    void upload_fonts() {
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        ImFontAtlas& atlas = *root_->context_atlas();
        GLFWwindow* previous = glfwGetCurrentContext();
        glfwMakeContextCurrent(root_->window);
        const int major = glfwGetWindowAttrib(root_->window, GLFW_CONTEXT_VERSION_MAJOR);
        const int minor = glfwGetWindowAttrib(root_->window, GLFW_CONTEXT_VERSION_MINOR);
        const bool one_channel = !atlas.TexPixelsUseColors && (major > 3 || (major == 3 && minor >= 3));
        if (!font_texture_) glGenTextures(1, &font_texture_);
        glBindTexture(GL_TEXTURE_2D, font_texture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        if (one_channel) {
            atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
            const GLint white_with_alpha[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
            glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_with_alpha);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            drop_rgba_copy(atlas);
        } else {
            atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        }
        atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(font_texture_)));
        glfwMakeContextCurrent(previous);
    }

    // Frees the atlas's RGBA copy when the one-byte form is there to make
    // it again from (the renderer asks for it whenever it sets up a window).
    static void drop_rgba_copy(ImFontAtlas& atlas) {
        if (!atlas.TexPixelsRGBA32 || !atlas.TexPixelsAlpha8 || atlas.TexPixelsUseColors) return;
        ImGui::MemFree(atlas.TexPixelsRGBA32);
        atlas.TexPixelsRGBA32 = nullptr;
    }

    // Textures live in the root window's context, which every other window
    // shares; they go with it when the root closes.
    uintptr_t create_texture(const unsigned char* rgba, int width, int height) override {
        if (!root_) return 0;
        GLFWwindow* previous = glfwGetCurrentContext();
        glfwMakeContextCurrent(root_->window);
        GLint max_side = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
        GLuint texture = 0;
        if (width <= max_side && height <= max_side) {
            while (glGetError() != GL_NO_ERROR) {
            }
            glGenTextures(1, &texture);
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
            if (glGetError() != GL_NO_ERROR) {
                glDeleteTextures(1, &texture);
                texture = 0;
            }
        }
        glfwMakeContextCurrent(previous);
        return texture;
    }

    void destroy_texture(uintptr_t texture) override {
        if (!root_ || texture == 0) return;
        GLFWwindow* previous = glfwGetCurrentContext();
        glfwMakeContextCurrent(root_->window);
        GLuint id = static_cast<GLuint>(texture);
        glDeleteTextures(1, &id);
        glfwMakeContextCurrent(previous);
    }

    void apply_one(NativeWindow& w, const cmd::Close&) { (void)w; }
    void apply_one(NativeWindow& w, const cmd::Visible& c) {
        if (c.on == w.visible) return;
        if (c.on) {
            show(w);
        } else {
            // Shown again, the window comes back here.
            if (!w.held_position) {
                int x = 0, y = 0;
                glfwGetWindowPos(w.window, &x, &y);
                w.held_position = std::pair{x, y};
            }
            w.dragging = false;
            glfwHideWindow(w.window);
            w.visible = false;
        }
    }
    void apply_one(NativeWindow& w, const cmd::Focus&) { glfwFocusWindow(w.window); }
    // The window follows the pointer itself rather than handing the move to
    // the window manager: the press and release stay with the window, so
    // the toolkit sees every drag end and each one lands where the pointer
    // ended, counted from the press.
    void apply_one(NativeWindow& w, const cmd::StartDrag&) {
        if (!w.press || glfwGetMouseButton(w.window, GLFW_MOUSE_BUTTON_LEFT) != GLFW_PRESS) return;
        w.dragging = true;
        follow_drag(w);
    }
    void apply_one(NativeWindow& w, const cmd::OuterPosition& c) {
        int l = 0, t = 0, r = 0, b = 0;
        glfwGetWindowFrameSize(w.window, &l, &t, &r, &b);
        const float s = scale_of(w);
        const int x = static_cast<int>(std::lround(c.pos.x * s)) + l;
        const int y = static_cast<int>(std::lround(c.pos.y * s)) + t;
        if (w.dragging) return;  // the pointer has the window
        if (w.held_position) w.held_position = std::pair{x, y};
        int cx = 0, cy = 0;
        glfwGetWindowPos(w.window, &cx, &cy);
        if (cx != x || cy != y) glfwSetWindowPos(w.window, x, y);
    }
    void apply_one(NativeWindow& w, const cmd::InnerSize& c) {
        const float s = scale_of(w);
        const int width = std::max(1, static_cast<int>(std::lround(c.size.x * s)));
        const int height = std::max(1, static_cast<int>(std::lround(c.size.y * s)));
        int cw = 0, ch = 0;
        glfwGetWindowSize(w.window, &cw, &ch);
        if (cw != width || ch != height) glfwSetWindowSize(w.window, width, height);
    }
    // The framebuffer's alpha is chosen when the window is created; X11
    // cannot change it later, so this only keeps what was asked.
    void apply_one(NativeWindow&, const cmd::Transparent&) {}
    void apply_one(NativeWindow& w, const cmd::Decorations& c) {
        if (c.on == w.decorated) return;
        glfwSetWindowAttrib(w.window, GLFW_DECORATED, c.on);
        w.decorated = c.on;
    }
    void apply_one(NativeWindow& w, const cmd::Resizable& c) {
        if (c.on == w.resizable) return;
        glfwSetWindowAttrib(w.window, GLFW_RESIZABLE, c.on);
        w.resizable = c.on;
    }
    void apply_one(NativeWindow& w, const cmd::Level& c) {
        if (c.level == w.level) return;
        w.level = c.level;
        if (w.visible)
            platform::change_state(handle(w), platform::WmFlag::AlwaysOnTop,
                              c.level == WindowLevel::AlwaysOnTop);
    }
    // X11 has no way to keep a window out of screen captures: recorded only.
    void apply_one(NativeWindow& w, const cmd::ContentProtection& c) { w.content_protected = c.on; }
    void apply_one(NativeWindow& w, const cmd::MousePassthrough& c) {
        if (c.on != w.passthrough) set_passthrough(w, c.on);
    }

    std::map<WindowId, NativeWindow> windows_;
    NativeWindow* root_ = nullptr;
    GLFWwindow* prepared_root_ = nullptr;  // made by prepare_root, not yet opened
    platform::X11WindowPolicy policy_;
    GLuint font_texture_ = 0;
    std::string app_name_;
    double start_ = 0.0;
    bool input_arrived_ = false;
};

}  // namespace

Result<std::unique_ptr<Gui>> open_glfw_gui(const std::string& app_name,
                                           const std::function<ViewportOptions()>& root_options,
                                           FontProvider* fonts) {
    // Baking the glyphs is the toolkit's one long piece of work that needs
    // no window: it runs while the window system starts and the GL context
    // is made, the long part of the start. No toolkit context exists until
    // Gui::open, so nothing else touches the toolkit while the baker runs;
    // it is joined before that.
    std::unique_ptr<ImFontAtlas> atlas;
    std::jthread baker;
    if (fonts && !ImGui::GetCurrentContext()) {
        atlas = std::make_unique<ImFontAtlas>();
        baker = std::jthread([fonts, &atlas] {
            fonts->rebuild(*atlas);
            ZARVIK_TRACE("start-up: fonts baked");
        });
    }
    auto backend = std::make_unique<GlfwBackend>();
    if (auto up = backend->init(app_name); !up) return fail(up.error());
    ZARVIK_TRACE("start-up: window system answered");
    const ViewportOptions options = root_options();
    if (auto made = backend->prepare_root(options); !made) return fail(made.error());
    ZARVIK_TRACE("start-up: GL context made");
    if (baker.joinable()) baker.join();
    auto gui = Gui::open(std::move(backend), options, fonts, std::move(atlas));
    // From here on the windows draw while the fonts bake.
    if (gui) (*gui)->bake_fonts_in_background(true);
    return gui;
}

std::optional<unsigned long> native_window(Gui& gui, std::string_view viewport_id) {
    auto* backend = dynamic_cast<GlfwBackend*>(&gui.backend());
    if (!backend) return std::nullopt;
    return backend->native(viewport_id);
}

}  // namespace zarvik::gui
