// The answer's Markdown in the response window, headless: one frame of a
// 12,000-byte answer with five code blocks in three languages, the same
// answer streamed in 1,000 deltas with one frame each, and md4c's own parse
// time of the text for scale.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <md4c.h>

#include <KSyntaxHighlighting/Repository>

#include <chrono>
#include <functional>
#include <string>

#include "gui/headless_backend.h"
#include "markdown/markdown_view.h"
#include "markdown/syntax_highlight.h"
#include "widgets/fonts.h"

namespace {

using namespace zarvik;
using Clock = std::chrono::steady_clock;

// About 12,000 bytes: prose, a table, an alert, a list and five code blocks
// in Python, C++ and JavaScript.
std::string sample_answer() {
    const std::string py =
        "```python\ndef load(path, limit=100):\n    \"\"\"Read the records.\"\"\"\n    with open(path) as f:\n"
        "        rows = [line.strip() for line in f if line]  # skip blanks\n    return rows[:limit]\n```\n\n";
    const std::string cpp =
        "```cpp\n#include <vector>\n// Sum of the even values.\nint sum_even(const std::vector<int>& v) {\n"
        "    int total = 0;\n    for (int x : v) if (x % 2 == 0) total += x;\n    return total;\n}\n```\n\n";
    const std::string js =
        "```js\nconst items = [3, 1, 2];\nfunction sorted(list) {\n  return [...list].sort((a, b) => a - b);\n}\n"
        "console.log(`sorted: ${sorted(items)}`);\n```\n\n";
    const std::string prose =
        "The function reads the file once and keeps at most **limit** rows; blank lines are skipped, "
        "and each row is stripped of white space at both ends. See `load()` and the [docs](https://example.com) "
        "for the *exact* rules that apply to ~~old~~ files.\n\n";
    std::string out = "## Reading and sorting\n\n" + prose;
    out += "| Step | Cost | Notes |\n|---|---:|---|\n| read | 1 ms | once |\n| sort | 2 ms | n log n |\n\n";
    out += "> [!NOTE]\n> The sort does not change the input.\n\n";
    // Two of the blocks occur twice, so five blocks need only three sources.
    const std::string* blocks[] = {&py, &cpp, &js, &py, &cpp};
    for (const std::string* b : blocks) {
        // Prose before each block keeps the code blocks apart, as in a real answer.
        out += prose;
        out += *b;
    }
    out += "1. First point\n2. Second point\n   - nested detail\n\n";
    while (out.size() + prose.size() < 12000) out += prose;
    // The loop above stops when one more paragraph would reach 12,000 bytes, so dots fill what is
    // left. The text before it must stay under 12,000 bytes, because the unsigned subtraction
    // would wrap.
    out += std::string(12000 - out.size(), '.');
    return out;
}

// A headless window of fixed size in which the benchmarks draw. It has to stay where it was built:
// the font provider is set by address and lookup captures this, so a copy or move would leave both
// pointing at the old object.
struct Window {
    gui::HeadlessGui hg;
    ui::FontBook fonts = ui::FontBook::from_embedded_assets();
    app::FontLookup lookup;
    Window() {
        gui::ViewportOptions o;
        o.inner_size = gui::Vec2{860, 620};
        hg = gui::open_headless_gui(o);
        hg.gui->set_font_provider(&fonts);
        lookup = [this](bool mono, float size) {
            return fonts.font(mono ? ui::FontFamily::Monospace : ui::FontFamily::Proportional, size);
        };
    }
    template <class F>
    void frame(F&& body) {
        // The body runs between Begin and End because GetWindowDrawList returns the list of the
        // current window. Callers put their timers inside the body or around the whole frame,
        // depending on what they measure.
        hg.gui->run_frame([&](gui::Frame&) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(860, 620));
            ImGui::Begin("answer", nullptr, ImGuiWindowFlags_NoDecoration);
            body(ImGui::GetWindowDrawList());
            ImGui::End();
        });
        // Steps by a fixed sixtieth of a second after the frame, independent of real time.
        hg.backend->advance(1.0 / 60.0);
    }
};

const KSyntaxHighlighting::Repository& repository() {
    // The static keeps the repository for the whole process, so the reference stays valid. Callers
    // fetch it before their loops, which keeps loading out of the timings.
    static app::SyntaxRepository loaded;
    return *loaded.wait();
}

app::MarkdownColours colours() {
    app::MarkdownColours c;
    // Only the text colour is set; the others keep the defaults of the type.
    c.text = IM_COL32(210, 210, 210, 255);
    return c;
}

