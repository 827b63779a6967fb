/*
 * Breaks UTF-8 text into rows, measures it and draws the rows in view. wrap_runs() yields byte
 * offsets, which mean something only beside the text they came from, so WrappedText keeps its own
 * copy. Its layout() must run before draw(): it rebuilds the rows when the text, size, width or
 * font measures differ, and draw() reads what it left. wrapped_text() joins both steps at the
 * window's cursor, while WidestLine and text_advance() measure without wrapping.
 */
#include "widgets/wrapped_text.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/utf8.h"

namespace zarvik::ui {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// One UTF-8 character at `p`: its code point and byte length (at least 1,
// so broken bytes are stepped over one at a time).
inline int next_char(const char* p, const char* end, unsigned& c) {
    c = static_cast<unsigned char>(*p);
    if (c < 0x80) return 1;
    int len = ImTextCharFromUtf8(&c, p, end);
    return len > 0 ? len : 1;
}

inline float advance_of(const ImFont* font, float scale, unsigned c) {
    if (c == '\r' || c == '\n') return 0.0f;
    // ImWchar may have 16 bits, where a plain cast would turn 0x1F600 into the unrelated 0xF600.
    // The replacement character's advance is used instead.
    if (c > 0xFFFF) c = IM_UNICODE_CODEPOINT_INVALID;
    return font->GetCharAdvance(static_cast<ImWchar>(c)) * scale;
}

inline float scale_of(const TextRun& run) {
    // A run of size 26 in a font with native size 13 scales the advances by 2.
    return run.font && run.font->FontSize > 0.0f ? run.size / run.font->FontSize : 1.0f;
}

}  // namespace

bool FontMetrics::matches(const ImFont* font) const {
    if (!font) return !present_;
    const auto& table = font->IndexAdvanceX;
    // The table sizes are compared before memcmp() reads both tables with one length.
    return present_ && font->FontSize == size_ && font->FallbackAdvanceX == fallback_advance_ &&
           static_cast<size_t>(table.Size) == advances_.size() &&
           (advances_.empty() || std::memcmp(table.Data, advances_.data(), advances_.size() * sizeof(float)) == 0);
}

// The advances are copied, so a later comparison does not need the old font to be alive.
void FontMetrics::take(const ImFont* font) {
    present_ = font != nullptr;
    size_ = font ? font->FontSize : 0.0f;
    fallback_advance_ = font ? font->FallbackAdvanceX : 0.0f;
    if (font)
        advances_.assign(font->IndexAdvanceX.Data, font->IndexAdvanceX.Data + font->IndexAdvanceX.Size);
    else
        advances_.clear();
}

float text_advance(ImFont* font, float size, std::string_view text) {
    if (!font) return 0.0f;
    const float scale = font->FontSize > 0.0f ? size / font->FontSize : 1.0f;
    const char* p = text.data();
    const char* end = p + text.size();
    float x = 0.0f;
    while (p < end) {
        unsigned c;
        p += next_char(p, end, c);
        x += advance_of(font, scale, c);
    }
    return x;
}

// Fills rows greedily, going back to the last space when a word does not fit. The runs need
// non-null fonts, since their advances are read, and offsets are kept in 32 bits, which bounds the
// text's length. Empty text still gives one empty row, but an empty run list gives none.
void wrap_runs(std::string_view text, std::span<const TextRun> runs, float width, WrappedRows& out) {
    if (runs.empty()) return;
    const char* base = text.data();
    const size_t n = text.size();
    // The search moves forward from a known run, so the runs are walked once over the whole text.
    // Positions past the last run's end stay in that run.
    auto run_at = [&](size_t pos, size_t from) {
        while (from + 1 < runs.size() && pos >= runs[from].end) ++from;
        return from;
    };

    size_t pos = 0;
    size_t row_run = run_at(0, 0);
    while (true) {
        const size_t first_piece = out.pieces.size();
        size_t r = row_run;
        // The end is a placeholder until the row's own end is known.
        out.pieces.push_back({static_cast<uint32_t>(pos), static_cast<uint32_t>(pos), 0.0f, static_cast<uint32_t>(r)});
        float scale = scale_of(runs[r]);
        float x = 0.0f;
        float visible = 0.0f;
        bool any = false;
        size_t chars = 0;
        size_t brk = kNone;
        float brk_visible = 0.0f;
        size_t row_end = kNone;
        size_t next = kNone;
        while (pos < n) {
            if (pos >= runs[r].end && r + 1 < runs.size()) {
                r = run_at(pos, r);
                scale = scale_of(runs[r]);
                out.pieces.push_back({static_cast<uint32_t>(pos), static_cast<uint32_t>(pos), x, static_cast<uint32_t>(r)});
            }
            // `next` equals the row's end here, so the character that did not fit the limit opens
            // the next row.
            if (chars >= kMaxRowChars) {
                row_end = next = pos;
                break;
            }
            ++chars;
            unsigned c;
            int len = next_char(base + pos, base + n, c);
            if (c == '\n') {
                row_end = pos;
                next = pos + 1;
                break;
            }
            float adv = advance_of(runs[r].font, scale, c);
            // Spaces join the row even beyond its width, so they do not open the next one. The
            // break lies after them, while `brk_visible` keeps the width before them.
            if (c == ' ' || c == '\t') {
                x += adv;
                pos += len;
                brk = pos;
                brk_visible = visible;
                any = true;
                continue;
            }
            // With characters 10 wide and a width of 50, "abc defg" reaches 50 at 'd' and fails at
            // 'e'. The row goes back to offset 4 with a visible width of 30, and "defg" opens the
            // next. `any` lets a first character through even when it is too wide; without it the
            // loop would not advance.
            if (any && x + adv > width) {
                if (brk != kNone) {
                    row_end = next = brk;
                    visible = brk_visible;
                } else {
                    row_end = next = pos;
                }
                break;
            }
            x += adv;
            // At a '\r', `x` may already include trailing spaces, which must not count as visible.
            if (c != '\r') visible = x;
            pos += len;
            any = true;
        }
        if (row_end == kNone) row_end = next = n;

        // Keep the pieces that start inside the row and close each one.
        size_t last = out.pieces.size();
        while (last > first_piece + 1 && out.pieces[last - 1].begin >= row_end) --last;
        // Going back to a space can leave pieces that were opened after the break. The next row
        // opens them again, so keeping them here would draw their text twice. The first piece
        // stays even when it is empty.
        out.pieces.resize(last);
        float height = 0.0f;
        for (size_t i = first_piece; i < last; ++i) {
            out.pieces[i].end = (i + 1 < last) ? out.pieces[i + 1].begin : static_cast<uint32_t>(row_end);
            height = std::max(height, runs[out.pieces[i].run].size);
        }
        out.rows.push_back({static_cast<uint32_t>(first_piece), static_cast<uint32_t>(last - first_piece), visible, height});

        // A final line feed adds no empty row: "a\n" gives one row, while "a\n\nb" gives three.
        if (next >= n) break;
        pos = next;
        row_run = run_at(pos, row_run);
    }
}

