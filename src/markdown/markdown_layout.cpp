// The Markdown view's layout: blocks measured into rows of pieces at a
// body size and a width, pictures placed, code highlighted.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "markdown/markdown_view_parts.h"
#include "widgets/icons.h"
#include "widgets/wrapped_text.h"

namespace zarvik::app {

using namespace view_parts;

namespace {

// Measures one block at a time into a BlockLayout whose y starts at 0 at the block's top. It fills
// the view's slot and measured-font lists through references as it meets new sizes, and reuses its
// row and run buffers from block to block, so their contents hold only until the next wrap.
class Layouter {
public:
    Layouter(const FontLookup& fonts, std::vector<std::pair<bool, float>>& slots,
             std::vector<MarkdownView::MeasuredFont>& measured, float f, float width, const AnswerImages* images)
        : fonts_(fonts), slots_(slots), measured_(measured), f_(f), width_(width), images_(images) {}

    // Gives the index of a font and size pair, adding it if new. Pieces keep the index in a byte,
    // so the list stops at 255 entries, and later pairs share slot 0 and are drawn at its size. An
    // index must stay valid as long as a layout that uses it.
    uint8_t slot(bool mono, float size) {
        for (size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].first == mono && slots_[i].second == size) return static_cast<uint8_t>(i);
        if (slots_.size() >= 255) return 0;
        slots_.push_back({mono, size});
        return static_cast<uint8_t>(slots_.size() - 1);
    }
    // Besides finding the font, notes its metrics once per kind and size, so that layout() can
    // tell later whether the font behind them was replaced.
    ImFont* font(bool mono, float size) {
        ImFont* f = fonts_ ? fonts_(mono, size) : nullptr;
        if (!f) f = ImGui::GetFont();
        const bool known = std::ranges::any_of(
            measured_, [&](const MarkdownView::MeasuredFont& m) { return m.monospace == mono && m.size == size; });
        if (!known) measured_.push_back({mono, size, ui::FontMetrics(f)});
        return f;
    }

    // Starts from an empty layout, so nothing of an earlier width or text remains.
    void lay_out(MarkdownView::Entry& e) {
        BlockLayout& out = e.layout;
        out = BlockLayout{};
        const Block& b = e.block;
        switch (b.kind) {
        case BlockKind::Paragraph:
        case BlockKind::Heading:
        case BlockKind::AlertTitle:
            inline_block(b, out);
            break;
        case BlockKind::Code:
            code_block(b, e.code, out);
            break;
        case BlockKind::Rule: {
            float x0 = indent_of(b.containers, b.containers.size());
            // At a body size of 20 the block is 16 high with the line from 8 to 9. A rule has no
            // rows, a case markers() has to allow for.
            out.height = f_ * 0.8f;
            out.decos.push_back({x0, out.height * 0.5f, width_, out.height * 0.5f + 1.0f, DecoKind::Rule});
            break;
        }
        case BlockKind::Table:
            table_block(b, out);
            break;
        }
        // Last, because the markers line up with the first row and append to the layout's own
        // text.
        markers(b, out);
    }

private:
    // An empty range counts as blank, so two pictures with nothing between them get no text row in
    // between.
    static bool blank(const std::string& text, size_t from, size_t to) {
        for (size_t i = from; i < to && i < text.size(); ++i)
            if (text[i] != ' ' && text[i] != '\n' && text[i] != '\t') return false;
        return true;
    }

