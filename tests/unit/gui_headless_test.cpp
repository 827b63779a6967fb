// Whole frames of the viewport layer without a screen, and the overlay
// window rules.

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "app/window_control.h"
#include "gui/embedded_assets.h"
#include "gui/headless_backend.h"
#include "widgets/fonts.h"

namespace zarvik::gui {
namespace {

using namespace std::chrono_literals;

// Filters the backend's record by window name, where the empty name is the root window, and keeps
// the order of sending. Commands are compared as text, so a failing test prints readable lists.
std::vector<std::string> commands_of(const HeadlessBackend& backend, const std::string& window) {
    std::vector<std::string> out;
    for (const RecordedCommand& c : backend.commands())
        if (c.window == window) out.push_back(describe(c.command));
    return out;
}

// The fixed size of 200 by 100 matters to tests that read the window rectangle back.
ViewportOptions titled(const char* title) {
    ViewportOptions o;
    o.title = title;
    o.inner_size = Vec2{200, 100};
    return o;
}

// A child window has no open or close call of its own: it lives as long as each frame calls
// show_viewport with its id. The test draws it twice, leaves it out once and draws it again.
TEST(HeadlessGui, ChildExistsExactlyWhileDrawn) {
    auto [gui, backend] = open_headless_gui(titled("root"));
    bool draw_child = true;
    int child_frames = 0;
    auto update = [&](Frame& frame) {
        if (draw_child)
            frame.show_viewport("settings", titled("Settings"), [&](Frame& child) {
                EXPECT_EQ(child.viewport_id(), "settings");
                // Every child has an ImGui context apart from its parent's, so ImGui calls inside
                // the callback act on the child.
                EXPECT_NE(child.imgui_context(), frame.imgui_context());
                ImGui::Text("inside");
                ++child_frames;
            });
    };
    gui->run_frame(update);
    ASSERT_EQ(gui->child_ids(), std::vector<std::string>{"settings"});
    ASSERT_NE(backend->window("settings"), nullptr);
    EXPECT_EQ(backend->window("settings")->options.title, "Settings");
    gui->run_frame(update);
    EXPECT_EQ(gui->child_ids().size(), 1u);
    EXPECT_EQ(child_frames, 2);

    draw_child = false;
    // One frame without the show_viewport call is enough; the window is gone as soon as run_frame
    // returns.
    gui->run_frame(update);
    EXPECT_TRUE(gui->child_ids().empty());
    EXPECT_EQ(backend->window("settings"), nullptr);

    // Drawing it again makes a new window with the options given then.
    draw_child = true;
    gui->run_frame(update);
    EXPECT_EQ(gui->child_ids().size(), 1u);
    EXPECT_FALSE(gui->root_closed());
}

TEST(HeadlessGui, CommandsReachTheirWindowInOrder) {
    config::AppConfig cfg;
    cfg.stealth = true;
    cfg.always_on_top = false;
    auto [gui, backend] = open_headless_gui(app::main_window_options(cfg, std::nullopt, {}));
    // Nothing has been sent yet, so the child's list below starts with its position.
    std::optional<Vec2> sent;
    gui->run_frame([&](Frame& frame) {
        for (auto& c : app::main_window_commands(cfg)) frame.send(c);
        frame.show_viewport("response", app::response_window_options(cfg, {0, 40}, {470, 180}),
                            [&](Frame& child) {
                                for (auto& c : app::response_window_commands(
                                         cfg, {0, 40}, sent, Vec2{470, 200}))
                                    child.send(c);
                            });
        // Sent after the child was shown, yet it appears only in the root's list: order is kept
        // per window, and the child's commands do not mix in.
        frame.send(cmd::Visible{false});
    });
    EXPECT_EQ(commands_of(*backend, ""),
              (std::vector<std::string>{"ContentProtection(on)", "Level(normal)", "Visible(off)"}));
    EXPECT_EQ(commands_of(*backend, "response"),
              (std::vector<std::string>{"OuterPosition(0,40)", "Transparent(on)",
                                        "Decorations(off)", "MousePassthrough(on)",
                                        "Resizable(off)", "ContentProtection(on)",
                                        "Level(normal)", "InnerSize(470,200)"}));
    EXPECT_FALSE(backend->window("")->visible);
    // The window opened 180 high, and the InnerSize command then made it 200: from y 40 the bottom
    // edge comes to 240.
    EXPECT_EQ(backend->window("response")->outer_rect, (Rect{{0, 40}, {470, 240}}));
}

// Close does not cut the callback short: the rest of it still runs, but what it sends is
// discarded, and the child is destroyed when its frame is over.
TEST(HeadlessGui, CloseCommandDestroysChildAfterItsFrame) {
    auto [gui, backend] = open_headless_gui(titled("root"));
    gui->run_frame([&](Frame& frame) {
        frame.show_viewport("voice_listening", titled("Zarv Voice"), [&](Frame& child) {
            child.send(cmd::Close{});
            child.send(cmd::Focus{});  // after close: dropped
        });
    });
    EXPECT_TRUE(gui->child_ids().empty());
    // The Close is not recorded either, so the list is empty and not merely without the Focus.
    EXPECT_TRUE(commands_of(*backend, "voice_listening").empty());
}

TEST(HeadlessGui, InputGoesToTheWindowItWasMeantFor) {
    auto [gui, backend] = open_headless_gui(titled("root"));
    auto update = [&](Frame& frame) {
        frame.show_viewport("app_setup", titled("Setup"), [&](Frame&) {});
    };
    // Creates the child first; the scripted input is then picked up by the next frame.
    gui->run_frame(update);
    backend->script("app_setup", {.scroll_y = 30.0f,
                                  .keys = {KeyEvent{.key = Key::Escape, .down = true}},
                                  .close_requested = true});
    // Copies declared outside the frame, so the checks can look at them after the callbacks have
    // ended.
    FrameInput root_input, child_input;
    gui->run_frame([&](Frame& frame) {
        root_input = frame.input();
        frame.show_viewport("app_setup", titled("Setup"), [&](Frame& child) {
            child_input = child.input();
        });
    });
    EXPECT_EQ(root_input.scroll_delta_y, 0.0f);
    EXPECT_TRUE(root_input.keys.empty());
    EXPECT_FALSE(root_input.close_requested);
    EXPECT_EQ(child_input.scroll_delta_y, 30.0f);
    ASSERT_EQ(child_input.keys.size(), 1u);
    EXPECT_EQ(child_input.keys[0].key, Key::Escape);
    EXPECT_TRUE(child_input.close_requested);
    // A child asked to close stays until the program closes it.
    EXPECT_EQ(gui->child_ids().size(), 1u);

    // The root differs from a child here: a close request on it sets root_closed without any
    // command from the program.
    backend->script("", {.close_requested = true});
    gui->run_frame(update);
    EXPECT_TRUE(gui->root_closed());
}

// Two bytes of UTF-8 must arrive as one character: C3 A9 gives 3 * 64 + 41 = 233, which is U+00E9.
TEST(HeadlessGui, TypedTextArrivesAsCharacters) {
    auto [gui, backend] = open_headless_gui(titled("root"));
    backend->script("", {.text = "a\xC3\xA9"});  // "aé"
    std::vector<ImWchar> typed;
    gui->run_frame([&](Frame&) {
        const auto& queue = ImGui::GetIO().InputQueueCharacters;
        // Has to be copied during the frame, because ImGui empties this queue when the frame ends.
        typed.assign(queue.begin(), queue.end());
    });
    EXPECT_EQ(typed, (std::vector<ImWchar>{'a', 0xE9}));
}

TEST(HeadlessGui, FrameKnowsTimeAndWindowRectangle) {
    auto [gui, backend] = open_headless_gui(titled("root"));
    backend->set_pixels_per_point(2.0f);
    FrameInput seen;
    auto update = [&](Frame& frame) { seen = frame.input(); };
    gui->run_frame(update);
    // The backend's clock is virtual and moves only when told to, so time and frame_time can be
    // compared with exact values: both are 0.25 after this one step from zero.
    backend->advance(0.25);
    gui->run_frame(update);
    EXPECT_DOUBLE_EQ(seen.time, 0.25);
    EXPECT_FLOAT_EQ(seen.frame_time, 0.25f);
    EXPECT_EQ(seen.pixels_per_point, 2.0f);
    // The rectangle is in points: it stays 200 by 100 although each point is two pixels wide.
    EXPECT_EQ(seen.outer_rect, (Rect{{0, 0}, {200, 100}}));
    // An unknown rectangle reaches the frame as an empty optional, not as a rectangle of zeros, so
    // code that reads it must handle the missing case.
    backend->set_outer_rect("", std::nullopt);
    gui->run_frame(update);
    EXPECT_FALSE(seen.outer_rect.has_value());
}

TEST(HeadlessScheduling, NoFrameWithoutAReason) {
    auto [gui, backend] = open_headless_gui(titled("root"));
    auto idle = [](Frame&) {};
    gui->run_frame(idle);  // the first frame, then one to settle its layout
    gui->run_frame(idle);
    // A default NextFrame means that no frame is due now and no deadline is set, so the program
    // may sleep until something wakes it.
    EXPECT_EQ(gui->next_frame(), NextFrame{});

    // Earliest deadline wins.
    gui->run_frame([](Frame& f) {
        f.request_repaint_after(200ms);
        f.request_repaint_after(16ms);
        f.request_repaint_after(1s);
    });
    ASSERT_TRUE(gui->next_frame().deadline.has_value());
    // Deadlines are points on the backend's clock, not delays: of 200 ms, 16 ms and 1 s only now +
    // 0.016 is kept.
    EXPECT_NEAR(*gui->next_frame().deadline, backend->now() + 0.016, 1e-9);
    EXPECT_FALSE(gui->next_frame().now);

    // A request from a child window counts too; a frame consumes requests.
    gui->run_frame([](Frame& f) {
        f.show_viewport("response", titled("r"), [](Frame& c) { c.request_repaint_after(200ms); });
    });
    EXPECT_NEAR(*gui->next_frame().deadline, backend->now() + 0.2, 1e-9);
    // An empty frame clears the child's request. Code that animates therefore has to ask again in
    // each frame it draws.
    gui->run_frame([](Frame&) {});
    EXPECT_EQ(gui->next_frame(), NextFrame{});

    // Waiting for a deadline moves the clock to it.
    gui->run_frame([](Frame& f) { f.request_repaint_after(200ms); });
    const double before = backend->now();
    // No real sleep takes place: the headless wait sets the virtual clock forward by the 0.2 s
    // that remain.
    EXPECT_TRUE(gui->wait_for_frame());
    EXPECT_NEAR(backend->now(), before + 0.2, 1e-9);
}

TEST(HeadlessScheduling, AWindowThatAppearsShowsWithoutFurtherInput) {
    // A picker or popup opened by the last input is measured unseen in its
    // first frame; the frame that shows it must follow on its own.
    auto [gui, backend] = open_headless_gui(titled("root"));
    bool picker = false;
    auto update = [&](Frame&) {
        if (!picker) return;
        ImGui::Begin("picker", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
        ImGui::TextUnformatted("colours");
        ImGui::End();
    };
    gui->run_frame(update);
    // Two idle frames, so that any repaint wanted by the start of the layer is used up and the
    // later request can come only from the picker.
    gui->run_frame(update);
    ASSERT_EQ(gui->next_frame(), NextFrame{});
    picker = true;
    gui->run_frame(update);
    // ImGui keeps an auto-sized window hidden while it measures it, so this frame has shown
    // nothing yet. Without the follow-up request the picker would stay unseen until the next mouse
    // move or key.
    EXPECT_TRUE(gui->next_frame().now);
    gui->run_frame(update);
    EXPECT_EQ(gui->next_frame(), NextFrame{});  // shown: nothing more to do
}

TEST(HeadlessScheduling, InputIsTakenInWhileFramesAreOverdue) {
    auto [gui, backend] = open_headless_gui(titled("root"));
    gui->run_frame([](Frame&) {});
    gui->run_frame([](Frame& f) { f.request_repaint_after(16ms); });
    // The deadline was 16 ms after the frame and 100 ms have passed, so the wait below has no time
    // left to wait. It must still collect the input posted next, or a slow program would never
    // react to its user.
    backend->advance(0.1);  // the frame took longer than the repaint delay
    backend->post_input();
    EXPECT_TRUE(gui->wait_for_frame());
    EXPECT_TRUE(gui->next_frame().now);  // the input counts, not just the deadline
}

TEST(HeadlessScheduling, WakeFromAnotherThreadRunsAFrame) {
    auto [gui, backend] = open_headless_gui(titled("root"));
    auto idle = [](Frame&) {};
    gui->run_frame(idle);
    gui->run_frame(idle);
    ASSERT_EQ(gui->next_frame(), NextFrame{});
    RepaintHandle handle = gui->repaint_handle();
    // The handle is captured by value, so the thread holds its own copy and touches neither `gui`
    // nor the backend directly.
    std::thread waker([handle] {
        std::this_thread::sleep_for(50ms);
        handle.request_repaint();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(gui->wait_for_frame());
    // The headless wait gives up after 5 s on its own; a wake ends it early.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_TRUE(gui->next_frame().now);
    // Joined before the last frame, so no late wake can arrive and upset the final check that the
    // frame used up the request.
    waker.join();
    gui->run_frame(idle);
    EXPECT_FALSE(gui->next_frame().now);
}

TEST(HeadlessScheduling, RepaintHandleOutlivesTheLayer) {
    // Declared outside the block, so it is still alive after the layer and backend have been
    // destroyed at the block's end.
    RepaintHandle handle;
    {
        auto [gui, backend] = open_headless_gui(titled("root"));
        handle = gui->repaint_handle();
    }
    handle.request_repaint();  // must not touch the destroyed backend
    // There is no value to compare: the test passes if the call above returns without a crash or a
    // sanitizer report.
    SUCCEED();
}

TEST(HeadlessGui, FontsAreRebuiltBetweenFramesOnly) {
    // Stands in for a real font book: it counts rebuilds and clears the request as it serves it.
    // Were `needed` left set, each later frame would rebuild again.
    struct CountingFonts : FontProvider {
        bool needed = false;
        int rebuilds = 0;
        bool rebuild_needed() const override { return needed; }
        void rebuild(ImFontAtlas& atlas) override {
            ++rebuilds;
            needed = false;
            atlas.Clear();
            atlas.AddFontDefault();
            atlas.Build();
        }
    } fonts;
    auto [gui, backend] = open_headless_gui(titled("root"));
    // The layer gets a plain pointer. `fonts` is declared before `gui` and so is destroyed after
    // it, which keeps the pointer valid for the layer's whole life.
    gui->set_font_provider(&fonts);
    gui->run_frame([](Frame&) {});
    gui->run_frame([](Frame&) {});
    // Taken after two frames, so that the rebuilds of the start are not counted with the one under
    // test.
    const int before = fonts.rebuilds;
    gui->run_frame([&](Frame& frame) {
        // Raised in the middle of a frame, when fonts already in use would dangle if the atlas
        // were cleared. The request must wait for the frame to end, even though a new window opens
        // in between.
        fonts.needed = true;  // a size asked for while drawing
        // Opening a window now must not move the fonts this frame draws with.
        frame.show_viewport("settings", titled("Settings"), [&](Frame&) {
            EXPECT_EQ(fonts.rebuilds, before);
        });
        EXPECT_EQ(fonts.rebuilds, before);
    });
    EXPECT_TRUE(gui->next_frame().now);  // the new size shows without waiting for input
    gui->run_frame([](Frame&) {});
    // Exactly one more: the request is served once before the frame, not once per window or per
    // frame.
    EXPECT_EQ(fonts.rebuilds, before + 1);
}

// A rebuild bakes on a thread of its own: the frame that asks for a size
// draws with the nearest baked font and does not wait; once the bake is
// done a frame is asked for, and from it every window draws from the new
// atlas, with the size asked for.
TEST(HeadlessGui, FontsBakeBesideTheFramesAndEveryWindowTakesTheNewAtlas) {
    auto roboto = find_embedded_asset(ui::kRobotoAsset);
    if (!roboto) GTEST_SKIP() << "built without the Roboto asset";
    std::ostringstream diagnostics;
    ui::FontBook fonts(*roboto, embedded_icon_font(), diagnostics);
    auto [gui, backend] = open_headless_gui(titled("root"));
    gui->set_font_provider(&fonts);
    // Runs before background baking is switched on, so the first atlas is complete when this
    // returns and later frames have a font to fall back on.
    gui->run_frame([](Frame&) {});  // the first atlas, within the frame
    gui->bake_fonts_in_background(true);
    // Draws both windows and reports the size each one really got, which is the nearest baked size
    // until the new atlas is in use.
    auto draw = [&](float& baked_root, float& baked_child) {
        gui->run_frame([&](Frame& frame) {
            baked_root = fonts.font(ui::FontFamily::Proportional, 19.0f)->FontSize;
            frame.show_viewport("settings", titled("Settings"), [&](Frame&) {
                baked_child = fonts.font(ui::FontFamily::Proportional, 19.0f)->FontSize;
            });
        });
    };
    float root = 0.0f, child = 0.0f;
    draw(root, child);  // asks for 19
    // Only 14 is near enough to serve so far: the request for 19 is noted, and this frame goes on
    // without it.
    EXPECT_EQ(root, 14.0f);
    draw(root, child);  // starts the bake and draws on with the nearest size
    EXPECT_EQ(root, 14.0f);
    EXPECT_EQ(child, 14.0f);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The bake runs in real time on its own thread, so the virtual clock is no help and the loop
    // polls. No frame runs meanwhile, so `now` can only come from the finished bake; the limit
    // turns a lost wake into a failure instead of a hang.
    while (!gui->next_frame().now && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(gui->next_frame().now) << "the finished bake asked for no frame";
    // The swap takes place with this frame, for the root and the child together. If one window
    // kept the old atlas, its pointer would differ in the comparison below.
    draw(root, child);
    EXPECT_EQ(root, 19.0f);
    EXPECT_EQ(child, 19.0f);
    ImFontAtlas* atlases[2] = {};
    int k = 0;
    // Walks the two contexts that exist, matching the two slots of the array. ImGui reads its
    // settings from the current context, so each has to be made current first.
    for (ImGuiContext* c : {gui->root_context(), gui->context_of("settings")}) {
        ImGui::SetCurrentContext(c);
        atlases[k++] = ImGui::GetIO().Fonts;
    }
    // The loop leaves the child's context current; the root's is put back before anything else
    // runs.
    ImGui::SetCurrentContext(gui->root_context());
    EXPECT_EQ(atlases[0], atlases[1]);
    EXPECT_EQ(fonts.font(ui::FontFamily::Proportional, 19.0f)->ContainerAtlas, atlases[0]);
    EXPECT_FALSE(fonts.rebuild_needed());
    gui->set_font_provider(nullptr);
}

TEST(HeadlessGui, ScaleTwoDoublesTheFramebufferAndTheText) {
    auto roboto = find_embedded_asset(ui::kRobotoAsset);
    if (!roboto) GTEST_SKIP() << "built without the Roboto asset";
    // Text measured and pixels drawn by a window at `scale`.
    struct Seen {
        ImVec2 display, framebuffer, text_points;
        float baked = 0.0f;
    };
    // Builds a fresh font book and layer for each scale, so the second run cannot reuse sizes
    // baked by the first.
    auto draw_at = [&](float scale) {
        std::ostringstream diagnostics;
        ui::FontBook fonts(*roboto, embedded_icon_font(), diagnostics);
        auto [gui, backend] = open_headless_gui(titled("root"));
        gui->set_font_provider(&fonts);
        backend->set_pixels_per_point(scale);
        Seen seen;
        for (int i = 0; i < 3; ++i) {  // the scale is learnt, then the fonts follow
            gui->run_frame([&](Frame&) {
                ImGuiIO& io = ImGui::GetIO();
                seen.display = io.DisplaySize;
                // ImGui lays out in points; the framebuffer size in pixels is points times the
                // scale of the window.
                seen.framebuffer = ImVec2(io.DisplaySize.x * io.DisplayFramebufferScale.x,
                                          io.DisplaySize.y * io.DisplayFramebufferScale.y);
                ImFont* font = fonts.font(ui::FontFamily::Proportional, 14.0f);
                ImGui::PushFont(font);
                seen.text_points = ImGui::CalcTextSize("Take screenshot");
                ImGui::PopFont();
                // FontSize is the size in baked pixels, while CalcTextSize above includes the
                // font's scale. Each pass overwrites `seen`, so the values of the last frame are
                // the ones returned.
                seen.baked = font->FontSize;
            });
        }
        gui->set_font_provider(nullptr);
        return seen;
    };
    const Seen one = draw_at(1.0f);
    const Seen two = draw_at(2.0f);
    EXPECT_EQ(two.display.x, one.display.x);  // the same size in points
    EXPECT_EQ(two.framebuffer.x, 2.0f * two.display.x);
    EXPECT_EQ(two.framebuffer.y, 2.0f * two.display.y);
    // Glyphs baked at twice the pixels, laid out at the same size in points.
    EXPECT_EQ(one.baked, 14.0f);
    // 14 points at two pixels each. For the measured text to keep its size in points, a font baked
    // at 28 has to be scaled back by a half.
    EXPECT_EQ(two.baked, 28.0f);
    // A point of tolerance, since rounding of glyph widths can differ between the two baked sizes.
    EXPECT_NEAR(two.text_points.x, one.text_points.x, 1.0f);
    EXPECT_NEAR(two.text_points.y, one.text_points.y, 1.0f);
}

TEST(HeadlessGui, WidgetsRespondToScriptedClicks) {
    auto [gui, backend] = open_headless_gui(titled("root"));
    int clicks = 0;
    auto update = [&](Frame&) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("bar", nullptr, ImGuiWindowFlags_NoDecoration);
        if (ImGui::Button("Quit", ImVec2(60, 20))) ++clicks;
        ImGui::End();
    };
    // Two frames before any input, so the window is past its first appearance and the button has
    // its final place.
    gui->run_frame(update);
    gui->run_frame(update);
    // Inside the button: with ImGui's default padding of 8 it covers x from 8 to 68 and y from 8
    // to 28.
    const Vec2 at{20, 15};
    // One step for each of the three frames below: hover, press, release. An ImGui button reports
    // its click on release, and only if the press began over it, so all three are needed for the
    // single click.
    backend->script("", {.mouse = at});
    backend->script("", {.mouse = at, .mouse_down = true});
    backend->script("", {.mouse = at, .mouse_down = false});
    for (int i = 0; i < 3; ++i) gui->run_frame(update);
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace zarvik::gui

namespace zarvik::app {
namespace {

TEST(WindowControl, OptionsOfEachWindow) {
    config::AppConfig cfg;
    cfg.always_on_top = true;
    const gui::ViewportOptions main = main_window_options(cfg, Vec2{5, 6}, std::nullopt);
    EXPECT_EQ(main.title, "Zarvik");
    // 320 by 30 is what the bar gets when no size is passed in.
    EXPECT_EQ(main.inner_size, (Vec2{320, 30}));
    EXPECT_EQ(main.position, (Vec2{5, 6}));
    EXPECT_EQ(main.decorations, false);
    EXPECT_EQ(main.mouse_passthrough, std::nullopt);

    // The optionals tell "set to false" from "not set": an empty one means the option is left to
    // the toolkit, and the test fails if the code writes a value there.
    struct Row {
        gui::ViewportOptions o;
        const char* title;
        std::optional<bool> decorations, passthrough, visible;
    };
    const Row rows[] = {
        {response_window_options(cfg, {0, 40}, {470, 180}), "Zarv Response", false, true, true},
        {voice_indicator_options(cfg, {0, 40}, {320, 160}), "Zarv Voice", false, std::nullopt, true},
        {key_setup_options(cfg), "Zarvik - Setup", std::nullopt, std::nullopt, std::nullopt},
        {settings_options(cfg), "Settings", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.title);
        EXPECT_EQ(r.o.title, r.title);
        EXPECT_EQ(r.o.resizable, false);
        EXPECT_EQ(r.o.transparent, true);
        EXPECT_EQ(r.o.taskbar, false);
        EXPECT_EQ(r.o.decorations, r.decorations);
        EXPECT_EQ(r.o.mouse_passthrough, r.passthrough);
        EXPECT_EQ(r.o.visible, r.visible);
        EXPECT_EQ(r.o.level, gui::WindowLevel::AlwaysOnTop);
    }
    EXPECT_EQ(key_setup_options(cfg).inner_size, (Vec2{470, 250}));
    EXPECT_EQ(settings_options(cfg).inner_size, (Vec2{320, 575}));
    cfg.always_on_top = false;
    // The option is left unset instead of naming a normal level. The per-frame commands differ:
    // they do send Level(normal) when the setting is off.
    EXPECT_EQ(settings_options(cfg).level, std::nullopt);  // the toolkit's default
}

TEST(WindowControl, OnlyWindowsBesideTheBarRefuseTheFocus) {
    config::AppConfig cfg;
    // False keeps the keyboard where it is when an answer or the voice indicator appears; the bar
    // and the dialogs leave the option unset.
    EXPECT_EQ(response_window_options(cfg, {0, 40}, {470, 180}).focusable, false);
    EXPECT_EQ(voice_indicator_options(cfg, {0, 40}, {320, 160}).focusable, false);
    EXPECT_EQ(main_window_options(cfg, std::nullopt, std::nullopt).focusable, std::nullopt);
    EXPECT_EQ(settings_options(cfg).focusable, std::nullopt);
    EXPECT_EQ(key_setup_options(cfg).focusable, std::nullopt);
}

TEST(WindowControl, WindowsBesideTheBarStayOnItsMonitor) {
    const gui::Rect left{{0, 0}, {1920, 1080}};
    const gui::Rect right{{1920, 0}, {3840, 1080}};
    const std::vector<gui::Rect> both{left, right};
    auto bar_at = [](float x, float y) { return gui::Rect{{x, y}, {x + 612, y + 34}}; };
    // The answer window 860 x 400, asked for 10 points under the bar.
    auto under = [](const gui::Rect& bar) {
        return gui::Rect{{bar.min.x, bar.max.y + 10}, {bar.min.x + 860, bar.max.y + 410}};
    };
    struct Case {
        const char* name;
        gui::Rect bar;
        std::vector<gui::Rect> areas;
        Vec2 want;
    };
    // At y 900 the window would end at 1344, past 1080, so it goes above: 900 - 10 - 400 = 490. At
    // x 1500 it would end at 2360 and is moved to 1920 - 860 = 1060. A bar from 1800 to 2412 has
    // 120 points on the left monitor and 492 on the right, so the right one counts.
    const Case cases[] = {
        {"room below", bar_at(100, 100), both, {100, 144}},
        {"no room below: above the bar", bar_at(100, 900), both, {100, 490}},
        {"just fits below", bar_at(100, 626), both, {100, 670}},
        {"right edge: shifted left", bar_at(1500, 100), both, {1060, 144}},
        {"bottom right corner", bar_at(1300, 1000), both, {1060, 590}},
        {"second monitor to the right", bar_at(3000, 100), both, {2980, 144}},
        {"bar across the seam, mostly on the right", bar_at(1800, 100), both, {1920, 144}},
        {"fits neither below nor above: stays below", bar_at(100, 300),
         {gui::Rect{{0, 0}, {1920, 700}}}, {100, 344}},
        {"no monitors known", bar_at(1500, 900), {}, {1500, 944}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec2 at = place_near_bar(under(c.bar), c.bar, c.areas);
        EXPECT_EQ(at, c.want) << at.x << "," << at.y;
        // Never over the bar.
        const gui::Rect placed{at, {at.x + 860, at.y + 400}};
        // Strict comparisons, so a window that merely touches an edge of the bar does not count as
        // covering it.
        EXPECT_FALSE(placed.min.y < c.bar.max.y && placed.max.y > c.bar.min.y &&
                     placed.min.x < c.bar.max.x && placed.max.x > c.bar.min.x);
    }
}

TEST(WindowControl, RoomForAWindowUnderTheBar) {
    const std::vector<gui::Rect> both{gui::Rect{{0, 0}, {1920, 1080}}, gui::Rect{{1920, 0}, {3840, 1040}}};
    auto bar_at = [](float x, float y) { return gui::Rect{{x, y}, {x + 612, y + 34}}; };
    struct Case {
        const char* name;
        gui::Rect bar;
        std::vector<gui::Rect> areas;
        std::optional<float> room;
    };
    // The gap of 10 is taken off on either side. With the bar at 856 there are 180 points below
    // and 846 above: below still wins, because it reaches the least height. At 1000 only 36 are
    // left below, so the answer is 1000 - 10 = 990. In the 300-high area 106 and 140 both fall
    // short, and the least is returned anyway.
    const Case cases[] = {
        {"below the bar, to the bottom", bar_at(100, 100), both, 1080 - 144},
        {"second monitor, its own bottom", bar_at(3000, 100), both, 1040 - 144},
        {"exactly the least below", bar_at(100, 1080 - 44 - 180), both, 180},
        {"too little below: above the bar", bar_at(100, 1000), both, 990},
        {"too little either way: the least", bar_at(100, 150), {gui::Rect{{0, 0}, {1920, 300}}}, 180},
        {"no monitors known", bar_at(100, 100), {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(room_near_bar(c.bar, c.areas, 180.0f), c.room);
        // A window of that height (when it fits) is placed beside the bar, not over it.
        if (!c.room || (*c.room <= 180.0f && c.areas.size() == 1)) continue;
        // Feeds the height found back into the placement, so the two functions have to agree on
        // the gap and the side. For the bar at 1000 the window is 990 high and lands at y 0,
        // ending at 990, just above the bar.
        const gui::Rect under{{c.bar.min.x, c.bar.max.y + 10}, {c.bar.min.x + 860, c.bar.max.y + 10 + *c.room}};
        const Vec2 at = place_near_bar(under, c.bar, c.areas);
        EXPECT_TRUE(at.y >= c.bar.max.y || at.y + *c.room <= c.bar.min.y) << at.y;
    }
}

TEST(WindowControl, BarIsKeptOnAMonitor) {
    const std::vector<gui::Rect> both{gui::Rect{{0, 0}, {1920, 1080}},
                                      gui::Rect{{1920, 0}, {3840, 1080}}};
    auto bar_at = [](float x, float y) { return gui::Rect{{x, y}, {x + 612, y + 34}}; };
    struct Case {
        gui::Rect bar;
        // Empty means the bar may stay where it is, so no move has to be sent.
        std::optional<Vec2> moved_to;
    };
    // The limits are 3840 - 612 = 3228 and 1080 - 34 = 1046. At x 1500 the bar has 420 points on
    // the left monitor and 192 on the right, so it is pulled left to 1308; at 1700 it is 220
    // against 392, and it moves right to 1920.
    const Case cases[] = {
        {bar_at(100, 100), std::nullopt},
        {bar_at(3228, 1046), std::nullopt},       // the far corner, just inside
        {bar_at(3500, 500), Vec2{3228, 500}},     // past the right edge
        {bar_at(-300, -20), Vec2{0, 0}},          // past the top-left corner
        {bar_at(5000, 3000), Vec2{3228, 1046}},   // off every monitor
        {bar_at(1500, 500), Vec2{1308, 500}},     // across the seam, mostly left
        {bar_at(1700, 500), Vec2{1920, 500}},     // across the seam, mostly right
    };
    for (const Case& c : cases) {
        auto moved = keep_on_monitor(c.bar, both);
        EXPECT_EQ(moved, c.moved_to) << c.bar.min.x << "," << c.bar.min.y;
    }
    // With no monitors known there is nothing to measure against, and even a far-off bar is left
    // alone.
    EXPECT_EQ(keep_on_monitor(bar_at(5000, 3000), {}), std::nullopt);
}

TEST(WindowControl, PositionIsResentOnlyWhenItMoved) {
    struct Case {
        std::optional<Vec2> sent;
        Vec2 now;
        bool resend;
    };
    // The move is measured as a squared distance and must exceed 0.5: a step of 0.6 by 0.5 gives
    // 0.61 and is sent, half a point each way is not. A position never sent goes out even at the
    // origin.
    const Case cases[] = {
        {std::nullopt, {0, 0}, true},
        {Vec2{10, 10}, {10, 10}, false},
        {Vec2{10, 10}, {10.5f, 10.5f}, false},  // squared distance exactly 0.5
        {Vec2{10, 10}, {10.6f, 10.5f}, true},
        {Vec2{10, 10}, {9, 10}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(position_changed(c.sent, c.now), c.resend);

    config::AppConfig cfg;
    std::optional<Vec2> sent;
    // `sent` is passed by reference and updated when a position command is issued, so the caller
    // has to keep the same variable from frame to frame.
    auto first = voice_indicator_commands(cfg, {0, 40}, sent);
    EXPECT_EQ(gui::describe(first.front()), "OuterPosition(0,40)");
    EXPECT_EQ(sent, (Vec2{0, 40}));
    auto second = voice_indicator_commands(cfg, {0.2f, 40}, sent);
    EXPECT_EQ(second.size(), first.size() - 1);
    // A skipped move must leave `sent` at the last position really issued. If it followed each
    // small step, a slow drift would never add up to the threshold and the window would lag
    // behind.
    EXPECT_EQ(sent, (Vec2{0, 40}));
}

TEST(WindowControl, SettingsFollowEveryFrame) {
    config::AppConfig cfg;
    cfg.stealth = false;
    cfg.always_on_top = true;
    auto text = [](const std::vector<gui::WindowCommand>& cs) {
        std::vector<std::string> out;
        for (auto& c : cs) out.push_back(gui::describe(c));
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(text(main_window_commands(cfg)), (V{"ContentProtection(off)", "Level(top)"}));
    EXPECT_EQ(text(key_setup_commands(cfg)),
              (V{"Level(top)", "Transparent(on)", "ContentProtection(off)"}));
    EXPECT_EQ(text(settings_commands(cfg)), (V{"Level(top)", "ContentProtection(off)"}));
    // Showing is followed by a request for the focus, in that order; hiding needs only the one
    // command.
    EXPECT_EQ(text(visibility_commands(true)), (V{"Visible(on)", "Focus"}));
    EXPECT_EQ(text(visibility_commands(false)), (V{"Visible(off)"}));

    // Equal to the position passed below, so neither list contains an OuterPosition and the rest
    // can be compared whole.
    std::optional<Vec2> sent = Vec2{0, 40};
    EXPECT_EQ(text(response_window_commands(cfg, {0, 40}, sent, Vec2{470, 200})),
              (V{"Transparent(on)", "Decorations(off)", "MousePassthrough(on)", "Resizable(off)",
                 "ContentProtection(off)", "Level(top)", "InnerSize(470,200)"}));
    // Unlike the answer window, the indicator sends neither MousePassthrough nor InnerSize.
    EXPECT_EQ(text(voice_indicator_commands(cfg, {0, 40}, sent)),
              (V{"Transparent(on)", "Decorations(off)", "Resizable(off)", "ContentProtection(off)",
                 "Level(top)"}));
}

}  // namespace
}  // namespace zarvik::app
