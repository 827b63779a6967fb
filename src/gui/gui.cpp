#include "gui/gui.h"
#include "support/heap.h"
#include "support/trace.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <variant>

namespace zarvik::gui {

struct Viewport {
    std::string id;  // "" for the root
    WindowId window = 0;
    ImGuiContext* context = nullptr;
    bool open = false;
    bool seen = false;         // drawn in the current root frame
    bool close_after = false;  // a close command or the system's request
    std::vector<WindowCommand> pending;
};

namespace {
std::string format_vec(const char* name, Vec2 v) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s(%g,%g)", name, v.x, v.y);
    return buf;
}
std::string format_bool(const char* name, bool on) {
    return std::string(name) + (on ? "(on)" : "(off)");
}
}  // namespace

std::string describe(const WindowCommand& command) {
    return std::visit(
        [](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, cmd::Close>) return "Close";
            else if constexpr (std::is_same_v<T, cmd::Visible>) return format_bool("Visible", c.on);
            else if constexpr (std::is_same_v<T, cmd::Focus>) return "Focus";
            else if constexpr (std::is_same_v<T, cmd::StartDrag>) return "StartDrag";
            else if constexpr (std::is_same_v<T, cmd::OuterPosition>) return format_vec("OuterPosition", c.pos);
            else if constexpr (std::is_same_v<T, cmd::InnerSize>) return format_vec("InnerSize", c.size);
            else if constexpr (std::is_same_v<T, cmd::Transparent>) return format_bool("Transparent", c.on);
            else if constexpr (std::is_same_v<T, cmd::Decorations>) return format_bool("Decorations", c.on);
            else if constexpr (std::is_same_v<T, cmd::Resizable>) return format_bool("Resizable", c.on);
            else if constexpr (std::is_same_v<T, cmd::Level>)
                return c.level == WindowLevel::AlwaysOnTop ? "Level(top)" : "Level(normal)";
            else if constexpr (std::is_same_v<T, cmd::ContentProtection>)
                return format_bool("ContentProtection", c.on);
            else return format_bool("MousePassthrough", c.on);
        },
        command);
}

void RepaintHandle::request_repaint() const {
    if (!state_) return;
    state_->requested.store(true, std::memory_order_release);
    std::lock_guard lock(state_->mutex);
    if (state_->backend) state_->backend->wake();
}

// ---- Frame -------------------------------------------------------------

const std::string& Frame::viewport_id() const { return viewport_->id; }
ImGuiContext* Frame::imgui_context() const { return viewport_->context; }
void Frame::send(WindowCommand command) { viewport_->pending.push_back(std::move(command)); }
void Frame::request_repaint() { gui_->request_at(gui_->backend_->now()); }
void Frame::request_repaint_after(std::chrono::duration<double> delay) {
    gui_->request_at(gui_->backend_->now() + std::max(delay.count(), 0.0));
}
RepaintHandle Frame::repaint_handle() const { return gui_->repaint_handle(); }

Texture Frame::create_texture(const unsigned char* rgba, int width, int height) {
    Texture t;
    if (!rgba || width <= 0 || height <= 0) return t;
    t.id_ = gui_->backend_->create_texture(rgba, width, height);
    if (t.id_ == 0) return t;
    t.host_ = gui_->textures_;
    t.width_ = width;
    t.height_ = height;
    return t;
}

void Texture::reset() {
    if (id_ != 0 && host_ && host_->backend) host_->backend->destroy_texture(id_);
    id_ = 0;
    width_ = height_ = 0;
    host_.reset();
}
void Frame::set_style(const ImGuiStyle& style) {
    *gui_->style_ = style;
    ImGui::GetStyle() = style;
}

