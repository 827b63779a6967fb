#pragma once
// The viewport layer: a root window and further native windows identified
// by id text that exist exactly while they are drawn. Each window has its own
// ImGui context; all share one font atlas.
//
//   gui->run([&](gui::Frame& frame) {
//       ...
//       frame.show_viewport("settings", options, [&](gui::Frame& child) { ... });
//   });

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gui/window_backend.h"
#include "gui/window_types.h"
#include "support/result.h"

struct ImFontAtlas;
struct ImGuiStyle;
struct ImGuiContext;

namespace zarvik::gui {

class Gui;
class Frame;

namespace detail {
struct WakeState {
    std::mutex mutex;
    WindowBackend* backend = nullptr;  // null once the layer is gone
    std::atomic<bool> requested{false};
};

// A non-owning callable reference; lives only for the call it is passed to.
class FrameFn {
public:
    template <class F>
    FrameFn(F& f) : object_(&f), call_([](void* o, Frame& fr) { (*static_cast<F*>(o))(fr); }) {}
    void operator()(Frame& frame) const { call_(object_, frame); }

private:
    void* object_;
    void (*call_)(void*, Frame&);
};
}  // namespace detail

// Asks for a frame from any thread; wakes the loop also while every window
// is hidden. Copyable; harmless after the layer is gone.
class RepaintHandle {
public:
    RepaintHandle() = default;
    void request_repaint() const;

private:
    friend class Gui;
    explicit RepaintHandle(std::shared_ptr<detail::WakeState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::WakeState> state_;
};

// Something that bakes fonts into the shared atlas on demand.
class FontProvider {
public:
    virtual ~FontProvider() = default;
    virtual bool rebuild_needed() const = 0;
    // Rebuilds the atlas. Called between frames only.
    virtual void rebuild(ImFontAtlas& atlas) = 0;

    // A rebuild in three steps, so that the baking (a tenth of a second
    // and more) runs beside the frames: begin_rebuild() takes what the
    // baking needs, between frames; run() bakes into a new atlas on
    // another thread, touching nothing the frames use; adopt() takes the
    // result between frames, once that atlas is the windows'. Until then
    // the provider serves the fonts it has. Null: it rebuilds in place only.
    class Bake {
    public:
        virtual ~Bake() = default;
        virtual void run(ImFontAtlas& atlas) = 0;
    };
    virtual std::unique_ptr<Bake> begin_rebuild() { return nullptr; }
    virtual void adopt(Bake&) {}
    // Pixels per point of the screen the text is drawn on: fonts are baked
    // at that many pixels per point so that text stays sharp.
    virtual void set_pixels_per_point(float) {}
};

namespace detail {
struct TextureHost {
    WindowBackend* backend = nullptr;  // null once the layer is gone
};
}  // namespace detail

// An image on the graphics card, drawn with ImDrawList::AddImage(id(), ...)
// in any window. Given back when it goes away; harmless after the layer is
// gone. Made and dropped on the GUI thread only.
class Texture {
public:
    Texture() = default;
    ~Texture() { reset(); }
    Texture(Texture&& o) noexcept : host_(std::move(o.host_)), id_(o.id_), width_(o.width_), height_(o.height_) {
        o.id_ = 0;
    }
    Texture& operator=(Texture&& o) noexcept {
        if (this != &o) {
            reset();
            host_ = std::move(o.host_);
            id_ = o.id_;
            width_ = o.width_;
            height_ = o.height_;
            o.id_ = 0;
        }
        return *this;
    }
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    explicit operator bool() const { return id_ != 0; }
    uintptr_t id() const { return id_; }
    int width() const { return width_; }
    int height() const { return height_; }
    void reset();

private:
    friend class Frame;
    std::shared_ptr<detail::TextureHost> host_;
    uintptr_t id_ = 0;
    int width_ = 0;
    int height_ = 0;
};

struct Viewport;

// One window's frame: its input and its command sink.
class Frame {
public:
    const FrameInput& input() const { return input_; }
    const std::string& viewport_id() const;
    ImGuiContext* imgui_context() const;

    // Queues a command for this window; commands apply in order after its frame.
    void send(WindowCommand command);

    // Draws the child window `id` (created the first frame it is drawn with
    // `options`; destroyed the first frame it is not).
    template <class F>
    void show_viewport(std::string_view id, const ViewportOptions& options, F&& draw) {
        show_viewport_impl(id, options, detail::FrameFn(draw));
    }

    void request_repaint();
    void request_repaint_after(std::chrono::duration<double> delay);
    RepaintHandle repaint_handle() const;

