#pragma once
// The answer's Markdown laid out and drawn with Dear ImGui.
//
// The text is parsed only when it changes; each block keeps its layout
// until its content, the width or the fonts change, and keeps its code
// highlighting while its text only grows. Drawing touches only the blocks
// and rows that cross the clip rectangle, so a frame costs the same for a
// short answer and a long one.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/answer_images.h"
#include "markdown/markdown_document.h"
#include "markdown/syntax_highlight.h"
#include "widgets/wrapped_text.h"

struct ImFont;
struct ImDrawList;
struct ImVec2;

namespace KSyntaxHighlighting {
class Repository;
}

namespace zarvik::app {

// The font of a family at a size, asked for at layout and at drawing time
// (fonts may be rebuilt between frames).
using FontLookup = std::function<ImFont*(bool monospace, float size)>;

struct MarkdownColours {
    PackedColour text = 0xFFFFFFFFu;
    bool light = false;
    float opacity = 1.0f;
};

// Work done so far, for measurements.
struct MarkdownStats {
    uint64_t parses = 0;
    uint64_t block_layouts = 0;
    uint64_t parsed_bytes = 0;       // handed to the Markdown parser
    uint64_t last_parse_bytes = 0;
    uint64_t highlight_bytes = 0;
    double parse_seconds = 0.0;
    double layout_seconds = 0.0;     // highlighting not included
    double highlight_seconds = 0.0;
};

class MarkdownView {
public:
    MarkdownView();
    ~MarkdownView();
    MarkdownView(MarkdownView&&) noexcept;
    MarkdownView& operator=(MarkdownView&&) noexcept;

    // Takes the prepared answer text; parses it when it differs from the
    // last one. True when it changed.
    bool set_text(std::string_view text);
    // The same, keeping `text` itself rather than a copy.
    bool take_text(std::string&& text);
    // Takes a text parsed elsewhere (a worker): `doc` is parse_markdown(text).
    // Blocks that did not change keep their layout and highlighting.
    void adopt(std::string&& text, MarkdownDocument&& doc, double parse_seconds);
    // Highlights code (once the repository is there) and lays out what
    // changed, for a body size and a width in points. With `images`,
    // pictures are asked for and drawn once they are loaded; until then,
    // and without it, their alt text shows.
    void layout(const FontLookup& fonts, float font_size, float width,
                const KSyntaxHighlighting::Repository* repository, AnswerImages* images = nullptr);
    float height() const { return height_; }
    float font_size() const { return font_size_; }
    // Draws what crosses the clip rectangle of `list`; `origin` is the
    // content's top-left corner.
    void draw(ImDrawList* list, ImVec2 origin, const FontLookup& fonts, const MarkdownColours& colours,
              const AnswerImages* images = nullptr) const;

    const std::string& text() const { return text_; }
    const MarkdownStats& stats() const { return stats_; }
    size_t block_count() const;
    const Block& block(size_t i) const;
    // Pictures laid out to be drawn now (tests).
    size_t shown_images() const;

    struct Entry;
    // A font a layout measured with, as it was asked for, and its metrics then.
    struct MeasuredFont {
        bool monospace = false;
        float size = 0.0f;
        ui::FontMetrics metrics;
    };

private:
    // Replaces the blocks from `keep` on with `doc`'s, keeping the layout of
    // those that did not change; `base` is where doc's text starts in text_.
    void merge(MarkdownDocument&& doc, size_t keep, size_t base);

    std::string text_;
    std::vector<Entry> entries_;
    // text_[0, cut_) holds the first cut_blocks_ blocks, which text added
    // later cannot change: a longer text is parsed from cut_ on.
    size_t cut_ = 0;
    size_t cut_blocks_ = 0;
    uint32_t cut_next_id_ = 1;
    bool may_cut_ = true;  // false once the text may hold a link reference definition
    std::vector<std::pair<bool, float>> slots_;  // fonts used by pieces
    float font_size_ = 0.0f;
    float width_ = 0.0f;
    // Every font the layouts measured with: when one measures differently
    // now, everything is laid out again.
    std::vector<MeasuredFont> measured_;
    float height_ = 0.0f;
    MarkdownStats stats_;
};

}  // namespace zarvik::app
