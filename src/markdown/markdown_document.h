#pragma once
// An answer's Markdown (GitHub dialect) as a flat list of blocks to lay out:
// paragraphs, headings, code blocks, rules and tables, each with the quotes
// and list items around it. Alerts ("> [!NOTE]" ...) are recognised here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarvik::app {

enum InlineStyle : uint8_t {
    kEmphasis = 1,
    kStrong = 2,
    kStrike = 4,
    kCodeSpan = 8,
    kLink = 16,
    kImageAlt = 32,
};

// Spans follow each other: each ends where the next begins, the first at 0.
struct InlineSpan {
    uint32_t end = 0;
    uint8_t style = 0;
    friend bool operator==(const InlineSpan&, const InlineSpan&) = default;
};

struct InlineText {
    std::string text;
    std::vector<InlineSpan> spans;
    void append(std::string_view piece, uint8_t style);
    friend bool operator==(const InlineText&, const InlineText&) = default;
};

enum class AlertKind : int8_t { None = -1, Note, Tip, Important, Warning, Caution };

struct AlertInfo {
    std::string_view tag;    // NOTE
    std::string_view label;  // "Note"
    char32_t icon;
    uint8_t r, g, b;         // accent
};
const AlertInfo& alert_info(AlertKind kind);

// A picture in a paragraph: its alt text is content.text[begin, end).
struct ImageRef {
    uint32_t begin = 0;
    uint32_t end = 0;
    std::string src;
    friend bool operator==(const ImageRef&, const ImageRef&) = default;
};

struct Container {
    enum class Kind : uint8_t { Quote, Item };
    Kind kind = Kind::Quote;
    uint32_t id = 0;                  // tells one quote or item from the next
    AlertKind alert = AlertKind::None;  // quotes
    std::string marker;               // items: "•" or "3.", on the item's first block only
    friend bool operator==(const Container&, const Container&) = default;
};

enum class BlockKind : uint8_t { Paragraph, Heading, Code, Rule, Table, AlertTitle };
enum class CellAlign : uint8_t { Default, Left, Center, Right };

struct Block {
    BlockKind kind = BlockKind::Paragraph;
    uint8_t level = 0;               // headings: 1..6
    AlertKind alert = AlertKind::None;  // alert titles
    bool tight = false;              // in a tight list
    InlineText content;              // text (code blocks: the code, no spans)
    std::string lang;                // code blocks: the fence's language tag
    std::vector<Container> containers;  // outermost first
    // Tables: the cells' texts follow each other in `content`, row by row.
    uint16_t columns = 0;
    uint16_t header_rows = 0;
    std::vector<uint32_t> cell_ends;
    std::vector<CellAlign> aligns;   // per column
    std::vector<ImageRef> images;    // paragraphs and headings, in text order
    friend bool operator==(const Block&, const Block&) = default;
};

// A place where the text can be cut: a top-level paragraph or heading that
// starts a line after a blank line. Text appended later cannot change the
// blocks before it, so a growing text need only be parsed again from there.
struct ParseCut {
    size_t block = 0;       // index of the block that starts there
    uint32_t offset = 0;    // of its line in the text
    uint32_t next_id = 0;   // the first container id its parse would use
};

struct MarkdownDocument {
    std::vector<Block> blocks;
    std::vector<ParseCut> cuts;
    uint32_t next_id = 1;   // the first container id not used
};

MarkdownDocument parse_markdown(std::string_view text);
// Parses a text that follows a cut: container ids start at `first_id`.
MarkdownDocument parse_markdown(std::string_view text, uint32_t first_id);

}  // namespace zarvik::app
