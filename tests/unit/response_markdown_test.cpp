// The answer as the response window shows it: text preparation, Markdown
// parsing, code highlighting, layout and drawing on headless windows, and
// the window's sizing and scrolling rules.
#include <gtest/gtest.h>
#include <imgui.h>

#include <KSyntaxHighlighting/Repository>

#include <algorithm>
#include <set>
#include <string>

#include "app/window_control.h"
#include "config/app_config.h"
#include "gui/headless_backend.h"
#include "markdown/answer_text.h"
#include "markdown/markdown_document.h"
#include "markdown/markdown_view.h"
#include "markdown/syntax_highlight.h"
#include "widgets/look_and_feel.h"
#include "widgets/wrapped_text.h"
#include "windows/response_window.h"

namespace zarvik::app {
namespace {

const KSyntaxHighlighting::Repository& repository() {
    static SyntaxRepository loaded;
    return *loaded.wait();
}

std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

size_t count(std::string_view text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// ---- text preparation ----

TEST(AnswerText, OpeningFencesTakeThePreferredSyntaxClosingFencesStayBare) {
    const std::string answer = "Intro\n```js\nlet a = 1;\n```\n  ```\nplain\n  ```   \r\nend";
    EXPECT_EQ(prepare_answer_text(answer, "py"),
              "Intro\n```py\nlet a = 1;\n```\n  ```py\nplain\n  ```\nend\n");
    // Without a preferred syntax a short answer is left as it is.
    EXPECT_EQ(prepare_answer_text(answer, std::nullopt), answer);
}

TEST(AnswerText, LongAnswersLoseTheirFenceLanguages) {
    const std::string block = "```go\nfmt.Println(1)\n```\n";
    struct Case {
        std::string text;
        bool rebuilt;
    };
    auto with_size = [&](size_t bytes) { return block + std::string(bytes - block.size(), 'a'); };
    auto with_lines = [&](size_t lines) { return block + repeat("x\n", lines - 3); };
    const Case cases[] = {
        {with_size(12000), false},
        {with_size(12001), true},
        {with_lines(400), false},
        {with_lines(401), true},
    };
    for (const Case& c : cases) {
        std::string out = prepare_answer_text(c.text, std::nullopt);
        SCOPED_TRACE(std::to_string(c.text.size()) + " bytes, " + std::to_string(answer_line_count(c.text)) + " lines");
        EXPECT_EQ(is_long_answer(c.text), c.rebuilt);
        EXPECT_EQ(out.find("```go") == std::string::npos, c.rebuilt);
        EXPECT_EQ(count(out, "```"), 2u);
    }
    // A preferred syntax still names the language in a long answer.
    EXPECT_NE(prepare_answer_text(with_size(12001), "rs").find("```rs\n"), std::string::npos);
}

// ---- Markdown ----

TEST(MarkdownDocument, BlocksListsTablesImagesAndOpenFences) {
    auto doc = parse_markdown(
        "# Title\n\nSee ![a cat](/no/such/file.png) here.\n\n1. First\n2. Second\n   - nested\n\n"
        "| a | b |\n|---|--:|\n| 1 | 2 |\n\nIntro\n\n```py\nx = 1\ny = ");
    ASSERT_EQ(doc.blocks.size(), 8u);
    EXPECT_EQ(doc.blocks[0].kind, BlockKind::Heading);
    EXPECT_EQ(doc.blocks[0].level, 1);
    // An image that cannot be shown leaves its alt text.
    const Block& image = doc.blocks[1];
    EXPECT_EQ(image.content.text, "See a cat here.");
    ASSERT_EQ(image.content.spans.size(), 3u);
    EXPECT_EQ(image.content.spans[1].style, kImageAlt);
    EXPECT_EQ(image.content.spans[1].end, 9u);
    // Tight list items: each has its own marker, nested lists indent.
    EXPECT_EQ(doc.blocks[2].content.text, "First");
    ASSERT_EQ(doc.blocks[2].containers.size(), 1u);
    EXPECT_EQ(doc.blocks[2].containers[0].marker, "1.");
    EXPECT_EQ(doc.blocks[3].containers[0].marker, "2.");
    EXPECT_EQ(doc.blocks[4].content.text, "nested");
    ASSERT_EQ(doc.blocks[4].containers.size(), 2u);
    EXPECT_EQ(doc.blocks[4].containers[0].marker, "");
    EXPECT_EQ(doc.blocks[4].containers[1].marker, "\xE2\x80\xA2");
    const Block& table = doc.blocks[5];
    EXPECT_EQ(table.kind, BlockKind::Table);
    EXPECT_EQ(table.columns, 2);
    EXPECT_EQ(table.cell_ends.size(), 4u);
    EXPECT_EQ(table.aligns[1], CellAlign::Right);
    // A fence still open renders the rest of the text as code, the line
    // still arriving included.
    const Block& code = doc.blocks[7];
    EXPECT_EQ(code.kind, BlockKind::Code);
    EXPECT_EQ(code.lang, "py");
    EXPECT_EQ(code.content.text, "x = 1\ny = ");
}

// A text parsed again only from its last cut as it grows gives the blocks a
// whole parse gives, at every length.
TEST(MarkdownDocument, AGrowingTextParsedFromItsLastCutMatchesAWholeParse) {
    const std::string texts[] = {
        "# Title\n\nFirst paragraph with **strong** text.\n\nSecond one\ncontinued.\n\n"
        "1. one\n2. two\n\nAfter the list.\n\n3. a new list\n\nText\n===\n\nEnd.\n",
        "Intro.\n\n```py\nx = 1\n\nNot a paragraph\n\ny = 2\n```\n\nOutside.\n\n~~~\n\nplain\n~~~\n\nDone.\n",
        "> [!NOTE]\n> Quoted.\n\nLazy\n> quote\n\n- a\n\n  still a\n\nB\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nC\n",
        "Para\n\n<div>\n\nhtml\n\n</div>\n\nLink [x] here.\n\nMore.\n\n[x]: https://example.com\n\nEnd.\n",
        "Text\n\n    indented code\n\n    more code\nAfter.\n\nLast\n",
    };
    for (const std::string& text : texts) {
        MarkdownView view;
        for (size_t n = 0; n <= text.size(); ++n) {
            // (A string of its own: md4c looks one byte past the end.)
            const std::string prefix = text.substr(0, n);
            view.set_text(prefix);
            MarkdownDocument whole = parse_markdown(prefix);
            ASSERT_EQ(view.block_count(), whole.blocks.size()) << prefix;
            for (size_t i = 0; i < whole.blocks.size(); ++i) ASSERT_EQ(view.block(i), whole.blocks[i]) << prefix;
        }
    }
    // Once the text has grown past its first paragraphs, a delta is not
    // parsed from the start again.
    MarkdownView view;
    std::string text;
    for (int i = 0; i < 100; ++i) text += "Paragraph " + std::to_string(i) + " of the answer.\n\n";
    view.set_text(text);
    view.set_text(text + "More");
    EXPECT_LT(view.stats().last_parse_bytes, 100u);
}

TEST(MarkdownDocument, AlertsShowTheirLabelAndAccent) {
    struct Case {
        const char* tag;
        const char* label;
        uint8_t r, g, b;
    };
    const Case cases[] = {{"NOTE", "Note", 10, 80, 210},        {"TIP", "Tip", 0, 130, 20},
                          {"IMPORTANT", "Important", 150, 30, 140}, {"WARNING", "Warning", 200, 120, 0},
                          {"caution", "Caution", 220, 0, 0}};
    for (const Case& c : cases) {
        auto doc = parse_markdown(std::string("> [!") + c.tag + "]\n> Mind the *gap*.\n");
        SCOPED_TRACE(c.tag);
        ASSERT_EQ(doc.blocks.size(), 2u);
        EXPECT_EQ(doc.blocks[0].kind, BlockKind::AlertTitle);
        const AlertInfo& info = alert_info(doc.blocks[0].alert);
        EXPECT_EQ(info.label, c.label);
        EXPECT_EQ((std::array{info.r, info.g, info.b}), (std::array{c.r, c.g, c.b}));
        EXPECT_EQ(doc.blocks[1].content.text, "Mind the gap.");
        EXPECT_EQ(doc.blocks[1].containers.back().alert, doc.blocks[0].alert);
    }
    // An ordinary quote and a tag that is not alone stay quotes.
    for (const char* text : {"> Just a quote\n", "> [!NOTE]text\n", "> [!NOTICE]\n> x\n"}) {
        auto doc = parse_markdown(text);
        ASSERT_FALSE(doc.blocks.empty());
        EXPECT_EQ(doc.blocks[0].kind, BlockKind::Paragraph) << text;
        EXPECT_EQ(doc.blocks[0].containers.back().alert, AlertKind::None) << text;
    }
}

// ---- highlighting ----

TEST(SyntaxHighlight, EveryPreferredSyntaxFindsADefinition) {
    const auto& repo = repository();
    for (const auto& entry : config::syntax_vocabulary()) {
        if (entry.value == "autodetect") continue;
        EXPECT_FALSE(definition_name_for_tag(repo, entry.value).empty()) << entry.value;
    }
    EXPECT_EQ(definition_name_for_tag(repo, "py"), "Python");      // extension first
    EXPECT_EQ(definition_name_for_tag(repo, "python"), "Python");  // then the name
    EXPECT_EQ(definition_name_for_tag(repo, "no-such-language"), "");
    EXPECT_EQ(definition_name_for_tag(repo, ""), "");
    // Bare PHP code (no "<?php") is highlighted as PHP.
    HighlightedCode php;
    php.update(&repo, "php", "$x = 1;\necho \"hi\"; // done\n");
    std::set<CodeStyle> styles;
    for (const CodeToken& t : php.tokens()) styles.insert(t.style);
    EXPECT_GE(styles.size(), 3u);
}

TEST(SyntaxHighlight, AGrowingBlockHighlightsEachCompleteLineOnce) {
    const auto& repo = repository();
    std::string code;
    for (int i = 0; i < 40; ++i) code += "def f" + std::to_string(i) + "(x):  # note\n    return 'v' + str(x)\n";
    HighlightedCode whole;
    whole.update(&repo, "py", code);

    // Line by line: every line goes through the highlighter once.
    HighlightedCode lines;
    for (size_t at = code.find('\n'); at != std::string::npos; at = code.find('\n', at + 1))
        lines.update(&repo, "py", std::string_view(code).substr(0, at + 1));
    EXPECT_EQ(lines.work_bytes(), code.size());
    EXPECT_EQ(lines.tokens(), whole.tokens());

    // In uneven pieces the result is the same as highlighting the whole.
    HighlightedCode pieces;
    for (size_t n = 7; n < code.size(); n += 13) pieces.update(&repo, "py", std::string_view(code).substr(0, n));
    pieces.update(&repo, "py", code);
    EXPECT_EQ(pieces.tokens(), whole.tokens());
    // A text that is not a continuation starts over.
    pieces.update(&repo, "py", "x = 1\n");
    EXPECT_EQ(pieces.tokens().back().end, 5u);
}

// ---- drawing ----

struct Drawn {
    std::set<ImU32> colours;
    int vertices = 0;
};

// Lays out and draws `view` in a headless window 500 points high.
Drawn draw(MarkdownView& view, const KSyntaxHighlighting::Repository* repo, bool light = false, float font = 14.0f,
           float width = 600.0f, float scroll = 0.0f, ImU32 text = IM_COL32(255, 255, 255, 255)) {
    gui::ViewportOptions options;
    options.inner_size = gui::Vec2{700.0f, 500.0f};
    auto hg = gui::open_headless_gui(options);
    Drawn d;
    hg.gui->run_frame([&](gui::Frame&) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(700, 500));
        ImGui::Begin("view", nullptr, ImGuiWindowFlags_NoDecoration);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const int first = dl->VtxBuffer.Size;
        view.layout(nullptr, font, width, repo);
        MarkdownColours colours;
        colours.text = text;
        colours.light = light;
        view.draw(dl, ImVec2(0, -scroll), nullptr, colours);
        for (int v = first; v < dl->VtxBuffer.Size; ++v) d.colours.insert(dl->VtxBuffer[v].col);
        d.vertices = dl->VtxBuffer.Size - first;
        ImGui::End();
    });
    return d;
}

size_t palette_colours(const Drawn& d, bool light) {
    const auto& styles = syntax_palette(light).styles;
    std::set<ImU32> used;
    for (ImU32 c : styles)
        if (d.colours.count(c)) used.insert(c);
    return used.size();
}

TEST(MarkdownView, CodeIsHighlightedByItsTagAndFollowsTheTheme) {
    const auto* repo = &repository();
    const std::string code = "def f(x):\n    return 'a' + str(42)  # note\n";
    MarkdownView py, unknown;
    py.set_text("```py\n" + code + "```\n");
    unknown.set_text("```nosuchlanguage\n" + code + "```\n");
    EXPECT_GE(palette_colours(draw(py, repo), false), 4u);
    Drawn plain = draw(unknown, repo);
    EXPECT_EQ(palette_colours(plain, false), 1u);
    EXPECT_TRUE(plain.colours.count(syntax_palette(false).styles[0]));
    // Before the definitions are there the block is plain; after, coloured.
    MarkdownView early;
    early.set_text("```py\n" + code + "```\n");
    EXPECT_EQ(palette_colours(draw(early, nullptr), false), 1u);
    EXPECT_GE(palette_colours(draw(early, repo), false), 4u);
    // The light theme draws the same block with the light palette.
    Drawn light = draw(py, repo, true);
    EXPECT_EQ(syntax_palette(true).name, "base16-ocean.light");
    EXPECT_EQ(syntax_palette(false).name, "base16-ocean.dark");
    EXPECT_GE(palette_colours(light, true), 4u);
    EXPECT_FALSE(light.colours.count(syntax_palette(false).styles[0]));
}

TEST(MarkdownView, AWarningDrawsItsAmberAccentLabelsAndLinksFollowThePanel) {
    MarkdownView view;
    view.set_text("> [!WARNING]\n> Careful.\n");
    Drawn d = draw(view, nullptr);
    EXPECT_TRUE(d.colours.count(IM_COL32(200, 120, 0, 255)));
    // Its label is lightened on a dark panel (light text) so that it reads
    // well, and is the accent itself on a light one.
    EXPECT_TRUE(d.colours.count(IM_COL32(225, 181, 115, 255)));
    Drawn on_light = draw(view, nullptr, false, 14.0f, 600.0f, 0.0f, IM_COL32(30, 30, 30, 255));
    EXPECT_TRUE(on_light.colours.count(IM_COL32(200, 120, 0, 255)));
    EXPECT_FALSE(on_light.colours.count(IM_COL32(225, 181, 115, 255)));
    // Links too follow the panel, whichever look (theme) is on.
    MarkdownView link;
    link.set_text("A [link](https://example.com).\n");
    EXPECT_TRUE(draw(link, nullptr, true).colours.count(IM_COL32(110, 170, 255, 255)));
    EXPECT_TRUE(draw(link, nullptr, false, 14.0f, 600.0f, 0.0f, IM_COL32(30, 30, 30, 255))
                    .colours.count(IM_COL32(30, 90, 200, 255)));
}

TEST(MarkdownView, OnlyWhatIsInViewIsDrawnAndUnchangedBlocksKeepTheirLayout) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "Paragraph " + std::to_string(i) + " with **some** words.\n\n";
    MarkdownView view;
    view.set_text(text);
    Drawn top = draw(view, nullptr);
    Drawn bottom = draw(view, nullptr, false, 14.0f, 600.0f, view.height() - 500.0f);
    EXPECT_GT(view.height(), 50000.0f);
    EXPECT_GT(top.vertices, 0);
    EXPECT_LT(top.vertices, 20000);
    EXPECT_GT(bottom.vertices, 0);
    EXPECT_LT(bottom.vertices, 20000);
    // Appending a block lays out only that block.
    const uint64_t before = view.stats().block_layouts;
    view.set_text(text + "One more.\n");
    draw(view, nullptr);
    EXPECT_EQ(view.stats().block_layouts, before + 1);
}