// Widths already counted are not measured again, so the font and size must stay the same until
// reset(). A text shorter than the measured part returns the old result.
float WidestLine::extend(std::string_view text, ImFont* font, float size) {
    if (!font || text.size() < measured_) return widest();
    const float scale = font->FontSize > 0.0f ? size / font->FontSize : 1.0f;
    const char* base = text.data();
    const size_t n = text.size();
    size_t pos = measured_;
    while (pos < n) {
        size_t len = support::utf8_step(static_cast<unsigned char>(base[pos]));
        if (pos + len > n) break;  // a character still arriving
        unsigned c;
        int used = next_char(base + pos, base + n, c);
        if (c == '\n') {
            widest_ = std::max(widest_, current_);
            current_ = 0.0f;
        } else {
            current_ += advance_of(font, scale, c);
        }
        pos += used;
    }
    // An incomplete last character stays outside the measured part, so the next call reads it
    // whole once its other bytes are there.
    measured_ = pos;
    return widest();
}

ImVec2 WrappedText::layout(std::string_view text, ImFont* font, float size, float width) {
    width = std::max(width, 1.0f);
    // A null font counts as changed, so the branch below runs and leaves no rows.
    const bool same = font && size == size_ && width == width_ && text.size() == text_.size() &&
                      std::memcmp(text.data(), text_.data(), text.size()) == 0 && font_metrics_.matches(font);
    // Updated even when the rows are kept: an equal font may now live at another address, and
    // draw() passes this pointer to ImGui.
    font_ = font;
    if (!same) {
        text_.assign(text);
        font_metrics_.take(font);
        size_ = size;
        width_ = width;
        rows_.clear();
        if (font) {
            TextRun run{static_cast<uint32_t>(text_.size()), font, size};
            wrap_runs(text_, std::span<const TextRun>(&run, 1), width, rows_);
        }
        line_height_ = size;
    }
    float widest = 0.0f;
    for (const TextRow& row : rows_.rows) widest = std::max(widest, row.width);
    return ImVec2(widest, height());
}

float WrappedText::height() const { return static_cast<float>(rows_.rows.size()) * line_height_; }

void WrappedText::draw(ImDrawList* list, ImVec2 origin, uint32_t colour) const {
    if (!font_ || rows_.rows.empty() || line_height_ <= 0.0f) return;
    ImVec2 clip_min = list->GetClipRectMin();
    ImVec2 clip_max = list->GetClipRectMax();
    // All rows share one height, so division finds the visible ones. With rows 20 high, the origin
    // at y = -100 and a clip from 0 to 50, `first` is 5 and `last` is 8, so rows 5 to 8 are drawn.
    const double first = std::floor((clip_min.y - origin.y) / line_height_);
    const double last = std::ceil((clip_max.y - origin.y) / line_height_);
    const size_t count = rows_.rows.size();
    // The sign is tested before the cast, because converting a negative double to size_t is
    // undefined. Text wholly outside the clip leaves an empty range.
    size_t from = first <= 0.0 ? 0 : std::min(static_cast<size_t>(first), count);
    size_t to = last <= 0.0 ? 0 : std::min(static_cast<size_t>(last) + 1, count);
    for (size_t i = from; i < to; ++i) {
        const TextRow& row = rows_.rows[i];
        const float y = origin.y + static_cast<float>(i) * line_height_;
        for (uint32_t k = 0; k < row.piece_count; ++k) {
            const RowPiece& piece = rows_.pieces[row.first_piece + k];
            if (piece.end <= piece.begin) continue;
            list->AddText(font_, size_, ImVec2(origin.x + piece.x, y), colour, text_.data() + piece.begin,
                          text_.data() + piece.end);
        }
    }
}

void wrapped_text(WrappedText& cache, std::string_view text, float width, uint32_t colour, ImFont* font,
                  float size) {
    if (!font) font = ImGui::GetFont();
    if (size <= 0.0f) size = ImGui::GetFontSize();
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImVec2 extent = cache.layout(text, font, size, width);
    // Reserves the full height, including rows that are not drawn, so a scrolling parent gets the
    // right range.
    ImGui::Dummy(ImVec2(extent.x, std::max(extent.y, size)));
    cache.draw(ImGui::GetWindowDrawList(), at, colour);
}

}  // namespace zarvik::ui
