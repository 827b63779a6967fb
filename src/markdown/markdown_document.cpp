/*
 * Turns Markdown into a flat list of blocks by running md4c over one shared Builder. Block
 * callbacks keep the stacks of open containers and lists, and start and finish the block being
 * filled; span callbacks keep a stack of styles that on_text applies to each piece it appends.
 * Each block takes a copy of the container stack when it starts, so nesting survives in the flat
 * list. Alert tags are recognised when a quote's first paragraph finishes, and the places where a
 * top-level block starts cleanly are noted as cuts on the way.
 */
#include "markdown/markdown_document.h"

#include <md4c.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "support/utf8.h"

namespace zarvik::app {

namespace {

// The order must match AlertKind: finish_paragraph casts a row's index to the kind, and alert_info
// uses the kind as the index. Tags are upper case because only the answer's letters are folded
// before comparing.
const AlertInfo kAlerts[] = {
    {"NOTE", "Note", 0x2755, 10, 80, 210},
    {"TIP", "Tip", 0x1F4A1, 0, 130, 20},
    {"IMPORTANT", "Important", 0x1F4AC, 150, 30, 140},
    {"WARNING", "Warning", 0x26A0, 200, 120, 0},
    {"CAUTION", "Caution", 0x1F534, 220, 0, 0},
};

// The entities answers use; others stay as written.
std::string decode_entity(std::string_view e) {
    // Numeric entities: "&#x41;" starts at index 3 and stops before the semicolon, so cp goes 4,
    // then 4 * 16 + 1 = 65, which is "A".
    if (e.size() > 3 && e[1] == '#') {
        uint32_t cp = 0;
        bool hex = e[2] == 'x' || e[2] == 'X';
        for (size_t i = hex ? 3 : 2; i + 1 < e.size(); ++i) {
            char c = e[i];
            uint32_t d = (c >= '0' && c <= '9') ? uint32_t(c - '0')
                         : hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? uint32_t((c | 0x20) - 'a' + 10)
                                                                          : 99;
            // 99 marks a character that is no digit in this base. Testing cp before the next digit
            // goes in keeps it from overflowing: it reaches at most 0x10FFFF * 16 + 15, which fits
            // 32 bits.
            if (d == 99 || cp > 0x10FFFF) return std::string(e);
            cp = cp * (hex ? 16 : 10) + d;
        }
        std::string out;
        support::append_utf8(out, cp);
        return out;
    }
    static const std::pair<std::string_view, std::string_view> kNamed[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"},
        {"&nbsp;", "\xC2\xA0"}, {"&copy;", "\xC2\xA9"}, {"&mdash;", "\xE2\x80\x94"},
        {"&ndash;", "\xE2\x80\x93"}, {"&hellip;", "\xE2\x80\xA6"}, {"&times;", "\xC3\x97"},
        {"&rarr;", "\xE2\x86\x92"}, {"&larr;", "\xE2\x86\x90"},
    };
    for (const auto& [name, value] : kNamed)
        if (e == name) return std::string(value);
    return std::string(e);
}

struct ListState {
    bool ordered = false;
    bool tight = false;
    unsigned next = 1;
    char delimiter = '.';
};

// State that the md4c callbacks share through their user pointer. One block is filled at a time,
// so it has to be moved out and reset before the next start(), which would overwrite it.
struct Builder {
    MarkdownDocument doc;
    std::vector<Container> containers;
    std::vector<ListState> lists;
    std::vector<uint8_t> styles;   // span stack
    std::vector<ImageRef> open_images;  // image spans being filled
    // Each quote and list item takes one id, counting up through the parse; equal ids in two
    // blocks' containers mean the same container.
    uint32_t next_id = 1;
    std::optional<Block> block;    // being filled
    std::string_view source;
    bool cut_pending = false;      // a top-level paragraph or heading waits for its first text
    uint32_t cut_next_id = 0;
    bool in_cell = false;
    // The quote whose first block may still be an alert tag.
    std::optional<uint32_t> alert_candidate;

    // Nested spans combine by OR: in "**a *b***" the "b" gets kStrong | kEmphasis.
    uint8_t style() const {
        uint8_t s = 0;
        for (uint8_t x : styles) s |= x;
        return s;
    }