    // Rows of an inline text at (x0, y), appended to `out`; returns the height.
    float inline_rows(const InlineText& content, uint32_t text_base, size_t from, size_t to, float x0, float y,
                      float avail, float size, uint8_t extra_flags, uint8_t colour, BlockLayout& out,
                      float align_width = -1.0f, CellAlign align = CellAlign::Default, ui::WrappedRows* keep = nullptr) {
        // Wrapping works on the slice alone, with offsets that start at 0 at `from`; the pieces
        // get `from` and `text_base` added back further down.
        std::string_view text = std::string_view(content.text).substr(from, to - from);
        runs_.clear();
        run_meta_.clear();
        uint32_t start = 0;
        for (const InlineSpan& s : content.spans) {
            if (s.end <= from) {
                start = s.end;
                continue;
            }
            // Cuts the span to the range. Spans ending at 5 and 12 with the range [3, 9) give runs
            // that end at 2 and 6, counted from the start of the slice.
            uint32_t b = std::max<uint32_t>(start, static_cast<uint32_t>(from));
            uint32_t en = std::min<uint32_t>(s.end, static_cast<uint32_t>(to));
            start = s.end;
            if (en <= b) {
                if (s.end >= to) break;
                continue;
            }
            bool mono = (s.style & kCodeSpan) != 0;
            runs_.push_back({static_cast<uint32_t>(en - from), font(mono, size), size});
            // Kept in step with runs_: a piece's run number indexes both lists.
            run_meta_.push_back(s.style);
            if (s.end >= to) break;
        }
        // With no span in the range, as in an empty cell, one plain run still covers the slice and
        // gives the wrapping a font.
        if (runs_.empty()) {
            runs_.push_back({static_cast<uint32_t>(text.size()), font(false, size), size});
            run_meta_.push_back(0);
        }
        rows_.clear();
        ui::wrap_runs(text, runs_, std::max(avail, 1.0f), rows_);
        float yy = y;
        for (const ui::TextRow& row : rows_.rows) {
            // Rounded to whole pixels, so the rows below start on whole pixels if the first one
            // does: size 20 with no taller font gives 26.
            float row_h = std::round(std::max(row.height, size) * 1.3f);
            Row r{yy, yy + row_h, static_cast<uint32_t>(out.pieces.size()), 0};
            float shift = 0.0f;
            // Applies to table cells, the callers that pass a width. A row of 60 in a cell of 100
            // moves by 20 when centred and by 40 when right-aligned; one wider than the cell is
            // not moved.
            if (align_width > 0.0f && align != CellAlign::Default && align != CellAlign::Left) {
                float spare = std::max(align_width - row.width, 0.0f);
                shift = align == CellAlign::Center ? std::floor(spare * 0.5f) : spare;
            }
            for (uint32_t k = 0; k < row.piece_count; ++k) {
                const ui::RowPiece& p = rows_.pieces[row.first_piece + k];
                if (p.end <= p.begin) continue;
                const ui::TextRun& run = runs_[p.run];
                uint8_t style = run_meta_[p.run];
                bool mono = (style & kCodeSpan) != 0;
                Piece piece;
                piece.begin = text_base + static_cast<uint32_t>(from) + p.begin;
                piece.end = text_base + static_cast<uint32_t>(from) + p.end;
                piece.x = x0 + shift + p.x;
                piece.y = yy + std::round((row_h - run.size) * 0.5f);
                piece.slot = slot(mono, run.size);
                piece.flags = extra_flags | ((style & kStrong) ? kBold : 0) | ((style & kEmphasis) ? kItalic : 0);
                // A link's colour goes before that of alt text, so the alt text of a linked
                // picture looks like a link. Both replace the caller's colour.
                piece.colour = (style & kLink) ? uint8_t(kLinkColour) : (style & kImageAlt) ? uint8_t(kMutedColour) : colour;
                out.pieces.push_back(piece);
                // Decorations are made per piece, so a link that wraps gets an underline on each
                // of its rows.
                if (style & (kCodeSpan | kLink | kStrike)) {
                    std::string_view part = text.substr(p.begin, p.end - p.begin);
                    float w = ui::text_advance(run.font, run.size, part);
                    float px = piece.x, py = piece.y;
                    if (style & kCodeSpan)
                        out.decos.push_back({px - 2.0f, py - 1.0f, px + w + 2.0f, py + run.size + 2.0f, DecoKind::CodeSpanBackground});
                    if (style & kLink)
                        out.decos.push_back({px, py + run.size, px + w, py + run.size + 1.0f, DecoKind::Underline});
                    if (style & kStrike)
                        out.decos.push_back({px, py + run.size * 0.55f, px + w, py + run.size * 0.55f + 1.0f, DecoKind::Strike});
                }
            }
            r.count = static_cast<uint32_t>(out.pieces.size()) - r.first;
            out.rows.push_back(r);
            yy += row_h;
        }
        if (keep) *keep = rows_;
        return yy - y;
    }

