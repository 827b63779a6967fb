#include "markdown/markdown_view.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "widgets/icons.h"
#include "widgets/wrapped_text.h"

namespace zarvik::app {

namespace {

constexpr float kQuoteIndent = 16.0f;
constexpr float kItemIndent = 22.0f;
constexpr float kCodePadding = 8.0f;
constexpr float kCellPadding = 6.0f;
// Taller pictures are shown smaller.
constexpr float kMaxImageHeight = 480.0f;

enum PieceColour : uint8_t { kTextColour, kLinkColour, kCodeColour, kAccentColour, kMutedColour };
enum PieceFlags : uint8_t { kBold = 1, kItalic = 2, kOwnText = 4 };

struct Piece {
    uint32_t begin = 0;
    uint32_t end = 0;
    float x = 0.0f;
    float y = 0.0f;
    uint8_t slot = 0;
    uint8_t colour = kTextColour;
    uint8_t flags = 0;
    uint8_t code_style = 0;
    uint8_t alert = 0;
};

enum class DecoKind : uint8_t { CodeBackground, CodeSpanBackground, Underline, Strike, Rule, TableLine, TableHeader };

struct Deco {
    float x0, y0, x1, y1;
    DecoKind kind;
};

struct Row {
    float top = 0.0f;
    float bottom = 0.0f;
    uint32_t first = 0;
    uint32_t count = 0;
};

// A loaded picture: the block's image `image`, drawn into the box.
struct ImageBox {
    float x0, y0, x1, y1;
    uint32_t image;
};

struct BlockLayout {
    // Alert titles and list markers, for pieces flagged kOwnText; all other
    // pieces point into the block's own text.
    std::string text;
    std::vector<Piece> pieces;
    std::vector<Row> rows;  // bottoms never decrease
    std::vector<Deco> decos;
    std::vector<ImageBox> images;
    float height = 0.0f;
};

float heading_scale(int level) {
    static const float kScale[] = {1.0f, 1.6f, 1.4f, 1.2f, 1.1f, 1.0f, 0.95f};
    return kScale[std::clamp(level, 0, 6)];
}

float indent_of(const std::vector<Container>& containers, size_t depth) {
    float x = 0.0f;
    for (size_t i = 0; i < depth && i < containers.size(); ++i)
        x += containers[i].kind == Container::Kind::Quote ? kQuoteIndent : kItemIndent;
    return x;
}

PackedColour with_alpha(PackedColour c, float alpha) {
    uint32_t a = static_cast<uint32_t>(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255.0f));
    return (c & 0x00FFFFFFu) | (a << 24);
}

PackedColour scale_alpha(PackedColour c, float factor) {
    float a = static_cast<float>(c >> 24) / 255.0f;
    return with_alpha(c, a * std::clamp(factor, 0.0f, 1.0f));
}

PackedColour rgb(uint8_t r, uint8_t g, uint8_t b) {
    return 0xFF000000u | (uint32_t(b) << 16) | (uint32_t(g) << 8) | r;
}

// Share of white mixed into an alert's accent for its label on a dark panel.
constexpr float kAlertLabelLift = 0.45f;

PackedColour lighten(uint8_t r, uint8_t g, uint8_t b, float amount) {
    auto up = [&](uint8_t v) { return static_cast<uint8_t>(std::lround(v + (255.0f - v) * amount)); };
    return rgb(up(r), up(g), up(b));
}

float luminance(PackedColour c) {
    return (0.2126f * float(c & 0xFF) + 0.7152f * float((c >> 8) & 0xFF) + 0.0722f * float((c >> 16) & 0xFF)) / 255.0f;
}

}  // namespace

struct MarkdownView::Entry {
    Block block;
    HighlightedCode code;
    BlockLayout layout;
    bool laid_out = false;
    uint64_t image_generation = 0;  // of the pictures it was laid out with
    float top = 0.0f;
    float gap = 0.0f;          // space above
    uint64_t shared_quotes = 0;  // bit k: container k continues from the block above
};

namespace {

class Layouter {
public:
    Layouter(const FontLookup& fonts, std::vector<std::pair<bool, float>>& slots,
             std::vector<MarkdownView::MeasuredFont>& measured, float f, float width, const AnswerImages* images)
        : fonts_(fonts), slots_(slots), measured_(measured), f_(f), width_(width), images_(images) {}