    void start(BlockKind kind) {
        // Blocks inside a quote or list never give a cut, since parsing from the middle of one
        // would lose its containers.
        cut_pending = containers.empty() && (kind == BlockKind::Paragraph || kind == BlockKind::Heading);
        cut_next_id = next_id;
        block.emplace();
        block->kind = kind;
        // The copy takes the item marker along; emit() later clears it only in the open stack, so
        // the item's second block starts with an empty marker.
        block->containers = containers;
        block->tight = !lists.empty() && lists.back().tight;
    }

    void emit(Block&& b) {
        // A list item's marker shows on its first block only.
        for (Container& c : containers) c.marker.clear();
        // Once a block is out, a later paragraph of the quote can no longer be its first.
        alert_candidate.reset();
        doc.blocks.push_back(std::move(b));
    }

    // "[!NOTE]" and friends open the first paragraph of a quote.
    void finish_paragraph() {
        Block b = std::move(*block);
        block.reset();
        // The paragraph must sit directly in the candidate quote, not in a list or another quote
        // within it.
        if (alert_candidate && !b.containers.empty() && b.containers.back().kind == Container::Kind::Quote &&
            b.containers.back().id == *alert_candidate) {
            const std::string& t = b.content.text;
            for (size_t k = 0; k < std::size(kAlerts); ++k) {
                std::string_view tag = kAlerts[k].tag;
                // The tag plus "[!" and "]": for NOTE that is 4 + 3 = 7, with the closing bracket
                // at index 6.
                size_t len = tag.size() + 3;
                if (t.size() < len || t[0] != '[' || t[1] != '!' || t[len - 1] != ']') continue;
                bool same = true;
                // Clearing bit 0x20 turns ASCII lower case into upper, so "[!note]" matches too.
                for (size_t i = 0; i < tag.size(); ++i)
                    if ((t[2 + i] & ~0x20) != tag[i]) same = false;
                if (!same) continue;
                // Soft breaks arrive here as spaces, so a body on the line after the tag is
                // reached the same way: "[!TIP] body" has len 6 and cut 7.
                size_t cut = len;
                while (cut < t.size() && (t[cut] == ' ' || t[cut] == '\n' || t[cut] == '\t')) ++cut;
                if (cut < t.size() && cut == len) continue;  // "[!NOTE]text" is no tag
                AlertKind kind = static_cast<AlertKind>(k);
                // The open container is marked for the quote's later blocks; this paragraph copied
                // its containers at start(), so its copy is marked separately.
                containers.back().alert = kind;
                b.containers.back().alert = kind;
                Block title;
                title.kind = BlockKind::AlertTitle;
                title.alert = kind;
                title.containers = b.containers;
                emit(std::move(title));
                strip_front(b.content, cut);
                strip_images(b.images, cut);
                break;
            }
        }
        // A tag alone in its paragraph leaves nothing to show below the title, so no empty block
        // follows.
        if (b.kind == BlockKind::Paragraph && b.content.text.empty()) {
            alert_candidate.reset();
            return;
        }
        emit(std::move(b));
    }

    // Spans hold only their end; each begins where the one before it ended. Those wholly inside
    // the cut go and the rest shift: with cut 7, ends 7 and 12 become a single end of 5.
    static void strip_front(InlineText& content, size_t cut) {
        content.text.erase(0, cut);
        std::vector<InlineSpan> spans;
        for (const InlineSpan& s : content.spans) {
            if (s.end <= cut) continue;
            spans.push_back({static_cast<uint32_t>(s.end - cut), s.style});
        }
        content.spans = std::move(spans);
    }

    static void strip_images(std::vector<ImageRef>& images, size_t cut) {
        std::vector<ImageRef> kept;
        for (ImageRef& i : images) {
            // A picture that began inside the removed text has no place left; the others move by
            // the same distance as the text.
            if (i.begin < cut) continue;
            i.begin -= static_cast<uint32_t>(cut);
            i.end -= static_cast<uint32_t>(cut);
            kept.push_back(std::move(i));
        }
        images = std::move(kept);
    }