    void inline_block(const Block& b, BlockLayout& out) {
        const float x0 = indent_of(b.containers, b.containers.size());
        const float avail = width_ - x0;
        if (b.kind == BlockKind::AlertTitle) {
            const AlertInfo& info = alert_info(b.alert);
            // The parser gives only the kind of alert; icon and label are put together here and
            // stored in out.text. That text is still empty at this point, so the offsets start at
            // 0, and markers() later appends behind it without moving them.
            InlineText title;
            title.append(ui::icon_text(info.icon), 0);
            title.append("  ", 0);
            title.append(info.label, 0);
            out.text = title.text;
            out.height = inline_rows(title, 0, 0, title.text.size(), x0, 0.0f, avail, f_, kBold | kOwnText, kAccentColour, out);
            // Runs before markers() adds its pieces, so the pieces marked here are the title's
            // alone.
            for (Piece& p : out.pieces) p.alert = static_cast<uint8_t>(b.alert);
            return;
        }
        float size = b.kind == BlockKind::Heading ? std::round(f_ * heading_scale(b.level)) : f_;
        uint8_t flags = b.kind == BlockKind::Heading ? kBold : 0;
        // Loaded pictures stand on rows of their own in place of their alt
        // text; the text around them flows above and below.
        float y = 0.0f;
        size_t from = 0;
        // Without an image store the loop is skipped and the alt texts flow with the rest of the
        // paragraph.
        for (size_t k = 0; images_ && k < b.images.size(); ++k) {
            const ImageRef& image = b.images[k];
            const gui::Texture* texture = images_->texture(image.src);
            // A picture that is not loaded leaves `from` where it is, so its alt text becomes part
            // of the next stretch of text. The range tests keep `from` from moving back or past
            // the end.
            if (!texture || image.begin < from || image.end > b.content.text.size()) continue;
            if (!blank(b.content.text, from, image.begin)) {
                y += inline_rows(b.content, 0, from, image.begin, x0, y, avail, size, flags, kTextColour, out);
                y += std::round(f_ * 0.3f);
            }
            float w = static_cast<float>(texture->width());
            float h = static_cast<float>(texture->height());
            // Pictures shrink but are never enlarged: one 1600 wide in 800 pixels gets 0.5, or
            // less if the height limit asks for more. Both sides keep at least one pixel.
            float scale = std::min({1.0f, std::max(avail, 1.0f) / w, kMaxImageHeight / h});
            w = std::max(std::floor(w * scale), 1.0f);
            h = std::max(std::floor(h * scale), 1.0f);
            out.images.push_back({x0, y, x0 + w, y + h, static_cast<uint32_t>(k)});
            // A row without pieces. It gives the picture its place among the rows, so a list
            // marker beside a leading picture has a first row to align with; draw() paints the
            // picture itself from out.images.
            out.rows.push_back({y, y + h, static_cast<uint32_t>(out.pieces.size()), 0});
            y += h;
            from = image.end;
            // Space below is added only if something other than blanks follows, so a picture at
            // the end adds no empty strip to the block.
            if (!blank(b.content.text, from, b.content.text.size())) y += std::round(f_ * 0.3f);
        }
        // While `from` is still 0 the text is laid out even if blank; after a picture, a blank
        // rest gets no row.
        if (from == 0 || !blank(b.content.text, from, b.content.text.size()))
            y += inline_rows(b.content, 0, from, b.content.text.size(), x0, y, avail, size, flags, kTextColour, out);
        out.height = y;
        // The line lies in the four pixels added here: a heading 30 high gets it from 32 to 33 and
        // ends at 34.
        if (b.kind == BlockKind::Heading && b.level <= 2) {
            out.decos.push_back({x0, out.height + 2.0f, width_, out.height + 3.0f, DecoKind::Rule});
            out.height += 4.0f;
        }
    }