    // Uploads an RGBA image (rows of width * 4 bytes, top first); an empty
    // texture when the window system cannot take it.
    Texture create_texture(const unsigned char* rgba, int width, int height);

    // The look of every window from now on (this one at once).
    void set_style(const ImGuiStyle& style);

private:
    friend class Gui;
    Frame(Gui& gui, Viewport& viewport) : gui_(&gui), viewport_(&viewport) {}
    void show_viewport_impl(std::string_view id, const ViewportOptions& options,
                            detail::FrameFn draw);
    Gui* gui_;
    Viewport* viewport_;
    FrameInput input_;
};

// Why the loop would run the next frame, as of now.
struct NextFrame {
    bool now = false;                 // input, a wake-up or a zero delay is pending
    std::optional<double> deadline;   // backend seconds of the earliest repaint request
    friend bool operator==(const NextFrame&, const NextFrame&) = default;
};

class Gui {
public:
    // Opens the root window. The backend is owned from here on. `fonts`,
    // when given, is the font provider from the start, and `atlas` the
    // atlas it already built (the one the windows start with).
    static Result<std::unique_ptr<Gui>> open(std::unique_ptr<WindowBackend> backend,
                                             const ViewportOptions& root_options,
                                             FontProvider* fonts = nullptr,
                                             std::unique_ptr<ImFontAtlas> atlas = nullptr);
    ~Gui();
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    using Update = std::function<void(Frame&)>;

    // Runs frames on demand until the root window closes.
    void run(const Update& update);
    // Runs one frame of the root window (and the children it draws).
    void run_frame(const Update& update);
    // Waits for the next reason to run a frame; false when the root is closed.
    bool wait_for_frame();

    NextFrame next_frame() const;
    bool root_closed() const { return root_closed_; }
    // Ids of the child windows that exist now, in creation order.
    std::vector<std::string> child_ids() const;

    void set_font_provider(FontProvider* provider);
    // Atlas rebuilds bake on a thread of their own while the frames go on
    // (the windows draw with the fonts they have meanwhile); off, a frame
    // waits for its rebuild, which tests can count on.
    void bake_fonts_in_background(bool on) { bake_in_background_ = on; }
    RepaintHandle repaint_handle() const { return RepaintHandle(wake_); }
    WindowBackend& backend() { return *backend_; }
    ImGuiContext* root_context() const;
    // The ImGui context of the child window `id` while it exists (tests
    // read what it drew last).
    ImGuiContext* context_of(std::string_view id) const;

private:
    friend class Frame;
    Gui(std::unique_ptr<WindowBackend> backend);
    Status open_viewport(Viewport& viewport, const ViewportOptions& options);
    void destroy_viewport(Viewport& viewport);
    void draw_viewport(Viewport& viewport, detail::FrameFn draw);
    void request_at(double seconds);
    void prepare_fonts(bool allow_rebuild);
    void start_font_bake(std::unique_ptr<FontProvider::Bake> work);
    void finish_font_bake();
    void wait_for_font_bake();
    void run_frame_body(const Update& update);

    std::unique_ptr<WindowBackend> backend_;
    // ZARVIK_FRAME_TIMES=FILE: one line per frame, "<start, Unix seconds>
    // <microseconds the frame took> <microseconds of CPU the GUI thread
    // used in it>", for benchmarks. Off: one null check.
    std::FILE* frame_times_ = nullptr;
    std::unique_ptr<ImFontAtlas> atlas_;
    std::unique_ptr<ImGuiStyle> style_;
    std::vector<std::unique_ptr<Viewport>> viewports_;  // [0] is the root
    std::set<std::string> failed_ids_;
    std::shared_ptr<detail::WakeState> wake_;
    std::shared_ptr<detail::TextureHost> textures_;
    FontProvider* font_provider_ = nullptr;
    // A rebuild baking beside the frames: its work, the atlas it bakes
    // into, and whether it is done (set by its thread).
    struct FontBakeJob {
        std::unique_ptr<FontProvider::Bake> work;
        std::unique_ptr<ImFontAtlas> atlas;
        std::atomic<bool> done{false};
        std::thread thread;
    };
    std::unique_ptr<FontBakeJob> font_bake_;
    bool bake_in_background_ = false;
    WindowId next_id_ = 1;
    std::optional<double> deadline_;
    bool input_pending_ = true;  // the first frame always runs
    bool root_closed_ = false;
    bool settle_pending_ = false;
};

// Whether a window of the current toolkit context appeared in its last
// frame and was measured there unseen: it shows, and takes clicks, from
// the next frame on.
bool window_appeared_unseen();

}  // namespace zarvik::gui