    uint8_t slot(bool mono, float size) {
        for (size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].first == mono && slots_[i].second == size) return static_cast<uint8_t>(i);
        if (slots_.size() >= 255) return 0;
        slots_.push_back({mono, size});
        return static_cast<uint8_t>(slots_.size() - 1);
    }
    ImFont* font(bool mono, float size) {
        ImFont* f = fonts_ ? fonts_(mono, size) : nullptr;
        if (!f) f = ImGui::GetFont();
        const bool known = std::ranges::any_of(
            measured_, [&](const MarkdownView::MeasuredFont& m) { return m.monospace == mono && m.size == size; });
        if (!known) measured_.push_back({mono, size, ui::FontMetrics(f)});
        return f;
    }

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
            out.height = f_ * 0.8f;
            out.decos.push_back({x0, out.height * 0.5f, width_, out.height * 0.5f + 1.0f, DecoKind::Rule});
            break;
        }
        case BlockKind::Table:
            table_block(b, out);
            break;
        }
        markers(b, out);
    }

private:
    static bool blank(const std::string& text, size_t from, size_t to) {
        for (size_t i = from; i < to && i < text.size(); ++i)
            if (text[i] != ' ' && text[i] != '\n' && text[i] != '\t') return false;
        return true;
    }

    // Rows of an inline text at (x0, y), appended to `out`; returns the height.
    float inline_rows(const InlineText& content, uint32_t text_base, size_t from, size_t to, float x0, float y,
                      float avail, float size, uint8_t extra_flags, uint8_t colour, BlockLayout& out,
                      float align_width = -1.0f, CellAlign align = CellAlign::Default, ui::WrappedRows* keep = nullptr) {
        std::string_view text = std::string_view(content.text).substr(from, to - from);
        runs_.clear();
        run_meta_.clear();
        uint32_t start = 0;
        for (const InlineSpan& s : content.spans) {
            if (s.end <= from) {
                start = s.end;
                continue;
            }
            uint32_t b = std::max<uint32_t>(start, static_cast<uint32_t>(from));
            uint32_t en = std::min<uint32_t>(s.end, static_cast<uint32_t>(to));
            start = s.end;
            if (en <= b) {
                if (s.end >= to) break;
                continue;
            }
            bool mono = (s.style & kCodeSpan) != 0;
            runs_.push_back({static_cast<uint32_t>(en - from), font(mono, size), size});
            run_meta_.push_back(s.style);
            if (s.end >= to) break;
        }
        if (runs_.empty()) {
            runs_.push_back({static_cast<uint32_t>(text.size()), font(false, size), size});
            run_meta_.push_back(0);
        }
        rows_.clear();
        ui::wrap_runs(text, runs_, std::max(avail, 1.0f), rows_);
        float yy = y;
        for (const ui::TextRow& row : rows_.rows) {
            float row_h = std::round(std::max(row.height, size) * 1.3f);
            Row r{yy, yy + row_h, static_cast<uint32_t>(out.pieces.size()), 0};
            float shift = 0.0f;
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
                piece.colour = (style & kLink) ? uint8_t(kLinkColour) : (style & kImageAlt) ? uint8_t(kMutedColour) : colour;
                out.pieces.push_back(piece);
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
            InlineText title;
            title.append(ui::icon_text(info.icon), 0);
            title.append("  ", 0);
            title.append(info.label, 0);
            out.text = title.text;
            out.height = inline_rows(title, 0, 0, title.text.size(), x0, 0.0f, avail, f_, kBold | kOwnText, kAccentColour, out);
            for (Piece& p : out.pieces) p.alert = static_cast<uint8_t>(b.alert);
            return;
        }
        float size = b.kind == BlockKind::Heading ? std::round(f_ * heading_scale(b.level)) : f_;
        uint8_t flags = b.kind == BlockKind::Heading ? kBold : 0;
        // Loaded pictures stand on rows of their own in place of their alt
        // text; the text around them flows above and below.
        float y = 0.0f;
        size_t from = 0;
        for (size_t k = 0; images_ && k < b.images.size(); ++k) {
            const ImageRef& image = b.images[k];
            const gui::Texture* texture = images_->texture(image.src);
            if (!texture || image.begin < from || image.end > b.content.text.size()) continue;
            if (!blank(b.content.text, from, image.begin)) {
                y += inline_rows(b.content, 0, from, image.begin, x0, y, avail, size, flags, kTextColour, out);
                y += std::round(f_ * 0.3f);
            }
            float w = static_cast<float>(texture->width());
            float h = static_cast<float>(texture->height());
            float scale = std::min({1.0f, std::max(avail, 1.0f) / w, kMaxImageHeight / h});
            w = std::max(std::floor(w * scale), 1.0f);
            h = std::max(std::floor(h * scale), 1.0f);
            out.images.push_back({x0, y, x0 + w, y + h, static_cast<uint32_t>(k)});
            out.rows.push_back({y, y + h, static_cast<uint32_t>(out.pieces.size()), 0});
            y += h;
            from = image.end;
            if (!blank(b.content.text, from, b.content.text.size())) y += std::round(f_ * 0.3f);
        }
        if (from == 0 || !blank(b.content.text, from, b.content.text.size()))
            y += inline_rows(b.content, 0, from, b.content.text.size(), x0, y, avail, size, flags, kTextColour, out);
        out.height = y;
        if (b.kind == BlockKind::Heading && b.level <= 2) {
            out.decos.push_back({x0, out.height + 2.0f, width_, out.height + 3.0f, DecoKind::Rule});
            out.height += 4.0f;
        }
    }

    void code_block(const Block& b, const HighlightedCode& code, BlockLayout& out) {
        const float x0 = indent_of(b.containers, b.containers.size());
        const float inner = std::max(width_ - x0 - 2.0f * kCodePadding, 1.0f);
        const std::string& text = b.content.text;
        ImFont* mono = font(true, f_);
        runs_.clear();
        run_meta_.clear();
        uint32_t at = 0;
        for (const CodeToken& t : code.tokens()) {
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
        if (at < text.size() || runs_.empty()) {
            runs_.push_back({static_cast<uint32_t>(text.size()), mono, f_});
            run_meta_.push_back(0);
        }
        rows_.clear();
        ui::wrap_runs(text, runs_, inner, rows_);
        const uint8_t s = slot(true, f_);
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
        out.decos.push_back({x0, 0.0f, width_, out.height, DecoKind::CodeBackground});
    }

    void table_block(const Block& b, BlockLayout& out) {
        const float x0 = indent_of(b.containers, b.containers.size());
        const float avail = std::max(width_ - x0, 40.0f);
        const size_t cols = b.columns;
        const size_t rows = b.cell_ends.size() / std::max<size_t>(cols, 1);
        auto cell_range = [&](size_t i) {
            uint32_t begin = i == 0 ? 0 : b.cell_ends[i - 1];
            return std::pair<uint32_t, uint32_t>(begin, b.cell_ends[i]);
        };
        std::vector<float> widths(cols, 2.0f * kCellPadding + 12.0f);
        ImFont* body = font(false, f_);
        for (size_t i = 0; i < rows * cols; ++i) {
            auto [begin, end] = cell_range(i);
            float w = ui::text_advance(body, f_, std::string_view(b.content.text).substr(begin, end - begin)) * 1.05f +
                      2.0f * kCellPadding + 2.0f;
            widths[i % cols] = std::max(widths[i % cols], w);
        }
        float total = 0.0f;
        for (float w : widths) total += w;
        if (total > avail) {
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
        if (cx > x0) out.decos.back().x0 = cx - 1.0f, out.decos.back().x1 = cx;
        out.height = y + 1.0f;
    }

    // List markers, right-aligned in the item's indent on the first row.
    void markers(const Block& b, BlockLayout& out) {
        float first_h = out.rows.empty() ? f_ : out.rows.front().bottom - out.rows.front().top;
        std::vector<Piece> marks;
        for (size_t k = 0; k < b.containers.size(); ++k) {
            const Container& c = b.containers[k];
            if (c.kind != Container::Kind::Item || c.marker.empty()) continue;
            uint32_t begin = static_cast<uint32_t>(out.text.size());
            out.text += c.marker;
            float w = ui::text_advance(font(false, f_), f_, c.marker);
            Piece p;
            p.begin = begin;
            p.end = static_cast<uint32_t>(out.text.size());
            p.flags = kOwnText;
            p.x = indent_of(b.containers, k) + kItemIndent - 6.0f - w;
            float top = b.kind == BlockKind::Code ? kCodePadding : 0.0f;
            p.y = top + std::round((std::min(first_h, std::round(f_ * 1.3f)) - f_) * 0.5f);
            p.slot = slot(false, f_);
            marks.push_back(p);
        }
        if (marks.empty()) return;
        Row r{0.0f, out.rows.empty() ? first_h : out.rows.front().bottom, static_cast<uint32_t>(out.pieces.size()),
              static_cast<uint32_t>(marks.size())};
        out.pieces.insert(out.pieces.end(), marks.begin(), marks.end());
        out.rows.insert(out.rows.begin(), r);
        if (out.height < r.bottom) out.height = r.bottom;
    }

    const FontLookup& fonts_;
    std::vector<std::pair<bool, float>>& slots_;
    std::vector<MarkdownView::MeasuredFont>& measured_;
    float f_;
    float width_;
    const AnswerImages* images_;
    std::vector<ui::TextRun> runs_;
    std::vector<uint8_t> run_meta_;
    ui::WrappedRows rows_;
};

float gap_between(const Block& above, const Block& below, float f) {
    if (below.kind == BlockKind::Heading) return std::round(f * 0.9f);
    if (above.kind == BlockKind::AlertTitle) return std::round(f * 0.2f);
    if (above.tight && below.tight) return std::round(f * 0.25f);
    return std::round(f * 0.6f);
}

}  // namespace