    // Turns the highlighter's tokens into runs that cover the code from start to end, wraps them
    // and puts the padding around the rows.
    void code_block(const Block& b, const HighlightedCode& code, BlockLayout& out) {
        const float x0 = indent_of(b.containers, b.containers.size());
        const float inner = std::max(width_ - x0 - 2.0f * kCodePadding, 1.0f);
        const std::string& text = b.content.text;
        ImFont* mono = font(true, f_);
        runs_.clear();
        run_meta_.clear();
        uint32_t at = 0;
        for (const CodeToken& t : code.tokens()) {
            // Tokens are cut to what is not covered yet and to the text's end, and holes become
            // plain runs. In 10 bytes, tokens [2, 5) and [4, 7) give runs ending at 2 (plain), 5,
            // 7 and 10 (plain).
            uint32_t begin = std::max(t.begin, at);
            uint32_t end = std::min<uint32_t>(t.end, static_cast<uint32_t>(text.size()));
            if (end <= begin) continue;
            if (begin > at) {
                runs_.push_back({begin, mono, f_});
                run_meta_.push_back(0);
            }
            runs_.push_back({end, mono, f_});
            run_meta_.push_back(static_cast<uint8_t>(t.style));
            at = end;
        }
        // Covers what follows the last token. Empty code gets one empty run, so the run list
        // handed on is never empty.
        if (at < text.size() || runs_.empty()) {
            runs_.push_back({static_cast<uint32_t>(text.size()), mono, f_});
            run_meta_.push_back(0);
        }
        rows_.clear();
        ui::wrap_runs(text, runs_, inner, rows_);
        const uint8_t s = slot(true, f_);
        // One font and size serve the whole block, so all rows have the same height.
        const float row_h = std::round(f_ * 1.3f);
        float y = kCodePadding;
        for (const ui::TextRow& row : rows_.rows) {
            Row r{y, y + row_h, static_cast<uint32_t>(out.pieces.size()), 0};
            for (uint32_t k = 0; k < row.piece_count; ++k) {
                const ui::RowPiece& p = rows_.pieces[row.first_piece + k];
                if (p.end <= p.begin) continue;
                Piece piece;
                piece.begin = p.begin;
                piece.end = p.end;
                piece.x = x0 + kCodePadding + p.x;
                piece.y = y + std::round((row_h - f_) * 0.5f);
                piece.slot = s;
                piece.colour = kCodeColour;
                piece.code_style = run_meta_[p.run];
                out.pieces.push_back(piece);
            }
            r.count = static_cast<uint32_t>(out.pieces.size()) - r.first;
            out.rows.push_back(r);
            y += row_h;
        }
        out.height = y + kCodePadding;
        // Added last because it needs the final height; draw() still paints it behind the code,
        // since decorations go first.
        out.decos.push_back({x0, 0.0f, width_, out.height, DecoKind::CodeBackground});
    }

    // Sizes each column by its widest cell, shrinks the columns if the table is too wide, then
    // wraps each cell in its column. `aligns` needs an entry for each column, as it is read
    // without a check.
    void table_block(const Block& b, BlockLayout& out) {
        const float x0 = indent_of(b.containers, b.containers.size());
        const float avail = std::max(width_ - x0, 40.0f);
        const size_t cols = b.columns;
        // Whole rows only: 7 cells in 3 columns make 2 rows. The lower bound of 1 avoids a
        // division by zero when there are no columns.
        const size_t rows = b.cell_ends.size() / std::max<size_t>(cols, 1);
        auto cell_range = [&](size_t i) {
            uint32_t begin = i == 0 ? 0 : b.cell_ends[i - 1];
            return std::pair<uint32_t, uint32_t>(begin, b.cell_ends[i]);
        };
        std::vector<float> widths(cols, 2.0f * kCellPadding + 12.0f);
        ImFont* body = font(false, f_);
        for (size_t i = 0; i < rows * cols; ++i) {
            auto [begin, end] = cell_range(i);
            // The cell is measured as plain body text, though code spans and bold may take more
            // room. The extra 5% and two pixels allow for some of that; what still does not fit
            // wraps.
            float w = ui::text_advance(body, f_, std::string_view(b.content.text).substr(begin, end - begin)) * 1.05f +
                      2.0f * kCellPadding + 2.0f;
            widths[i % cols] = std::max(widths[i % cols], w);
        }
        float total = 0.0f;
        for (float w : widths) total += w;
        if (total > avail) {
            // Shrinks in proportion: 300 and 100 in 200 pixels become 150 and 50. The minimum of
            // 36 goes before the fit, so twelve equal columns in 240 pixels take 432 and the table
            // runs past the width.
            for (float& w : widths) w = std::max(std::floor(avail * w / total), 36.0f);
        }
        float table_w = 0.0f;
        for (float w : widths) table_w += w;
        float y = 0.0f;
        for (size_t r = 0; r < rows; ++r) {
            const bool header = r < b.header_rows;
            Row row{y, y, static_cast<uint32_t>(out.pieces.size()), 0};
            const size_t rows_before = out.rows.size();
            float cx = x0;
            float row_h = 0.0f;
            for (size_t c = 0; c < cols; ++c) {
                auto [begin, end] = cell_range(r * cols + c);
                float inner = widths[c] - 2.0f * kCellPadding;
                float h = inline_rows(b.content, 0, begin, end, cx + kCellPadding, y + kCellPadding * 0.5f, inner, f_,
                                      header ? kBold : 0, kTextColour, out, inner, b.aligns[c]);
                row_h = std::max(row_h, h + kCellPadding);
                cx += widths[c];
            }
            // Tables are culled by table row, not by the cells' lines.
            out.rows.resize(rows_before);
            // The tallest cell sets the row's height. The cells' pieces were appended one after
            // another, so a single row starting at row.first covers them all.
            row.bottom = y + row_h;
            row.count = static_cast<uint32_t>(out.pieces.size()) - row.first;
            out.rows.push_back(row);
            if (header) out.decos.push_back({x0, y, x0 + table_w, y + row_h, DecoKind::TableHeader});
            out.decos.push_back({x0, y + row_h - 1.0f, x0 + table_w, y + row_h, DecoKind::TableLine});
            y += row_h;
        }
        out.decos.push_back({x0, 0.0f, x0 + table_w, 1.0f, DecoKind::TableLine});
        float cx = x0;
        for (size_t c = 0; c <= cols; ++c) {
            out.decos.push_back({cx, 0.0f, cx + 1.0f, y, DecoKind::TableLine});
            if (c < cols) cx += widths[c];
        }
        // The right border would begin at the table's edge and stick out by a pixel; it is moved
        // in to end there. With no columns there is nothing to move.
        if (cx > x0) out.decos.back().x0 = cx - 1.0f, out.decos.back().x1 = cx;
        out.height = y + 1.0f;
    }

