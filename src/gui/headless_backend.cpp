/*
 * Simulates a window system in memory, so that the GUI loop runs without a screen. Tests queue
 * input by window name; begin_frame() takes one entry per frame and feeds it to both ImGui and the
 * FrameInput. Commands go the other way: apply() records them and updates the window's stored
 * state, which the next frame reads. Time is a plain number that moves by advance() or when wait()
 * jumps to a deadline. open() and begin_frame() write to the current ImGui context, so the
 * window's own must be current.
 */
#include "gui/headless_backend.h"

#include <imgui.h>

#include <chrono>

namespace zarvik::gui {

namespace {
constexpr Vec2 kDefaultSize{800.0f, 600.0f};

// Key values serve directly as KeysDown indices; open() and begin_frame() both go through here so
// that the key map and the key states agree.
int imgui_key_index(Key key) { return static_cast<int>(key); }
}  // namespace

Status HeadlessBackend::open(WindowId id, const std::string& name, const ViewportOptions& options,
                             ImGuiContext*) {
    HeadlessWindow w;
    w.name = name;
    w.options = options;
    Vec2 size = options.inner_size.value_or(kDefaultSize);
    Vec2 pos = options.position.value_or(Vec2{});
    w.outer_rect = Rect{pos, {pos.x + size.x, pos.y + size.y}};
    w.visible = options.visible.value_or(true);
    w.level = options.level.value_or(WindowLevel::Normal);
    windows_[id] = std::move(w);
    ImGuiIO& io = ImGui::GetIO();
    // -1 marks a key as unmapped, so ImGui ignores those not assigned below.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = -1;
    io.KeyMap[ImGuiKey_Tab] = imgui_key_index(Key::Tab);
    io.KeyMap[ImGuiKey_LeftArrow] = imgui_key_index(Key::Left);
    io.KeyMap[ImGuiKey_RightArrow] = imgui_key_index(Key::Right);
    io.KeyMap[ImGuiKey_UpArrow] = imgui_key_index(Key::Up);
    io.KeyMap[ImGuiKey_DownArrow] = imgui_key_index(Key::Down);
    io.KeyMap[ImGuiKey_Backspace] = imgui_key_index(Key::Backspace);
    io.KeyMap[ImGuiKey_Space] = imgui_key_index(Key::Space);
    io.KeyMap[ImGuiKey_Enter] = imgui_key_index(Key::Enter);
    io.KeyMap[ImGuiKey_Escape] = imgui_key_index(Key::Escape);
    io.KeyMap[ImGuiKey_A] = imgui_key_index(Key::A);
    io.KeyMap[ImGuiKey_C] = imgui_key_index(Key::C);
    io.KeyMap[ImGuiKey_V] = imgui_key_index(Key::V);
    io.KeyMap[ImGuiKey_X] = imgui_key_index(Key::X);
    io.KeyMap[ImGuiKey_Y] = imgui_key_index(Key::Y);
    io.KeyMap[ImGuiKey_Z] = imgui_key_index(Key::Z);
    return {};
}

void HeadlessBackend::close(WindowId id) {
    windows_.erase(id);
    // Forgets the frame time too, so a window opened again under this id starts with the default
    // time step. Input scripted for its name stays queued.
    last_frame_.erase(id);
}

void HeadlessBackend::apply(WindowId id, const WindowCommand& command) {
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    HeadlessWindow& w = it->second;
    // Recorded before the dispatch, so commands that change no state here are logged too; those
    // for an unknown id are not.
    commands_.push_back({w.name, command});
    if (auto* p = std::get_if<cmd::OuterPosition>(&command)) {
        // A move keeps the size: (0,0)-(800,600) moved to (100,50) becomes (100,50)-(900,650).
        Vec2 size = w.outer_rect ? Vec2{w.outer_rect->width(), w.outer_rect->height()}
                                 : w.options.inner_size.value_or(kDefaultSize);
        w.outer_rect = Rect{p->pos, {p->pos.x + size.x, p->pos.y + size.y}};
    } else if (auto* s = std::get_if<cmd::InnerSize>(&command)) {
        Vec2 pos = w.outer_rect ? w.outer_rect->min : Vec2{};
        w.outer_rect = Rect{pos, {pos.x + s->size.x, pos.y + s->size.y}};
    } else if (auto* v = std::get_if<cmd::Visible>(&command)) {
        w.visible = v->on;
    } else if (auto* c = std::get_if<cmd::ContentProtection>(&command)) {
        w.content_protected = c->on;
    } else if (auto* l = std::get_if<cmd::Level>(&command)) {
        w.level = l->level;
    }
}

void HeadlessBackend::begin_frame(WindowId id, FrameInput& input) {
    // Throws if the window was not opened or is already closed.
    HeadlessWindow& w = windows_.at(id);
    ImGuiIO& io = ImGui::GetIO();
    Vec2 size = w.outer_rect ? Vec2{w.outer_rect->width(), w.outer_rect->height()}
                             : w.options.inner_size.value_or(kDefaultSize);
    io.DisplaySize = ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f));
    io.DisplayFramebufferScale = ImVec2(pixels_per_point_, pixels_per_point_);
    auto last = last_frame_.find(id);
    // Without an earlier frame the step is 1/60 s. If the clock stood still it is raised to 1e-4,
    // as ImGui requires a positive step after its first frame.
    double dt = last == last_frame_.end() ? 1.0 / 60.0 : clock_ - last->second;
    io.DeltaTime = static_cast<float>(std::max(dt, 1e-4));
    last_frame_[id] = clock_;

    // A scripted key press lasts one frame; to hold a key, script it again for each frame.
    for (bool& down : io.KeysDown) down = false;
    io.MouseWheel = 0.0f;
    input = FrameInput{};
    input.time = clock_;
    input.outer_rect = w.outer_rect;
    input.pixels_per_point = pixels_per_point_;
    input.work_areas = work_areas_;

    auto& queue = scripted_[w.name];
    if (!queue.empty()) {
        ScriptedInput s = std::move(queue.front());
        queue.erase(queue.begin());
        // -FLT_MAX is ImGui's mark for no mouse position.
        io.MousePos = s.mouse ? ImVec2(s.mouse->x, s.mouse->y) : ImVec2(-FLT_MAX, -FLT_MAX);
        io.MouseDown[0] = s.mouse_down;
        io.MouseDown[1] = s.right_down;
        io.MouseWheel = s.scroll_y / kPointsPerScrollNotch;
        for (const KeyEvent& k : s.keys) {
            if (k.down) io.KeysDown[imgui_key_index(k.key)] = true;
        }
        io.AddInputCharactersUTF8(s.text.c_str());
        input.scroll_delta_y = s.scroll_y;
        input.keys = std::move(s.keys);
        input.close_requested = s.close_requested;
    } else {
        io.MouseDown[0] = false;
    }
}

