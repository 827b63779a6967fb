// One headless frame of a window with a few hundred widgets.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>

#include "gui/headless_backend.h"
#include "widgets/fonts.h"
#include "widgets/icons.h"
#include "widgets/look_and_feel.h"

namespace {

using namespace zarvik;

void BM_HeadlessFrameOfManyWidgets(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    gui::ViewportOptions o;
    o.inner_size = gui::Vec2{860, 620};
    auto [gui_owner, backend] = gui::open_headless_gui(o);
    gui::Gui& gui = *gui_owner;
    ui::FontBook fonts = ui::FontBook::from_embedded_assets();
    gui.set_font_provider(&fonts);
    config::AppConfig cfg;
    float value = 0.5f;
    bool flag = true;
    char label[64];
    const std::string gear = "Settings " + ui::utf8(ui::kIconGear);
    auto update = [&](gui::Frame& frame) {
        ui::apply_theme(frame, cfg);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(860, 620));
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
        // The number of colours pushed is kept so that PopStyleColor below removes exactly as
        // many.
        const int pushed = ui::apply_text_color(cfg.text_color);
        for (int i = 0; i < rows; ++i) {
            // The button, checkbox and slider have the same labels in each row. The row number on
            // the ID stack keeps their IDs apart; without it they would collide.
            ImGui::PushID(i);
            std::snprintf(label, sizeof label, "Row %d", i);
            ImGui::TextUnformatted(label);
            ImGui::SameLine();
            ImGui::Button(gear.c_str());
            ImGui::SameLine();
            // All rows share one flag and one value, so the widgets need no state per row.
            ImGui::Checkbox("##c", &flag);
            ImGui::SameLine();
            ImGui::SliderFloat("##s", &value, 0.0f, 1.0f);
            ImGui::PopID();
        }
        ImGui::PopStyleColor(pushed);
        ImGui::End();
        // A fixed step of a sixtieth of a second, whatever the frame really took.
        backend->advance(1.0 / 60.0);
    };
    // Two frames run untimed, so first-use work such as creating the window stays out of the
    // result.
    gui.run_frame(update);
    gui.run_frame(update);
    for (auto _ : state) gui.run_frame(update);
    // Text, button, checkbox and slider make four a row: 300 widgets for 75 rows, 600 for 150.
    state.counters["widgets"] = rows * 4;
}
BENCHMARK(BM_HeadlessFrameOfManyWidgets)->Arg(75)->Arg(150)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