    // The block being filled starts a line after a blank line, with a
    // character that cannot continue anything above it.
    void note_cut(const char* first_text) {
        const char* base = source.data();
        // Only text that md4c passes straight from the source has a position in it. Literals and
        // decoded entities live elsewhere and give no cut.
        if (first_text < base || first_text >= base + source.size()) return;
        size_t at = static_cast<size_t>(first_text - base);
        // Goes back to the start of the line, since the first text may follow markup: for "#
        // Title" it points at "T" while the cut belongs at "#".
        size_t line = source.rfind('\n', at);
        line = line == std::string_view::npos ? 0 : line + 1;
        // Needs two line feeds in a row just before: in "a\n\nb" the "b" is at 3, line is 3, and
        // both 2 and 1 hold line feeds. A blank line holding spaces does not count.
        if (line < 2 || source[line - 1] != '\n' || source[line - 2] != '\n') return;
        // This is the line's first character, not the text's, so a paragraph opening with
        // "**bold**" is refused for its "*". A "#" passes, which lets headings be cuts.
        const char c = source[line];
        if (c == ' ' || c == '\t' || c == '>' || c == '<' || c == '[' || c == '|' || c == '-' || c == '+' ||
            c == '*' || c == '=' || c == '`' || c == '~' || (c >= '0' && c <= '9'))
            return;
        // Its first line must be complete: "1" may still become "1. item".
        if (source.find('\n', line) == std::string_view::npos) return;
        // Records the index this block will get, the byte offset of its line, and the next id as
        // it stood when the block started.
        doc.cuts.push_back({doc.blocks.size(), static_cast<uint32_t>(line), cut_next_id});
    }

    // Tight list items carry their text without a paragraph around it.
    bool implicit = false;

    void text(std::string_view piece) {
        // Only a block's first piece can place a cut; the flag drops afterwards whether or not one
        // was made.
        if (cut_pending && block && block->content.text.empty()) note_cut(piece.data());
        cut_pending = false;
        if (!block) {
            // Text outside a block counts only directly inside a list item; elsewhere it is
            // dropped.
            if (containers.empty() || containers.back().kind != Container::Kind::Item) return;
            start(BlockKind::Paragraph);
            implicit = true;
        }
        block->content.append(piece, style());
    }