bool HeadlessBackend::wait(std::optional<double> deadline) {
    if (input_posted_) {
        input_posted_ = false;
        return true;
    }
    // Sleeps for no real time: with the clock at 2.0, a deadline of 2.5 sets it to 2.5, while one
    // of 1.0 leaves it alone.
    if (deadline) {
        if (*deadline > clock_) clock_ = *deadline;
        return false;
    }
    // Nothing pending: block until another thread wakes us (tests bound this).
    std::unique_lock lock(wake_mutex_);
    // The flag outlives the notification, so a wake() that came before this wait ends it at once;
    // several such wakes count as one.
    wake_cv_.wait_for(lock, std::chrono::seconds(5), [&] { return woken_; });
    woken_ = false;
    return false;
}

uintptr_t HeadlessBackend::create_texture(const unsigned char*, int width, int height) {
    // Ids start at 1, since 0 means an empty Texture, and are not reused after destruction.
    uintptr_t id = next_texture_++;
    textures_[id] = Vec2{static_cast<float>(width), static_cast<float>(height)};
    return id;
}

void HeadlessBackend::destroy_texture(uintptr_t texture) { textures_.erase(texture); }

void HeadlessBackend::wake() {
    {
        std::lock_guard lock(wake_mutex_);
        woken_ = true;
    }
    wake_cv_.notify_all();
}

// The window need not exist yet: entries wait under its name, one per frame.
void HeadlessBackend::script(const std::string& name, ScriptedInput input) {
    scripted_[name].push_back(std::move(input));
    input_posted_ = true;
}

HeadlessWindow* HeadlessBackend::find(const std::string& name) {
    for (auto& [id, w] : windows_)
        if (w.name == name) return &w;
    return nullptr;
}

const HeadlessWindow* HeadlessBackend::window(const std::string& name) const {
    return const_cast<HeadlessBackend*>(this)->find(name);
}

void HeadlessBackend::set_outer_rect(const std::string& name, std::optional<Rect> rect) {
    // An empty rect makes frames report no position and fall back to the size in the window's
    // options.
    if (HeadlessWindow* w = find(name)) w->outer_rect = rect;
}

HeadlessGui open_headless_gui(const ViewportOptions& root_options) {
    auto backend = std::make_unique<HeadlessBackend>();
    // Taken before the move, because the Gui then owns the backend.
    HeadlessBackend* raw = backend.get();
    auto gui = Gui::open(std::move(backend), root_options);
    // The headless backend cannot fail to open a window.
    return {std::move(*gui), raw};
}

}  // namespace zarvik::gui