// A rebuilt atlas may hold fonts that measure differently at the addresses
// of the old ones: kept layouts follow the metrics, not the addresses.
// A hostile answer nests lists or quotes a hundred thousand deep. Past the
// drawn depth the levels are flat: no further indent, marker or bar, so a
// frame costs the same at depth 40 as at depth 120,000 (the frame time is
// in bench/markdown_nesting_bench.cpp).
TEST(MarkdownView, DeepNestingIsDrawnFlatPastItsDepth) {
    struct Case {
        const char* name;
        std::string level;  // one level's opening
        std::string tail;
    };
    const Case cases[] = {{"list", "- ", "x"}, {"quote", ">", " deep"}, {"numbered list", "1. ", "x"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto vertices_at = [&](size_t depth) {
            std::string text;
            text.reserve(depth * c.level.size() + c.tail.size());
            for (size_t i = 0; i < depth; ++i) text += c.level;
            MarkdownView view;
            view.set_text(text + c.tail);
            return draw(view, nullptr).vertices;
        };
        const int at_8 = vertices_at(8), at_32 = vertices_at(32);
        EXPECT_GT(at_32, at_8);  // up to the drawn depth each level shows
        for (size_t depth : {33u, 40u, 1000u, 120000u}) EXPECT_EQ(vertices_at(depth), at_32) << depth;
    }
}

TEST(MarkdownView, KeptLayoutsFollowTheFontsMetricsNotTheirAddresses) {
    gui::ViewportOptions options;
    options.inner_size = gui::Vec2{700.0f, 500.0f};
    auto hg = gui::open_headless_gui(options);
    hg.gui->run_frame([&](gui::Frame&) {
        MarkdownView view;
        view.set_text("A paragraph.\n\n# A heading\n\n```\ncode\n```\n");
        view.layout(nullptr, 14.0f, 600.0f, nullptr);
        const uint64_t first = view.stats().block_layouts;
        EXPECT_EQ(first, view.block_count());
        view.layout(nullptr, 14.0f, 600.0f, nullptr);
        EXPECT_EQ(view.stats().block_layouts, first);

        ui::WrappedText box;
        const float narrow = box.layout("aaaa", ImGui::GetFont(), 14.0f, 600.0f).x;
        ImGui::GetFont()->IndexAdvanceX['a'] += 4.0f;
        EXPECT_GT(box.layout("aaaa", ImGui::GetFont(), 14.0f, 600.0f).x, narrow);
        view.layout(nullptr, 14.0f, 600.0f, nullptr);
        EXPECT_EQ(view.stats().block_layouts, first + view.block_count());
    });
}

// ---- long texts ----

TEST(WrappedText, RowsBreakAfterSpacesOrInsideLongWords) {
    gui::ViewportOptions options;
    options.inner_size = gui::Vec2{400.0f, 300.0f};
    auto hg = gui::open_headless_gui(options);
    hg.gui->run_frame([&](gui::Frame&) {
        ImFont* font = ImGui::GetFont();
        const float size = 13.0f;
        const float w = ui::text_advance(font, size, "hello ");
        struct Case {
            std::string text;
            float width;
            std::vector<std::string> rows;
        };
        const Case cases[] = {
            {"hello world", 1000.0f, {"hello world"}},
            {"hello world", w + 2.0f, {"hello ", "world"}},
            {"a\nb\n\nc", 1000.0f, {"a", "b", "", "c"}},
            {"abcdefgh", ui::text_advance(font, size, "abc") + 0.5f, {"abc", "def", "gh"}},
            {std::string(ui::kMaxRowChars + 5, 'x'), 1e9f, {std::string(ui::kMaxRowChars, 'x'), "xxxxx"}},
        };
        for (const Case& c : cases) {
            ui::WrappedRows rows;
            ui::TextRun run{static_cast<uint32_t>(c.text.size()), font, size};
            ui::wrap_runs(c.text, std::span(&run, 1), c.width, rows);
            std::vector<std::string> got;
            for (const auto& r : rows.rows) {
                std::string row;
                for (uint32_t k = 0; k < r.piece_count; ++k) {
                    const auto& p = rows.pieces[r.first_piece + k];
                    row += c.text.substr(p.begin, p.end - p.begin);
                }
                got.push_back(row);
            }
            EXPECT_EQ(got, c.rows) << c.text.substr(0, 20);
        }
        // The widest line, measured as the text grows (a character split
        // between two pieces included), is the same as measured whole.
        const std::string text = "short\nthe longest line \xC3\xA9t\xC3\xA9\nmid";
        ui::WidestLine whole, grown;
        whole.extend(text, font, size);
        for (size_t n = 0; n <= text.size(); ++n) grown.extend(std::string_view(text).substr(0, n), font, size);
        EXPECT_FLOAT_EQ(grown.widest(), whole.widest());
        EXPECT_FLOAT_EQ(whole.widest(), ui::text_advance(font, size, "the longest line \xC3\xA9t\xC3\xA9"));
        // A 20,000-character line draws only the rows in view.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("long", nullptr, ImGuiWindowFlags_NoDecoration);
        ui::WrappedText box;
        const int first = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        ui::wrapped_text(box, repeat("lorem ipsum ", 1700), 380.0f, IM_COL32_WHITE);
        EXPECT_GT(box.row_count(), 200u);
        EXPECT_LT(ImGui::GetWindowDrawList()->VtxBuffer.Size - first, 12000);
        ImGui::End();
    });
}

// ---- the window ----

struct ResponseHarness {
    gui::HeadlessGui hg;
    AppState s;
    bool hold = false;
    std::vector<std::function<void()>> queued;
    explicit ResponseHarness(bool highlighting = false) {
        hg = gui::open_headless_gui(main_window_options(s.config, std::nullopt, std::nullopt));
        hg.backend->set_outer_rect("", gui::Rect{{100, 100}, {420, 130}});
        // Workers (long parses, pictures) run when started, or wait in
        // `queued` while `hold` is set.
        s.services.spawn = [this](std::function<void()> body) {
            if (hold) queued.push_back(std::move(body));
            else body();
        };
        install_response_window(s, highlighting);
        s.response_open = true;
        s.status = "Ready";
    }
    void frame(float scroll = 0.0f) {
        if (scroll != 0.0f) hg.backend->script("", gui::ScriptedInput{.scroll_y = scroll});
        hg.backend->advance(0.016);
        hg.gui->run_frame([&](gui::Frame& f) {
            if (s.response_open) scroll_response(s, f);
            draw_response_window(s, f);
        });
    }
    template <class T>
    int sent() const {
        int n = 0;
        for (const auto& c : hg.backend->commands()) n += c.window == "response" && std::holds_alternative<T>(c.command);
        return n;
    }
};

TEST(ResponseWindow, WidthRules) {
    struct Case {
        float natural, main, max, width;
    };
    const Case cases[] = {
        {2000.0f, 320.0f, 300.0f, 470.0f},   // maximum below 470: 470 whatever the content
        {100.0f, 320.0f, 860.0f, 470.0f},    // a short line: the minimum
        {100.0f, 600.0f, 860.0f, 600.0f},    // ... or the bar's width
        {5000.0f, 320.0f, 860.0f, 860.0f},   // a very long line: the maximum
        {700.2f, 320.0f, 860.0f, 701.0f},    // rounded up
    };
    for (const Case& c : cases) EXPECT_EQ(response_width(c.natural, c.main, c.max), c.width) << c.natural;
    EXPECT_FLOAT_EQ(answer_natural_width(0.0f, 0.0f, 8.0f), (180.0f + 1.0f + 16.0f) / 0.52f + 28.0f);
    EXPECT_FLOAT_EQ(answer_natural_width(400.0f, 0.0f, 8.0f), 400.0f / 0.48f + 28.0f);

    // Errors: one short line gives the minimum, a very long one the maximum.
    ResponseHarness h;
    h.s.error = "Request failed.";
    h.frame();
    EXPECT_EQ(h.s.response_size.x, 470.0f);
    h.s.error = repeat("word ", 4000);
    h.frame();
    EXPECT_EQ(h.s.response_size.x, h.s.config.response_max_width);
}

TEST(ResponseWindow, HeightFitsAFinishedAnswerAndCommandsGoOutOnChangeOnly) {
    EXPECT_EQ(fitted_response_height(100.0f, 400.0f, 300.0f, 620.0f), 200.0f);
    EXPECT_EQ(fitted_response_height(10.0f, 300.0f, 250.0f, 620.0f), 180.0f);
    EXPECT_EQ(fitted_response_height(2000.0f, 300.0f, 250.0f, 100.0f), 180.0f);
    EXPECT_EQ(fitted_response_height(2000.0f, 300.0f, 250.0f, 620.0f), 620.0f);

    ResponseHarness h;
    h.s.answer = Answer{repeat("A line of the answer.\n\n", 12), ""};
    for (int i = 0; i < 4; ++i) h.frame();
    const float height = h.s.response_size.y;
    EXPECT_GT(height, 180.0f);
    EXPECT_LT(height, h.s.config.response_max_height);
    EXPECT_EQ(h.s.response_scroll.max, 0.0f);
    EXPECT_EQ(h.sent<gui::cmd::OuterPosition>(), 1);
    // Nothing changes: no position or size goes out again.
    h.hg.backend->clear_commands();
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_EQ(h.sent<gui::cmd::OuterPosition>(), 0);
    EXPECT_EQ(h.sent<gui::cmd::InnerSize>(), 0);
    EXPECT_EQ(h.sent<gui::cmd::MousePassthrough>(), 3);  // sent every frame
    EXPECT_EQ(h.s.response_size.y, height);
    // The bar moves: the window follows once.
    h.hg.backend->set_outer_rect("", gui::Rect{{150, 100}, {470, 130}});
    h.frame();
    h.frame();
    EXPECT_EQ(h.sent<gui::cmd::OuterPosition>(), 1);
}

TEST(ResponseWindow, ThePanelFillsTheWindowUnderTheBarsLeftEdge) {
    struct Case {
        const char* what;
        bool busy;
        std::optional<std::string> answer, error;
    };
    const Case cases[] = {
        {"placeholder", true, std::nullopt, std::nullopt},
        {"answer", false, "Some answer text.", std::nullopt},
        {"error", false, std::nullopt, "Request failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResponseHarness h;
        h.s.busy = c.busy;
        if (c.answer) h.s.answer = Answer{*c.answer, ""};
        h.s.error = c.error;
        h.frame();
        h.frame();
        // The window's left edge is the bar's.
        std::optional<gui::Vec2> at;
        for (const auto& cmd : h.hg.backend->commands())
            if (auto* p = std::get_if<gui::cmd::OuterPosition>(&cmd.command); p && cmd.window == "response") at = p->pos;
        ASSERT_TRUE(at.has_value());
        EXPECT_EQ(at->x, 100.0f);
        // The panel's fill is drawn, and not clipped, from edge to edge.
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(h.hg.gui->context_of("response"));
        const ImU32 fill = static_cast<ImU32>(ui::to_imgui(ui::panel_fill(h.s.config.background, h.s.config.opacity)));
        const float width = ImGui::GetIO().DisplaySize.x;
        float left = 1e9f, right = -1e9f;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; data && l < data->CmdListsCount; ++l) {
            const ImDrawList* list = data->CmdLists[l];
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                    const ImDrawVert& v = list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset];
                    if (v.col != fill) continue;
                    left = std::min(left, std::max(v.pos.x, cmd.ClipRect.x));
                    right = std::max(right, std::min(v.pos.x, cmd.ClipRect.z));
                }
            }
        }
        ImGui::SetCurrentContext(previous);
        EXPECT_EQ(width, h.s.response_size.x);
        // (Anti-aliasing keeps the solid part half a point inside.)
        EXPECT_LE(left, 1.0f);
        EXPECT_GE(right, width - 1.0f);
    }
}