void Frame::show_viewport_impl(std::string_view id, const ViewportOptions& options,
                               detail::FrameFn draw) {
    auto& list = gui_->viewports_;
    auto it = std::find_if(list.begin() + 1, list.end(),
                           [&](const auto& v) { return v->id == id; });
    Viewport* viewport = nullptr;
    if (it != list.end()) {
        viewport = it->get();
    } else {
        auto fresh = std::make_unique<Viewport>();
        fresh->id = std::string(id);
        viewport = fresh.get();
        list.push_back(std::move(fresh));
        if (auto opened = gui_->open_viewport(*viewport, options); !opened) {
            // Said once per window; the program asks again every frame.
            if (gui_->failed_ids_.insert(viewport->id).second)
                std::fprintf(stderr, "Could not open window %s: %s\n", viewport->id.c_str(),
                             opened.error().c_str());
            list.pop_back();
            return;
        }
    }
    viewport->seen = true;
    if (viewport->close_after) return;  // closed earlier in this frame
    gui_->draw_viewport(*viewport, draw);
}

// ---- Gui ---------------------------------------------------------------

Gui::Gui(std::unique_ptr<WindowBackend> backend)
    : backend_(std::move(backend)),
      atlas_(std::make_unique<ImFontAtlas>()),
      style_(std::make_unique<ImGuiStyle>()),
      wake_(std::make_shared<detail::WakeState>()),
      textures_(std::make_shared<detail::TextureHost>()) {
    wake_->backend = backend_.get();
    textures_->backend = backend_.get();
    ImGui::StyleColorsDark(style_.get());
    if (const char* path = std::getenv("ZARVIK_FRAME_TIMES"); path && *path) {
        frame_times_ = std::fopen(path, "w");
        if (!frame_times_) std::fprintf(stderr, "Could not write frame times to %s\n", path);
    }
}

Result<std::unique_ptr<Gui>> Gui::open(std::unique_ptr<WindowBackend> backend,
                                       const ViewportOptions& root_options, FontProvider* fonts,
                                       std::unique_ptr<ImFontAtlas> atlas) {
    std::unique_ptr<Gui> gui(new Gui(std::move(backend)));
    gui->font_provider_ = fonts;
    if (atlas) gui->atlas_ = std::move(atlas);
    auto root = std::make_unique<Viewport>();
    Viewport& ref = *root;
    gui->viewports_.push_back(std::move(root));
    if (auto opened = gui->open_viewport(ref, root_options); !opened) {
        gui->viewports_.clear();
        return fail(opened.error());
    }
    return gui;
}

Gui::~Gui() {
    // A bake under way ends first: it is bounded (sizes and glyphs are).
    wait_for_font_bake();
    {
        std::lock_guard lock(wake_->mutex);
        wake_->backend = nullptr;
    }
    textures_->backend = nullptr;
    for (auto it = viewports_.rbegin(); it != viewports_.rend(); ++it) destroy_viewport(**it);
    viewports_.clear();
    ImGui::SetCurrentContext(nullptr);
    backend_.reset();
    if (frame_times_) std::fclose(frame_times_);
}

ImGuiContext* Gui::root_context() const {
    return viewports_.empty() ? nullptr : viewports_.front()->context;
}

ImGuiContext* Gui::context_of(std::string_view id) const {
    for (size_t i = 1; i < viewports_.size(); ++i)
        if (viewports_[i]->id == id) return viewports_[i]->context;
    return nullptr;
}

std::vector<std::string> Gui::child_ids() const {
    std::vector<std::string> ids;
    for (size_t i = 1; i < viewports_.size(); ++i) ids.push_back(viewports_[i]->id);
    return ids;
}