// A frame that lays the whole answer out again (the width changes every
// frame) and draws what is in view.
void BM_FrameLayoutOf12KAnswer(benchmark::State& state) {
    Window w;
    const auto* repo = &repository();
    app::MarkdownView view;
    view.set_text(sample_answer());
    float width = 800.0f;
    // Three untimed frames do the first-use work on the new text, so the loop below measures
    // repeated layouts only.
    for (int i = 0; i < 3; ++i) w.frame([&](ImDrawList* dl) {
        view.layout(w.lookup, 14.0f, width, repo);
        view.draw(dl, ImVec2(0, 0), w.lookup, colours());
    });
    for (auto _ : state) {
        // Alternating between 800 and 801 means no frame gets the width of the one before. Both
        // values are exact in a float, so comparing with == is reliable.
        width = width == 800.0f ? 801.0f : 800.0f;
        w.frame([&](ImDrawList* dl) {
            // The clock runs inside the body, which leaves out the window's Begin and End and the
            // rest of the GUI frame.
            auto t0 = Clock::now();
            view.layout(w.lookup, 14.0f, width, repo);
            view.draw(dl, ImVec2(0, 0), w.lookup, colours());
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        });
    }
    state.counters["bytes"] = double(view.text().size());
    state.counters["blocks"] = double(view.block_count());
}
// Manual time makes the benchmark use the values from SetIterationTime; otherwise the whole frame
// would count.
BENCHMARK(BM_FrameLayoutOf12KAnswer)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same answer shown, nothing changed: what a repaint costs.
void BM_FrameOfShown12KAnswer(benchmark::State& state) {
    Window w;
    const auto* repo = &repository();
    app::MarkdownView view;
    view.set_text(sample_answer());
    for (int i = 0; i < 3; ++i) w.frame([&](ImDrawList* dl) {
        view.layout(w.lookup, 14.0f, 800.0f, repo);
        view.draw(dl, ImVec2(0, 0), w.lookup, colours());
    });
    for (auto _ : state) {
        w.frame([&](ImDrawList* dl) {
            auto t0 = Clock::now();
            // Text, width and font size are the same as in the warm-up frames, so this layout call
            // shows what an unchanged answer costs.
            view.layout(w.lookup, 14.0f, 800.0f, repo);
            view.draw(dl, ImVec2(0, 0), w.lookup, colours());
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        });
    }
}
BENCHMARK(BM_FrameOfShown12KAnswer)->UseManualTime()->Unit(benchmark::kMillisecond);

// 1,000 deltas, one frame each: the whole stream per iteration.
void BM_Stream12KAnswerIn1000Deltas(benchmark::State& state) {
    Window w;
    const auto* repo = &repository();
    const std::string text = sample_answer();
    // Highlighting the final text once, for the ratio.
    double once = 0.0;
    uint64_t once_bytes = 0;
    {
        // A view of its own, laid out once with the full text, gives the baseline for the two
        // highlight ratios. It is not drawn, since the figures are read straight after layout.
        app::MarkdownView final_view;
        final_view.set_text(text);
        w.frame([&](ImDrawList*) { final_view.layout(w.lookup, 14.0f, 800.0f, repo); });
        once = final_view.stats().highlight_seconds;
        once_bytes = final_view.stats().highlight_bytes;
    }
    app::MarkdownStats total{};
    double frames_time = 0.0;
    for (auto _ : state) {
        // A new view for each stream starts from empty text, and its statistics cover that stream
        // alone.
        app::MarkdownView view;
        auto t0 = Clock::now();
        for (size_t i = 1; i <= 1000; ++i) {
            // Delta i shows the first i thousandths of the text: 12 bytes at 1, 6,000 at 500, all
            // 12,000 at 1000. The cuts fall inside fences, links and table rows, so half-written
            // Markdown is parsed as well. The text is plain ASCII, so no character is split.
            size_t n = text.size() * i / 1000;
            view.set_text(std::string_view(text).substr(0, n));
            w.frame([&](ImDrawList* dl) {
                view.layout(w.lookup, 14.0f, 800.0f, repo);
                view.draw(dl, ImVec2(0, 0), w.lookup, colours());
            });
        }
        frames_time += std::chrono::duration<double>(Clock::now() - t0).count();
        total = view.stats();
    }
    state.counters["highlight_ms"] = total.highlight_seconds * 1e3;
    state.counters["highlight_once_ms"] = once * 1e3;
    // Highlight time over the whole stream divided by the time for the finished text. A value of 1
    // would mean that streaming adds nothing; a zero baseline gives 0 instead of a division by
    // zero.
    state.counters["highlight_time_ratio"] = once > 0 ? total.highlight_seconds / once : 0;
    // The same ratio in bytes, which does not depend on the clock: 36,000 bytes against 12,000
    // would give 3.
    state.counters["highlight_bytes_ratio"] = once_bytes ? double(total.highlight_bytes) / double(once_bytes) : 0;
    state.counters["parse_ms"] = total.parse_seconds * 1e3;
    // Bytes handed to md4c across the stream, in final texts (a parse of
    // the whole text per delta would give about 500).
    state.counters["parsed_texts"] = double(total.parsed_bytes) / double(text.size());
    state.counters["layout_ms"] = total.layout_seconds * 1e3;
    state.counters["parse_plus_layout_ms"] = (total.parse_seconds + total.layout_seconds) * 1e3;
}
// One iteration is already 1,000 frames.
BENCHMARK(BM_Stream12KAnswerIn1000Deltas)->Iterations(1)->Unit(benchmark::kMillisecond);