TEST(ResponseWindow, LongAnswersAreParsedOnAWorkerAndAStaleParseIsDropped) {
    ResponseHarness h;
    h.hold = true;
    std::string answer;
    while (answer.size() < kPacedAnswerBytes) answer += "A paragraph of the long answer.\n\n";
    h.s.busy = true;
    h.s.answer = Answer{answer, ""};
    h.frame();
    // The frame did not parse: a worker will.
    ASSERT_EQ(h.queued.size(), 1u);
    EXPECT_EQ(h.s.response_render->view.block_count(), 0u);
    h.queued.front()();
    h.queued.clear();
    h.frame();
    const size_t blocks = h.s.response_render->view.block_count();
    EXPECT_GT(blocks, 1000u);
    // More text arrives; the view catches up once the pace allows (here at
    // once: the last parse is made to have cost nothing).
    h.s.answer->text += "The end.\n";
    h.s.response_render->last_sync_cost = {};
    h.frame();
    ASSERT_EQ(h.queued.size(), 1u);
    h.queued.front()();
    h.queued.clear();
    h.frame();
    EXPECT_EQ(h.s.response_render->view.block_count(), blocks + 1);
    // A parse still running when the answer is dismissed is not taken in.
    h.s.answer->text += "More.\n";
    h.s.response_render->last_sync_cost = {};
    h.frame();
    ASSERT_EQ(h.queued.size(), 1u);
    h.s.dismiss_response();
    h.queued.front()();
    h.s.response_open = true;
    h.s.answer = Answer{"Short.", ""};
    h.frame();
    EXPECT_EQ(h.s.response_render->view.block_count(), 1u);
}