Status Gui::open_viewport(Viewport& viewport, const ViewportOptions& options) {
    // Fonts in use by the frame being drawn must not move: only a first build here.
    prepare_fonts(false);
    ImGuiContext* previous = ImGui::GetCurrentContext();
    viewport.context = ImGui::CreateContext(atlas_.get());
    ImGui::SetCurrentContext(viewport.context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no imgui.ini next to the user's files
    io.LogFilename = nullptr;
    ImGui::GetStyle() = *style_;
    viewport.window = next_id_++;
    Status opened = backend_->open(viewport.window, viewport.id, options, viewport.context);
    if (!opened) {
        ImGui::DestroyContext(viewport.context);
        viewport.context = nullptr;
        ImGui::SetCurrentContext(previous);
        return opened;
    }
    viewport.open = true;
    ImGui::SetCurrentContext(previous ? previous : viewport.context);
    return {};
}

void Gui::destroy_viewport(Viewport& viewport) {
    if (!viewport.context) return;
    // The toolkit counts every allocation in the current context, from
    // whichever thread: a bake under way may be counting in this one, so
    // it must end before the context goes. Closing a window while fonts
    // bake is rare, and a bake is bounded.
    wait_for_font_bake();
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(viewport.context);
    if (viewport.open) backend_->close(viewport.window);
    ImGui::DestroyContext(viewport.context);
    viewport.open = false;
    ImGui::SetCurrentContext(previous == viewport.context ? root_context() : previous);
    if (ImGui::GetCurrentContext() == viewport.context) ImGui::SetCurrentContext(nullptr);
    viewport.context = nullptr;
}

void Gui::set_font_provider(FontProvider* provider) {
    // A bake under way belongs to the provider that goes.
    wait_for_font_bake();
    font_bake_.reset();
    font_provider_ = provider;
}

void Gui::prepare_fonts(bool allow_rebuild) {
    if (font_bake_ && font_bake_->done.load(std::memory_order_acquire)) finish_font_bake();
    if (allow_rebuild && font_provider_ && !font_bake_ && font_provider_->rebuild_needed()) {
        if (auto work = bake_in_background_ ? font_provider_->begin_rebuild() : nullptr) {
            start_font_bake(std::move(work));
        } else {
            font_provider_->rebuild(*atlas_);
            backend_->fonts_rebuilt();
            ZARVIK_TRACE("fonts baked again within the frame");
        }
    }
    if (atlas_->Fonts.empty()) atlas_->AddFontDefault();
    if (!atlas_->IsBuilt()) {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        atlas_->GetTexDataAsRGBA32(&pixels, &w, &h);
        backend_->fonts_rebuilt();
    }
}

void Gui::start_font_bake(std::unique_ptr<FontProvider::Bake> work) {
    auto job = std::make_unique<FontBakeJob>();
    job->work = std::move(work);
    job->atlas = std::make_unique<ImFontAtlas>();
    FontBakeJob* running = job.get();
    job->thread = std::thread([running, wake = repaint_handle()] {
        running->work->run(*running->atlas);
        ZARVIK_TRACE("fonts baked beside the frames");
        running->done.store(true, std::memory_order_release);
        wake.request_repaint();
    });
    font_bake_ = std::move(job);
}

void Gui::wait_for_font_bake() {
    if (font_bake_ && font_bake_->thread.joinable()) font_bake_->thread.join();
}

void Gui::finish_font_bake() {
    wait_for_font_bake();
    // Between frames no window holds a font: every context moves to the
    // new atlas, and the old one goes.
    for (auto& v : viewports_)
        if (v->context) v->context->IO.Fonts = font_bake_->atlas.get();
    atlas_ = std::move(font_bake_->atlas);
    font_provider_->adopt(*font_bake_->work);
    font_bake_.reset();
    backend_->fonts_rebuilt();
    // The old atlas and the baking's scraps were freed into the arenas of
    // the threads that made them, which keep the pages otherwise.
    support::release_free_heap();
    ZARVIK_TRACE("fonts of the bake adopted");
}

void Gui::request_at(double seconds) {
    if (!deadline_ || seconds < *deadline_) deadline_ = seconds;
}

void Gui::draw_viewport(Viewport& viewport, detail::FrameFn draw) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(viewport.context);
    ImGui::GetStyle() = *style_;
    Frame frame(*this, viewport);
    backend_->begin_frame(viewport.window, frame.input_);
    // Fonts follow the main window's screen; a change shows from the next frame.
    if (font_provider_ && &viewport == viewports_.front().get())
        font_provider_->set_pixels_per_point(frame.input_.pixels_per_point);
    ImGui::NewFrame();
    frame.input_.frame_time = ImGui::GetIO().DeltaTime;
    draw(frame);
    ImGui::Render();
    backend_->end_frame(viewport.window);
    // A window that appeared in this frame (a popup, a picker opened by a
    // click) is measured unseen and shows only in the next frame, which
    // must come even when no more input does.
    if (window_appeared_unseen()) settle_pending_ = true;
    // A focused text field blinks its cursor.
    if (ImGui::GetIO().WantTextInput) request_at(backend_->now() + 0.5);

    for (const WindowCommand& command : viewport.pending) {
        if (viewport.close_after) break;
        if (std::holds_alternative<cmd::Close>(command)) {
            viewport.close_after = true;
        } else {
            backend_->apply(viewport.window, command);
        }
    }
    viewport.pending.clear();
    // The system closing the root ends the program; child windows close
    // only when the program says so.
    if (frame.input_.close_requested && &viewport == viewports_.front().get())
        viewport.close_after = true;
    ImGui::SetCurrentContext(previous ? previous : viewport.context);
}