// The callbacks do nothing, so only the parser's own work is timed. They return 0 because any
// other value makes md_parse stop early. Blocks, spans and text have different enum types, hence
// three functions.
int md_nothing(MD_BLOCKTYPE, void*, void*) { return 0; }
int md_span(MD_SPANTYPE, void*, void*) { return 0; }
int md_text(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; }

void BM_Md4cParseOf12KAnswer(benchmark::State& state) {
    const std::string text = sample_answer();
    // Zeroing the struct sets the ABI version to the 0 that md4c expects and leaves the unused
    // callbacks null.
    MD_PARSER parser{};
    // The GitHub dialect turns on tables and strikethrough, both of which occur in the sample.
    parser.flags = MD_DIALECT_GITHUB;
    parser.enter_block = md_nothing;
    parser.leave_block = md_nothing;
    parser.enter_span = md_span;
    parser.leave_span = md_span;
    parser.text = md_text;
    for (auto _ : state) benchmark::DoNotOptimize(md_parse(text.data(), MD_SIZE(text.size()), &parser, nullptr));
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_Md4cParseOf12KAnswer)->Unit(benchmark::kMicrosecond);

// An answer nested deep: a list "- - - ... x" or a quote "> > > ... deep"
// (range(0): 0 list, 1 quote; range(1): depth). The time is the first frame
// (parse, layout, draw); repaint_ms is the frame after it.
void BM_NestedAnswerFirstFrame(benchmark::State& state) {
    Window w;
    const bool quote = state.range(0) == 1;
    std::string text;
    // A quote level takes one byte and a list level two, so depth 100 gives 105 bytes for the
    // quote and 201 for the list, with the closing text.
    for (int64_t i = 0; i < state.range(1); ++i) text += quote ? ">" : "- ";
    text += quote ? " deep" : "x";
    double repaint = 0.0;
    for (auto _ : state) {
        // A new view in each pass makes the frame below a true first frame.
        app::MarkdownView view;
        auto t0 = Clock::now();
        view.set_text(text);
        w.frame([&](ImDrawList* dl) {
            // There is no code block in this text, so no highlighting repository is passed.
            view.layout(w.lookup, 14.0f, 800.0f, nullptr);
            view.draw(dl, ImVec2(0, 0), w.lookup, colours());
        });
        // This one reading ends the first frame and starts the repaint. Both times cover the whole
        // GUI frame, not just layout and draw.
        auto t1 = Clock::now();
        w.frame([&](ImDrawList* dl) {
            view.layout(w.lookup, 14.0f, 800.0f, nullptr);
            view.draw(dl, ImVec2(0, 0), w.lookup, colours());
        });
        // Overwritten in each pass, so the counter shows the repaint of the last one.
        repaint = std::chrono::duration<double>(Clock::now() - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["bytes"] = double(text.size());
    state.counters["repaint_ms"] = repaint * 1e3;
}
BENCHMARK(BM_NestedAnswerFirstFrame)
    ->ArgsProduct({{0, 1}, {100, 10000, 120000}})
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// 20,000 pictures at distinct paths that do not exist: the first frame asks
// for each once; repaint_ms is a later frame, which finds them by a hash.
void BM_AnswerWith20000MissingPictures(benchmark::State& state) {
    Window w;
    std::string text;
    // The number makes each path different, so no picture can be answered from the result of
    // another.
    for (int i = 0; i < 20000; ++i) text += "![p](/nonexistent-zarvik/" + std::to_string(i) + ".png)\n\n";
    double repaint = 0.0;
    for (auto _ : state) {
        // New in each pass, so the first frame finds nothing remembered from the pass before.
        app::AnswerImages images;
        // Runs each job at once on the calling thread. The failed lookups are thus part of the
        // frame that asks for them, and no thread outlives the images.
        images.set_spawn([](std::function<void()> body) { body(); });
        app::MarkdownView view;
        view.set_text(text);
        auto frame = [&] {
            w.frame([&](ImDrawList* dl) {
                view.layout(w.lookup, 14.0f, 800.0f, nullptr, &images);
                view.draw(dl, ImVec2(0, 0), w.lookup, colours(), &images);
            });
        };
        // The text was set before the clock started, so unlike in the nested benchmark the time of
        // set_text is left out.
        auto t0 = Clock::now();
        frame();
        auto t1 = Clock::now();
        // The same view and images again, so this frame meets paths that were already asked for.
        frame();
        repaint = std::chrono::duration<double>(Clock::now() - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["repaint_ms"] = repaint * 1e3;
}
BENCHMARK(BM_AnswerWith20000MissingPictures)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