    // List markers, right-aligned in the item's indent on the first row.
    void markers(const Block& b, BlockLayout& out) {
        // A block without rows, such as a rule, counts as one line of body size.
        float first_h = out.rows.empty() ? f_ : out.rows.front().bottom - out.rows.front().top;
        std::vector<Piece> marks;
        float indent = 0.0f;
        // The same walk and depth limit as in draw(), so markers and quote bars agree on the
        // indents. Nested items that start on one line each put a mark in their own indent.
        for (size_t k = 0; k < b.containers.size() && k < kMaxDrawnDepth; ++k) {
            const Container& c = b.containers[k];
            const float here = indent;
            indent += c.kind == Container::Kind::Quote ? kQuoteIndent : kItemIndent;
            if (c.kind != Container::Kind::Item || c.marker.empty()) continue;
            uint32_t begin = static_cast<uint32_t>(out.text.size());
            out.text += c.marker;
            float w = ui::text_advance(font(false, f_), f_, c.marker);
            Piece p;
            p.begin = begin;
            p.end = static_cast<uint32_t>(out.text.size());
            p.flags = kOwnText;
            // The right edge stays 6 pixels short of the item's text, so a longer number grows to
            // the left.
            p.x = here + kItemIndent - 6.0f - w;
            float top = b.kind == BlockKind::Code ? kCodePadding : 0.0f;
            // Centred in at most one body row, so the mark stays at the top of a tall first row:
            // at size 20 it sits 3 pixels down, beside a row of 26 as well as one of 40.
            p.y = top + std::round((std::min(first_h, std::round(f_ * 1.3f)) - f_) * 0.5f);
            p.slot = slot(false, f_);
            marks.push_back(p);
        }
        if (marks.empty()) return;
        // This row overlaps the first one and ends where that ends. At the front of the list it
        // keeps the bottoms in order for draw()'s search, while its pieces can go to the end,
        // since the other rows find theirs by index.
        Row r{0.0f, out.rows.empty() ? first_h : out.rows.front().bottom, static_cast<uint32_t>(out.pieces.size()),
              static_cast<uint32_t>(marks.size())};
        out.pieces.insert(out.pieces.end(), marks.begin(), marks.end());
        out.rows.insert(out.rows.begin(), r);
        // A rule at body size 20 is 16 high, less than its marker's 20, so the block grows to hold
        // the mark.
        if (out.height < r.bottom) out.height = r.bottom;
    }