// The window follows an answer by its serial: a grown answer is continued
// from where its new text starts; another answer is taken whole, also when
// its text is exactly as long as the one before.
TEST(ResponseWindow, ContinuesAGrownAnswerAndTakesAnotherWhole) {
    ResponseHarness h;
    auto shown = [&] { return h.s.response_render->view.text(); };
    auto prepared = [&](const std::string& text) {
        return prepare_answer_text(text, h.s.response_render->source_syntax);
    };
    h.s.answer = Answer{"First answer.", ""};
    h.frame();
    EXPECT_EQ(shown(), prepared("First answer."));
    const uint64_t parses = h.s.response_render->view.stats().parses;
    h.frame();
    EXPECT_EQ(h.s.response_render->view.stats().parses, parses);  // nothing new, nothing parsed

    h.s.answer->text += " More.";
    h.frame();
    EXPECT_EQ(shown(), prepared("First answer. More."));

    h.s.answer = Answer{"Other answer. Again", ""};
    ASSERT_EQ(h.s.answer->text.size(), std::string("First answer. More.").size());
    h.frame();
    EXPECT_EQ(shown(), prepared("Other answer. Again"));

    h.s.answer = Answer{"Short", ""};
    h.frame();
    EXPECT_EQ(shown(), prepared("Short"));
}