    // md4c sends no end for a paragraph it never announced, so entering or leaving a block calls
    // this first. In "- a\n  - b" the inner list's start finishes "a" before the list and its item
    // are pushed.
    void end_implicit() {
        if (!implicit) return;
        implicit = false;
        if (block) finish_paragraph();
    }
};

// Returning 0, as all these callbacks do, tells md4c to go on; another value would stop the parse.
int enter_block(MD_BLOCKTYPE type, void* detail, void* user) {
    Builder& b = *static_cast<Builder*>(user);
    b.end_implicit();
    switch (type) {
    case MD_BLOCK_QUOTE:
        b.containers.push_back({Container::Kind::Quote, b.next_id++, AlertKind::None, {}});
        b.alert_candidate = b.containers.back().id;
        break;
    case MD_BLOCK_UL: {
        auto* d = static_cast<MD_BLOCK_UL_DETAIL*>(detail);
        b.lists.push_back({false, d->is_tight != 0, 1, '.'});
        break;
    }
    case MD_BLOCK_OL: {
        auto* d = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
        b.lists.push_back({true, d->is_tight != 0, d->start, d->mark_delimiter});
        break;
    }
    case MD_BLOCK_LI: {
        std::string marker = "\xE2\x80\xA2";  // bullet
        if (!b.lists.empty() && b.lists.back().ordered) {
            // Numbers count up from the list's own start: one that begins at 3 gives "3.", then
            // "4.".
            marker = std::to_string(b.lists.back().next++);
            marker += b.lists.back().delimiter;
        }
        b.containers.push_back({Container::Kind::Item, b.next_id++, AlertKind::None, std::move(marker)});
        // An item ends the chance of an alert even when it is empty and emits nothing.
        b.alert_candidate.reset();
        break;
    }
    case MD_BLOCK_HR: {
        // A rule has no text to wait for, so it is started and emitted at once.
        b.start(BlockKind::Rule);
        Block rule = std::move(*b.block);
        b.block.reset();
        b.emit(std::move(rule));
        break;
    }
    case MD_BLOCK_H:
        b.start(BlockKind::Heading);
        b.block->level = static_cast<uint8_t>(std::clamp(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level, 1u, 6u));
        break;
    case MD_BLOCK_CODE: {
        b.start(BlockKind::Code);
        auto* d = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
        // md4c leaves the text pointer null when a code block names no language; lang then stays
        // empty.
        if (d->lang.text) b.block->lang.assign(d->lang.text, d->lang.size);
        break;
    }
    case MD_BLOCK_HTML:
    case MD_BLOCK_P:
        // Starting a paragraph inside a cell would replace the table being filled; the cell's text
        // goes into the table's own block instead.
        if (!b.in_cell) b.start(BlockKind::Paragraph);
        break;
    case MD_BLOCK_TABLE: {
        b.start(BlockKind::Table);
        // At least one column, because cell counts are later taken modulo this number.
        b.block->columns = static_cast<uint16_t>(std::clamp(static_cast<MD_BLOCK_TABLE_DETAIL*>(detail)->col_count, 1u, 64u));
        b.block->header_rows = static_cast<uint16_t>(static_cast<MD_BLOCK_TABLE_DETAIL*>(detail)->head_row_count);
        b.block->aligns.assign(b.block->columns, CellAlign::Default);
        break;
    }
    case MD_BLOCK_TH:
    case MD_BLOCK_TD: {
        b.in_cell = true;
        if (!b.block) break;
        size_t column = b.block->cell_ends.size() % b.block->columns;
        auto align = static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align;
        CellAlign a = align == MD_ALIGN_LEFT ? CellAlign::Left : align == MD_ALIGN_CENTER ? CellAlign::Center
                      : align == MD_ALIGN_RIGHT ? CellAlign::Right : CellAlign::Default;
        // Only the first row sets alignments. With 3 columns and 1 cell closed, this cell is
        // column 1; from 3 closed cells on, aligns stays as it is.
        if (b.block->cell_ends.size() < b.block->columns) b.block->aligns[column] = a;
        break;
    }
    default:
        break;
    }
    return 0;
}

int leave_block(MD_BLOCKTYPE type, void*, void* user) {
    Builder& b = *static_cast<Builder*>(user);
    b.end_implicit();
    switch (type) {
    case MD_BLOCK_QUOTE:
    case MD_BLOCK_LI:
        if (!b.containers.empty()) b.containers.pop_back();
        // A paragraph after a closed inner quote or item is not the first thing in the outer
        // quote.
        b.alert_candidate.reset();
        break;
    case MD_BLOCK_UL:
    case MD_BLOCK_OL:
        if (!b.lists.empty()) b.lists.pop_back();
        break;
    case MD_BLOCK_P:
    case MD_BLOCK_HTML:
        if (b.in_cell) break;
        if (b.block) b.finish_paragraph();
        break;
    case MD_BLOCK_H:
    case MD_BLOCK_CODE:
        // Headings and code skip finish_paragraph, so "[!NOTE]" in them stays text, and they are
        // emitted even when empty.
        if (b.block) {
            Block done = std::move(*b.block);
            b.block.reset();
            b.emit(std::move(done));
        }
        break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
        b.in_cell = false;
        // All cells share the table's one text. A cell runs from the previous end to its own, so
        // an empty cell repeats the previous offset.
        if (b.block) b.block->cell_ends.push_back(static_cast<uint32_t>(b.block->content.text.size()));
        break;
    case MD_BLOCK_TABLE:
        if (b.block) {
            Block done = std::move(*b.block);
            b.block.reset();
            // Rows are whole: a short last row gets empty cells.
            while (done.cell_ends.size() % done.columns != 0) done.cell_ends.push_back(static_cast<uint32_t>(done.content.text.size()));
            b.emit(std::move(done));
        }
        break;
    default:
        break;
    }
    return 0;
}

// Spans without a style still return 0 to be pushed, because leave_span pops once for each span
// that ends.
uint8_t span_style(MD_SPANTYPE type) {
    switch (type) {
    case MD_SPAN_EM: return kEmphasis;
    case MD_SPAN_STRONG: return kStrong;
    case MD_SPAN_DEL: return kStrike;
    case MD_SPAN_CODE: return kCodeSpan;
    case MD_SPAN_A: return kLink;
    case MD_SPAN_IMG: return kImageAlt;
    default: return 0;
    }
}

int enter_span(MD_SPANTYPE type, void* detail, void* user) {
    Builder& b = *static_cast<Builder*>(user);
    b.styles.push_back(span_style(type));
    if (type == MD_SPAN_IMG) {
        const MD_ATTRIBUTE& src = static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src;
        ImageRef image;
        // A tight item that opens with a picture has no block yet; 0 is still right, because the
        // alt text then starts the block.
        image.begin = b.block ? static_cast<uint32_t>(b.block->content.text.size()) : 0;
        if (src.text) image.src.assign(src.text, src.size);
        b.open_images.push_back(std::move(image));
    }
    return 0;
}

int leave_span(MD_SPANTYPE type, void*, void* user) {
    Builder& b = *static_cast<Builder*>(user);
    if (!b.styles.empty()) b.styles.pop_back();
    if (type == MD_SPAN_IMG && !b.open_images.empty()) {
        ImageRef image = std::move(b.open_images.back());
        b.open_images.pop_back();
        // Pictures inside another picture's alt text stay text.
        if (b.open_images.empty() && b.block && !b.in_cell &&
            (b.block->kind == BlockKind::Paragraph || b.block->kind == BlockKind::Heading)) {
            // The range covers the alt text just appended, and an empty alt gives begin == end.
            // Pictures in table cells are not recorded and leave only their alt text.
            image.end = static_cast<uint32_t>(b.block->content.text.size());
            if (image.end >= image.begin) b.block->images.push_back(std::move(image));
        }
    }
    return 0;
}

int on_text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
    Builder& b = *static_cast<Builder*>(user);
    std::string_view piece(text, size);
    switch (type) {
    case MD_TEXT_NULLCHAR: b.text("\xEF\xBF\xBD"); break;
    // A hard break in a cell becomes a space, so cell text gets no line feed from it.
    case MD_TEXT_BR: b.text(b.in_cell ? " " : "\n"); break;
    case MD_TEXT_SOFTBR: b.text(" "); break;
    case MD_TEXT_ENTITY: b.text(decode_entity(piece)); break;
    default: b.text(piece); break;
    }
    return 0;
}

}  // namespace