bool window_appeared_unseen() {
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
        if (window->Active && window->Appearing && window->Hidden) return true;
    return false;
}

void Gui::run_frame(const Update& update) {
    if (root_closed_ || viewports_.empty()) return;
    if (frame_times_) {
        // Wall time and the thread's own CPU time: a frame far longer than
        // its CPU time waited (for the system, or for other programs).
        auto cpu_now = [] {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
        };
        const auto wall = std::chrono::system_clock::now();
        const auto start = std::chrono::steady_clock::now();
        const long long cpu_start = cpu_now();
        run_frame_body(update);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        std::fprintf(frame_times_, "%.6f %lld %lld\n",
                     std::chrono::duration<double>(wall.time_since_epoch()).count(),
                     static_cast<long long>(took.count()), cpu_now() - cpu_start);
        return;
    }
    run_frame_body(update);
}

void Gui::run_frame_body(const Update& update) {
    ZARVIK_TRACE("frame starts");
    prepare_fonts(true);
    const bool had_input = input_pending_;
    input_pending_ = false;
    settle_pending_ = false;
    deadline_.reset();
    wake_->requested.store(false, std::memory_order_release);

    for (auto& v : viewports_) v->seen = false;
    Viewport& root = *viewports_.front();
    root.seen = true;
    auto call = [&](Frame& f) { update(f); };
    draw_viewport(root, detail::FrameFn(call));

    // Children not drawn this frame, or closed, go away.
    for (size_t i = viewports_.size(); i-- > 1;) {
        Viewport& v = *viewports_[i];
        if (!v.seen || v.close_after) {
            destroy_viewport(v);
            viewports_.erase(viewports_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (root.close_after) {
        root_closed_ = true;
        return;
    }
    // Text baked for a size just asked for shows in the next frame; layout
    // after input settles in one more frame.
    if (font_provider_ && !font_bake_ && font_provider_->rebuild_needed()) settle_pending_ = true;
    if (had_input) settle_pending_ = true;
    ZARVIK_TRACE("frame drawn");
}

NextFrame Gui::next_frame() const {
    NextFrame next;
    next.now = input_pending_ || settle_pending_ ||
               wake_->requested.load(std::memory_order_acquire);
    next.deadline = deadline_;
    return next;
}

bool Gui::wait_for_frame() {
    while (!root_closed_) {
        NextFrame next = next_frame();
        if (next.now || (next.deadline && backend_->now() >= *next.deadline)) {
            // A frame is due: still take in what arrived, without blocking,
            // so frames that run back to back do not starve the input.
            if (backend_->wait(backend_->now())) input_pending_ = true;
            return true;
        }
        if (backend_->wait(next.deadline)) {
            input_pending_ = true;
            return true;
        }
    }
    return false;
}

void Gui::run(const Update& update) {
    while (!root_closed_) {
        run_frame(update);
        if (!wait_for_frame()) break;
    }
}

}  // namespace zarvik::gui