TEST(ResponseWindow, FontSizeHasAFloorOfTen) {
    ResponseHarness h;
    h.s.config.response_font_size = 8.0f;
    h.s.answer = Answer{"Small text.", ""};
    h.frame();
    EXPECT_EQ(h.s.response_render->view.font_size(), 10.0f);
    h.s.config.response_font_size = 18.0f;
    h.frame();
    EXPECT_EQ(h.s.response_render->view.font_size(), 18.0f);
}

TEST(ResponseWindow, HugeAnswersAndErrorsDrawAndScrollToTheirEnd) {
    ResponseHarness h;
    // 1 MB of paragraphs without line feeds inside them.
    std::string answer;
    while (answer.size() < (1u << 20)) answer += repeat("many words in a row ", 5000) + "\n\n";
    h.s.answer = Answer{answer, ""};
    h.frame();
    h.frame();
    const float max = h.s.response_scroll.max;
    EXPECT_GT(max, 100000.0f);
    h.frame(-1e9f);  // wheel down, far
    EXPECT_EQ(h.s.response_scroll.offset, max);
    h.frame();
    h.frame(1e9f);  // and back up
    EXPECT_EQ(h.s.response_scroll.offset, 0.0f);
    // One line of 20,000 characters, as an answer and as an error.
    h.s.answer = Answer{repeat("x", 20000), ""};
    h.frame();
    h.frame(-1e9f);
    EXPECT_GT(h.s.response_scroll.offset, 0.0f);
    h.s.answer.reset();
    h.s.error = "HTTP 500: " + repeat("<p>server error</p>", 1100);
    h.frame();
    h.frame();
    EXPECT_EQ(h.s.response_size.x, h.s.config.response_max_width);
}

}  // namespace
}  // namespace zarvik::app