    const FontLookup& fonts_;
    // Both lists belong to the view and outlive this object; draw() reads the slots, the next
    // layout() the metrics.
    std::vector<std::pair<bool, float>>& slots_;
    std::vector<MarkdownView::MeasuredFont>& measured_;
    float f_;
    float width_;
    const AnswerImages* images_;
    // Working buffers, refilled for each text that is wrapped.
    std::vector<ui::TextRun> runs_;
    std::vector<uint8_t> run_meta_;
    ui::WrappedRows rows_;
};

// The first match wins, so a heading right after an alert title gets the heading's gap. At size 20
// the gaps are 18, 4, 5 and 12.
float gap_between(const Block& above, const Block& below, float f) {
    if (below.kind == BlockKind::Heading) return std::round(f * 0.9f);
    if (above.kind == BlockKind::AlertTitle) return std::round(f * 0.2f);
    if (above.tight && below.tight) return std::round(f * 0.25f);
    return std::round(f * 0.6f);
}

}  // namespace

// Measures again only the entries that changed, or all of them after a new size, width or font,
// then stacks the whole list. It has to run after a change of text and before draw().
void MarkdownView::layout(const FontLookup& fonts, float font_size, float width,
                          const KSyntaxHighlighting::Repository* repository, AnswerImages* images) {
    // Raised before the comparison, so changes among widths below 40 do not cause a new layout.
    width = std::max(width, 40.0f);
    using SteadyClock = std::chrono::steady_clock;
    const auto start = SteadyClock::now();
    double highlighting = 0.0;
    // A rebuilt atlas gives new fonts, maybe with other metrics.
    bool all = font_size != font_size_ || width != width_;
    for (size_t i = 0; i < measured_.size() && !all; ++i) {
        ImFont* f = fonts ? fonts(measured_[i].monospace, measured_[i].size) : nullptr;
        // Compares with the font the Layouter would get, including its fallback.
        all = !measured_[i].metrics.matches(f ? f : ImGui::GetFont());
    }
    font_size_ = font_size;
    width_ = width;
    // Slot numbers are stored in the pieces, so the list may be emptied only when all entries are
    // laid out again; a layout left as it was would point to other fonts.
    if (all) {
        slots_.clear();
        measured_.clear();
    }

    Layouter layouter(fonts, slots_, measured_, font_size, width, images);
    for (Entry& e : entries_) {
        bool dirty = all || !e.laid_out;
        // Asked again only when the pictures changed since the block was
        // laid out: an answer of 20,000 pictures costs nothing per repaint.
        if (images && !e.block.images.empty() && (dirty || e.image_generation != images->generation())) {
            for (const ImageRef& image : e.block.images) images->want(image.src);
            // want() may have settled a source at once (a web address).
            if (e.image_generation != images->generation()) dirty = true;
        }
        if (e.block.kind == BlockKind::Code) {
            uint64_t before = e.code.work_bytes();
            const auto t0 = SteadyClock::now();
            // Has to come before lay_out(), which reads the tokens. It is called for unchanged
            // blocks too, and a true result forces a new layout, because the token styles are
            // copied into the pieces.
            if (e.code.update(repository, e.block.lang, e.block.content.text)) dirty = true;
            highlighting += std::chrono::duration<double>(SteadyClock::now() - t0).count();
            stats_.highlight_bytes += e.code.work_bytes() - before;
        }
        if (!dirty) continue;
        layouter.lay_out(e);
        e.laid_out = true;
        e.image_generation = images ? images->generation() : 0;
        ++stats_.block_layouts;
    }
    float y = 0.0f;
    // Runs over all entries each time, since one changed height moves everything below it. No text
    // is measured here.
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        e.gap = i == 0 ? 0.0f : gap_between(entries_[i - 1].block, e.block, font_size);
        e.shared_quotes = 0;
        if (i > 0) {
            const auto& above = entries_[i - 1].block.containers;
            const auto& here = e.block.containers;
            for (size_t k = 0; k < here.size() && k < above.size() && k < 64; ++k) {
                // Stops at the first container that differs, since what lies inside it is not
                // shared either: ids 4, 7 above 4, 9 set bit 0 alone. Items set bits too, but
                // draw() looks at those of quotes.
                if (above[k].id != here[k].id) break;
                e.shared_quotes |= uint64_t(1) << k;
            }
        }
        y += e.gap;
        e.top = y;
        y += e.layout.height;
    }
    height_ = y;
    stats_.highlight_seconds += highlighting;
    // Highlighting ran inside this span of time and is taken out, so the two totals do not count
    // it twice.
    stats_.layout_seconds += std::chrono::duration<double>(SteadyClock::now() - start).count() - highlighting;
}

}  // namespace zarvik::app