MarkdownView::MarkdownView() = default;
MarkdownView::~MarkdownView() = default;
MarkdownView::MarkdownView(MarkdownView&&) noexcept = default;
MarkdownView& MarkdownView::operator=(MarkdownView&&) noexcept = default;

size_t MarkdownView::block_count() const { return entries_.size(); }
const Block& MarkdownView::block(size_t i) const { return entries_.at(i).block; }

size_t MarkdownView::shown_images() const {
    size_t n = 0;
    for (const Entry& e : entries_) n += e.layout.images.size();
    return n;
}

bool MarkdownView::set_text(std::string_view text) {
    if (text.size() == text_.size() && std::memcmp(text.data(), text_.data(), text.size()) == 0) return false;
    return take_text(std::string(text));
}

bool MarkdownView::take_text(std::string&& text) {
    if (text.size() == text_.size() && std::memcmp(text.data(), text_.data(), text.size()) == 0) return false;
    const auto start = std::chrono::steady_clock::now();
    // A definition ("[x]: url") changes links above it: such texts are
    // parsed whole.
    if (text.find("]:") != std::string::npos) may_cut_ = false;
    const bool keeps_cut = may_cut_ && cut_ > 0 && text.size() >= cut_ && std::memcmp(text.data(), text_.data(), cut_) == 0;
    if (!keeps_cut) {
        cut_ = 0;
        cut_blocks_ = 0;
        cut_next_id_ = 1;
    }
    std::string_view tail = std::string_view(text).substr(cut_);
    MarkdownDocument doc = parse_markdown(tail, cut_next_id_);
    stats_.parsed_bytes += tail.size();
    stats_.last_parse_bytes = tail.size();
    text_ = std::move(text);
    ++stats_.parses;
    merge(std::move(doc), cut_blocks_, cut_);
    stats_.parse_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return true;
}

