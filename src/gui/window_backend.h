#pragma once
// The seam between the viewport layer and a windowing system. Two
// implementations: GLFW + OpenGL on X11, and a headless one for tests.

#include <cstdint>
#include <optional>

#include "gui/window_types.h"
#include "support/result.h"

struct ImGuiContext;

namespace zarvik::gui {

using WindowId = uint32_t;

class WindowBackend {
public:
    virtual ~WindowBackend() = default;

    // Creates the native window for a viewport. `context` is current and
    // already uses the shared font atlas.
    virtual Status open(WindowId id, const std::string& name, const ViewportOptions& options,
                        ImGuiContext* context) = 0;
    // Destroys it; its context is current.
    virtual void close(WindowId id) = 0;
    virtual void apply(WindowId id, const WindowCommand& command) = 0;
    // Before ImGui::NewFrame, with the window's context current: feeds the
    // window's input into ImGui and describes the frame.
    virtual void begin_frame(WindowId id, FrameInput& input) = 0;
    // After ImGui::Render, with the window's context current.
    virtual void end_frame(WindowId id) = 0;
    // The shared atlas was rebuilt: upload it again.
    virtual void fonts_rebuilt() = 0;
    // Blocks until input arrives, wake() is called or `deadline` (seconds on
    // now()'s clock) passes. True when input arrived.
    virtual bool wait(std::optional<double> deadline) = 0;
    // Thread-safe: makes a running wait() return.
    virtual void wake() = 0;
    // Seconds since the backend started.
    virtual double now() = 0;
    // An RGBA image (rows of width * 4 bytes, top first) as a texture every
    // window can draw; 0 when none could be made.
    virtual uintptr_t create_texture(const unsigned char* rgba, int width, int height) = 0;
    virtual void destroy_texture(uintptr_t texture) = 0;
};

}  // namespace zarvik::gui
