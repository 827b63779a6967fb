#pragma once
// What the Markdown view's three parts share: the laid-out rows, pieces and
// pictures of a block, the measures of the layout, and the colour rules of
// the drawing. Only markdown_view.cpp, markdown_layout.cpp and
// markdown_draw.cpp include this.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "markdown/markdown_view.h"

namespace zarvik::app::view_parts {

constexpr float kQuoteIndent = 16.0f;
constexpr float kItemIndent = 22.0f;
constexpr float kCodePadding = 8.0f;
constexpr float kCellPadding = 6.0f;
// Taller pictures are shown smaller.
constexpr float kMaxImageHeight = float(kMaxDrawnImageHeight);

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

inline float heading_scale(int level) {
    static const float kScale[] = {1.0f, 1.6f, 1.4f, 1.2f, 1.1f, 1.0f, 0.95f};
    return kScale[std::clamp(level, 0, 6)];
}

// Quotes and list items nest without limit in the text; past this depth
// they are drawn flat (no further indent, marker or bar), so a block's
// layout and drawing cost stays bounded whatever its depth.
constexpr size_t kMaxDrawnDepth = 32;

inline float indent_of(const std::vector<Container>& containers, size_t depth) {
    float x = 0.0f;
    depth = std::min({depth, containers.size(), kMaxDrawnDepth});
    for (size_t i = 0; i < depth; ++i)
        x += containers[i].kind == Container::Kind::Quote ? kQuoteIndent : kItemIndent;
    return x;
}

inline PackedColour with_alpha(PackedColour c, float alpha) {
    uint32_t a = static_cast<uint32_t>(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255.0f));
    return (c & 0x00FFFFFFu) | (a << 24);
}

inline PackedColour scale_alpha(PackedColour c, float factor) {
    float a = static_cast<float>(c >> 24) / 255.0f;
    return with_alpha(c, a * std::clamp(factor, 0.0f, 1.0f));
}

inline PackedColour rgb(uint8_t r, uint8_t g, uint8_t b) {
    return 0xFF000000u | (uint32_t(b) << 16) | (uint32_t(g) << 8) | r;
}

// Share of white mixed into an alert's accent for its label on a dark panel.
constexpr float kAlertLabelLift = 0.45f;

inline PackedColour lighten(uint8_t r, uint8_t g, uint8_t b, float amount) {
    auto up = [&](uint8_t v) { return static_cast<uint8_t>(std::lround(v + (255.0f - v) * amount)); };
    return rgb(up(r), up(g), up(b));
}

inline float luminance(PackedColour c) {
    return (0.2126f * float(c & 0xFF) + 0.7152f * float((c >> 8) & 0xFF) + 0.0722f * float((c >> 16) & 0xFF)) / 255.0f;
}


}  // namespace zarvik::app::view_parts

namespace zarvik::app {

struct MarkdownView::Entry {
    Block block;
    HighlightedCode code;
    view_parts::BlockLayout layout;
    bool laid_out = false;
    uint64_t image_generation = 0;  // of the pictures it was laid out with
    float top = 0.0f;
    float gap = 0.0f;          // space above
    uint64_t shared_quotes = 0;  // bit k: container k continues from the block above
};

}  // namespace zarvik::app