void MarkdownView::adopt(std::string&& text, MarkdownDocument&& doc, double parse_seconds) {
    const auto start = std::chrono::steady_clock::now();
    text_ = std::move(text);
    if (text_.find("]:") != std::string::npos) may_cut_ = false;
    ++stats_.parses;
    stats_.parsed_bytes += text_.size();
    stats_.last_parse_bytes = text_.size();
    cut_ = 0;
    cut_blocks_ = 0;
    cut_next_id_ = 1;
    merge(std::move(doc), 0, 0);
    stats_.parse_seconds +=
        parse_seconds + std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void MarkdownView::merge(MarkdownDocument&& doc, size_t keep, size_t base) {
    std::vector<Entry> entries(keep + doc.blocks.size());
    for (size_t i = 0; i < keep && i < entries_.size(); ++i) entries[i] = std::move(entries_[i]);
    for (size_t k = 0; k < doc.blocks.size(); ++k) {
        const size_t i = keep + k;
        Entry& e = entries[i];
        if (i < entries_.size()) {
            Entry& old = entries_[i];
            if (old.block == doc.blocks[k]) {
                e = std::move(old);
                continue;
            }
            // A growing code block keeps its highlighting state.
            if (old.block.kind == BlockKind::Code && doc.blocks[k].kind == BlockKind::Code &&
                old.block.lang == doc.blocks[k].lang) {
                e.code = std::move(old.code);
            }
        }
        e.block = std::move(doc.blocks[k]);
    }
    entries_ = std::move(entries);
    // The last cut in what was parsed is where the next parse starts.
    if (may_cut_ && !doc.cuts.empty()) {
        const ParseCut& c = doc.cuts.back();
        cut_ = base + c.offset;
        cut_blocks_ = keep + c.block;
        cut_next_id_ = c.next_id;
    }
}

void MarkdownView::layout(const FontLookup& fonts, float font_size, float width,
                          const KSyntaxHighlighting::Repository* repository, AnswerImages* images) {
    width = std::max(width, 40.0f);
    using SteadyClock = std::chrono::steady_clock;
    const auto start = SteadyClock::now();
    double highlighting = 0.0;
    // A rebuilt atlas gives new fonts, maybe with other metrics.
    bool all = font_size != font_size_ || width != width_;
    for (size_t i = 0; i < measured_.size() && !all; ++i) {
        ImFont* f = fonts ? fonts(measured_[i].monospace, measured_[i].size) : nullptr;
        all = !measured_[i].metrics.matches(f ? f : ImGui::GetFont());
    }
    font_size_ = font_size;
    width_ = width;
    if (all) {
        slots_.clear();
        measured_.clear();
    }

    Layouter layouter(fonts, slots_, measured_, font_size, width, images);
    for (Entry& e : entries_) {
        bool dirty = all || !e.laid_out;
        if (images && !e.block.images.empty()) {
            for (const ImageRef& image : e.block.images) images->want(image.src);
            // want() may have settled a source at once (a web address).
            if (e.image_generation != images->generation()) dirty = true;
        }
        if (e.block.kind == BlockKind::Code) {
            uint64_t before = e.code.work_bytes();
            const auto t0 = SteadyClock::now();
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
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        e.gap = i == 0 ? 0.0f : gap_between(entries_[i - 1].block, e.block, font_size);
        e.shared_quotes = 0;
        if (i > 0) {
            const auto& above = entries_[i - 1].block.containers;
            const auto& here = e.block.containers;
            for (size_t k = 0; k < here.size() && k < above.size() && k < 64; ++k) {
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
    stats_.layout_seconds += std::chrono::duration<double>(SteadyClock::now() - start).count() - highlighting;
}

void MarkdownView::draw(ImDrawList* list, ImVec2 origin, const FontLookup& fonts, const MarkdownColours& colours,
                        const AnswerImages* images) const {
    if (entries_.empty()) return;
    std::vector<ImFont*> resolved(slots_.size());
    for (size_t i = 0; i < slots_.size(); ++i) {
        ImFont* f = fonts ? fonts(slots_[i].first, slots_[i].second) : nullptr;
        resolved[i] = f ? f : ImGui::GetFont();
    }
    const SyntaxPalette& palette = syntax_palette(colours.light);
    const PackedColour text = colours.text;
    const bool light_text = luminance(text) > 0.5f;
    // Links follow the panel (light text means a dark panel), not the look:
    // the panel keeps the configured background in either theme.
    const PackedColour link = light_text ? rgb(110, 170, 255) : rgb(30, 90, 200);
    const PackedColour muted = scale_alpha(text, 0.7f);
    const PackedColour faint = scale_alpha(text, 0.28f);
    const PackedColour code_bg = scale_alpha(palette.background, std::clamp(colours.opacity, 0.0f, 1.0f));
    const PackedColour span_bg = scale_alpha(text, 0.12f);
    const PackedColour header_bg = scale_alpha(text, 0.07f);
    auto deco_colour = [&](DecoKind k) {
        switch (k) {
        case DecoKind::CodeBackground: return code_bg;
        case DecoKind::CodeSpanBackground: return span_bg;
        case DecoKind::Underline: return link;
        case DecoKind::Strike: return text;
        case DecoKind::TableHeader: return header_bg;
        default: return faint;
        }
    };

    const ImVec2 clip_min = list->GetClipRectMin();
    const ImVec2 clip_max = list->GetClipRectMax();
    const float lo = clip_min.y - origin.y;
    const float hi = clip_max.y - origin.y;
    // Without large-mesh support one window's list must stay under 64K vertices.
    const bool large_meshes = (ImGui::GetIO().BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset) != 0;
    auto budget_left = [&] { return large_meshes || list->VtxBuffer.Size < 50000; };

    auto first = std::lower_bound(entries_.begin(), entries_.end(), lo, [](const Entry& e, float y) {
        return e.top + e.layout.height < y;
    });
    for (auto it = first; it != entries_.end() && it->top - it->gap <= hi && budget_left(); ++it) {
        const Entry& e = *it;
        const BlockLayout& l = e.layout;
        const float top = origin.y + e.top;
        // Bars of the quotes around the block, joined to the block above.
        const auto& containers = e.block.containers;
        for (size_t k = 0; k < containers.size(); ++k) {
            if (containers[k].kind != Container::Kind::Quote) continue;
            float x = origin.x + indent_of(containers, k) + 2.0f;
            float y0 = top - ((e.shared_quotes >> k) & 1 ? e.gap : 0.0f);
            PackedColour c = faint;
            float w = 3.0f;
            if (containers[k].alert != AlertKind::None) {
                const AlertInfo& a = alert_info(containers[k].alert);
                c = rgb(a.r, a.g, a.b);
                w = 4.0f;
            }
            list->AddRectFilled(ImVec2(x, y0), ImVec2(x + w, top + l.height), c);
        }
        for (const Deco& d : l.decos) {
            if (d.y1 < lo - e.top || d.y0 > hi - e.top) continue;
            ImVec2 a(origin.x + d.x0, top + d.y0), b(origin.x + d.x1, top + d.y1);
            float rounding = d.kind == DecoKind::CodeBackground ? 6.0f : d.kind == DecoKind::CodeSpanBackground ? 3.0f : 0.0f;
            list->AddRectFilled(a, b, deco_colour(d.kind), rounding);
        }
        for (const ImageBox& box : l.images) {
            if (!images || box.y1 < lo - e.top || box.y0 > hi - e.top || box.image >= e.block.images.size()) continue;
            const gui::Texture* texture = images->texture(e.block.images[box.image].src);
            if (!texture) continue;
            const PackedColour tint = with_alpha(0xFFFFFFFFu, std::clamp(colours.opacity, 0.0f, 1.0f));
            list->AddImage(reinterpret_cast<ImTextureID>(texture->id()), ImVec2(origin.x + box.x0, top + box.y0),
                           ImVec2(origin.x + box.x1, top + box.y1), ImVec2(0, 0), ImVec2(1, 1), tint);
        }
        auto row = std::lower_bound(l.rows.begin(), l.rows.end(), lo - e.top,
                                    [](const Row& r, float y) { return r.bottom < y; });
        for (; row != l.rows.end() && row->top <= hi - e.top && budget_left(); ++row) {
            for (uint32_t k = 0; k < row->count; ++k) {
                const Piece& p = l.pieces[row->first + k];
                ImFont* font = resolved[p.slot < resolved.size() ? p.slot : 0];
                float size = slots_[p.slot < slots_.size() ? p.slot : 0].second;
                if (p.y + size < lo - e.top || p.y > hi - e.top) continue;
                PackedColour c = text;
                switch (p.colour) {
                case kLinkColour: c = link; break;
                case kCodeColour: c = palette.styles[p.code_style < kCodeStyleCount ? p.code_style : 0]; break;
                case kAccentColour: {
                    // The bar keeps the accent itself; the icon and label
                    // are lightened on a dark panel (light text), where the
                    // deep accents would be hard to read.
                    const AlertInfo& a = alert_info(static_cast<AlertKind>(p.alert));
                    c = light_text ? lighten(a.r, a.g, a.b, kAlertLabelLift) : rgb(a.r, a.g, a.b);
                    break;
                }
                case kMutedColour: c = muted; break;
                default: break;
                }
                const std::string& source = (p.flags & kOwnText) ? l.text : e.block.content.text;
                if (p.end > source.size() || p.begin > p.end) continue;
                const char* b = source.data() + p.begin;
                const char* en = source.data() + p.end;
                ImVec2 at(origin.x + p.x, top + p.y);
                int first_vertex = list->VtxBuffer.Size;
                list->AddText(font, size, at, c, b, en);
                if (p.flags & kBold) list->AddText(font, size, ImVec2(at.x + std::max(0.5f, size / 28.0f), at.y), c, b, en);
                if (p.flags & kItalic) {
                    // A slanted copy of the upright glyphs.
                    const float baseline = at.y + size * 0.8f;
                    for (int v = first_vertex; v < list->VtxBuffer.Size; ++v) {
                        ImDrawVert& vert = list->VtxBuffer[v];
                        vert.pos.x += (baseline - vert.pos.y) * 0.2f;
                    }
                }
            }
        }
    }
}

}  // namespace zarvik::app
