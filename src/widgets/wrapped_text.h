#pragma once
// Long texts drawn safely: broken into rows once, kept, and only the rows in
// view are drawn.
//
// Dear ImGui 1.86 indexes one draw list's vertices with 16 bits and reserves
// room for a whole text before drawing it, so handing it a wrapped text of
// some tens of thousands of glyphs aborts the program. Everything here draws
// one row per call, a row holds at most kMaxRowChars characters, and rows outside the
// clip rectangle are not drawn at all.
//
//   ui::WrappedText box;            // kept from frame to frame
//   ...
//   ui::wrapped_text(box, error_text, width, colour, font, size);

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;
struct ImDrawList;
struct ImVec2;
struct ImVec4;

namespace zarvik::ui {

// Most characters in one row; longer stretches are broken even when they
// would fit (a text of zero-width characters never reaches the width).
inline constexpr size_t kMaxRowChars = 400;

// What text measured in a font depends on: the font's native size and its
// advances. Kept layouts compare fonts by these, never by address: a
// rebuilt atlas may put other fonts at the old addresses, or equal fonts at
// new ones.
class FontMetrics {
public:
    FontMetrics() = default;
    explicit FontMetrics(const ImFont* font) { take(font); }
    // True when `font` (null allowed) measures text as the font taken last.
    bool matches(const ImFont* font) const;
    void take(const ImFont* font);

private:
    bool present_ = false;
    float size_ = 0.0f;
    float fallback_advance_ = 0.0f;
    std::vector<float> advances_;
};

// A stretch of text drawn in one font and size. Runs follow each other:
// each starts where the previous one ends, the first at 0.
struct TextRun {
    uint32_t end = 0;
    ImFont* font = nullptr;
    float size = 0.0f;
};

// A piece of one row in one run, at `x` from the row's left edge.
struct RowPiece {
    uint32_t begin = 0;
    uint32_t end = 0;
    float x = 0.0f;
    uint32_t run = 0;
};

struct TextRow {
    uint32_t first_piece = 0;
    uint32_t piece_count = 0;
    float width = 0.0f;   // up to the last visible character
    float height = 0.0f;  // the largest size among its runs
};

struct WrappedRows {
    std::vector<TextRow> rows;
    std::vector<RowPiece> pieces;
    void clear() {
        rows.clear();
        pieces.clear();
    }
};

// Breaks `text` into rows at most `width` wide, after spaces where it can and
// between characters where a word alone is wider. A line feed ends a row;
// '\r' takes no room. Rows are appended to `out`.
void wrap_runs(std::string_view text, std::span<const TextRun> runs, float width, WrappedRows& out);

// Horizontal advance of UTF-8 `text` in `font` at `size` (no line feeds
// expected; they count as nothing).
float text_advance(ImFont* font, float size, std::string_view text);

// Width of the widest line (between line feeds) of a text that only grows:
// each call measures just what was added since the last one.
class WidestLine {
public:
    // Measures `text` from where the last call stopped; `text` must begin
    // with what was measured before (call reset() otherwise).
    float extend(std::string_view text, ImFont* font, float size);
    void reset() { *this = WidestLine{}; }
    float widest() const { return widest_ > current_ ? widest_ : current_; }
    size_t measured() const { return measured_; }

private:
    size_t measured_ = 0;
    float widest_ = 0.0f;   // complete lines
    float current_ = 0.0f;  // the line still open
};

// A plain text in one font, wrapped to a width, kept until the text, the
// font or the width changes.
class WrappedText {
public:
    // Lays the text out when something changed; returns its size.
    ImVec2 layout(std::string_view text, ImFont* font, float size, float width);
    // Draws the rows that cross the current clip rectangle of `list`, the
    // first row's top-left at `origin`.
    void draw(ImDrawList* list, ImVec2 origin, uint32_t colour) const;
    size_t row_count() const { return rows_.rows.size(); }
    float height() const;

private:
    std::string text_;
    ImFont* font_ = nullptr;
    FontMetrics font_metrics_;
    float size_ = 0.0f;
    float width_ = -1.0f;
    WrappedRows rows_;
    std::vector<float> tops_;
    float line_height_ = 0.0f;
};

// Reserves the wrapped text's box at the cursor of the current window and
// draws only the rows in view. `font` null means the current font; `size`
// 0 its size.
void wrapped_text(WrappedText& cache, std::string_view text, float width, uint32_t colour,
                  ImFont* font = nullptr, float size = 0.0f);

}  // namespace zarvik::ui