const AlertInfo& alert_info(AlertKind kind) {
    // A kind outside the table gets its first or last row instead of a read past the array.
    int i = std::clamp(static_cast<int>(kind), 0, static_cast<int>(std::size(kAlerts)) - 1);
    return kAlerts[i];
}

// Neighbouring pieces of one style share a span: "ab" and "c" plain, then "d" strong, give ends 3
// and 4. Empty pieces are skipped so that no zero-length span appears.
void InlineText::append(std::string_view piece, uint8_t style) {
    if (piece.empty()) return;
    text.append(piece);
    if (!spans.empty() && spans.back().style == style) {
        spans.back().end = static_cast<uint32_t>(text.size());
    } else {
        spans.push_back({static_cast<uint32_t>(text.size()), style});
    }
}

MarkdownDocument parse_markdown(std::string_view text) { return parse_markdown(text, 1); }

MarkdownDocument parse_markdown(std::string_view text, uint32_t first_id) {
    Builder builder;
    // Lets a caller carry on the numbering of an earlier parse: the doc's next_id, set at the end,
    // is the first id not yet used.
    builder.next_id = first_id;
    builder.source = text;
    MD_PARSER parser{};
    parser.abi_version = 0;
    // Enables tables and strikethrough, which the table and MD_SPAN_DEL cases above depend on.
    parser.flags = MD_DIALECT_GITHUB;
    parser.enter_block = enter_block;
    parser.leave_block = leave_block;
    parser.enter_span = enter_span;
    parser.leave_span = leave_span;
    parser.text = on_text;
    // md4c counts in 32 bits; answers are bounded far below that.
    MD_SIZE size = static_cast<MD_SIZE>(std::min<size_t>(text.size(), 0xFFFFFFF0u));
    md_parse(text.data(), size, &parser, &builder);
    // Keeps a block that is still being filled when md_parse returns.
    if (builder.block) {
        Block rest = std::move(*builder.block);
        builder.block.reset();
        builder.emit(std::move(rest));
    }
    // A code block still open at the end of a text that stops mid-line ends
    // in that partial line, not a line feed: it is still arriving.
    if (!text.empty() && text.back() != '\n' && !builder.doc.blocks.empty()) {
        Block& last = builder.doc.blocks.back();
        if (last.kind == BlockKind::Code && !last.content.text.empty() && last.content.text.back() == '\n') {
            last.content.text.pop_back();
            // The last span must end where the text does: "abc\n" shrinks to "abc", so its end
            // goes from 4 to 3.
            if (!last.content.spans.empty()) last.content.spans.back().end = static_cast<uint32_t>(last.content.text.size());
        }
    }
    builder.doc.next_id = builder.next_id;
    return std::move(builder.doc);
}

}  // namespace zarvik::app
