// The Markdown view's drawing: the laid-out rows, code, quotes, tables and
// pictures that cross the clip rectangle, in the answer's colours.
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

// Paints what layout() prepared, without changing the view, so layout() must have run since the
// last change of text. Three frames of reference meet here: an entry's `top` counts from the start
// of the document, everything inside its layout counts from that top, and `origin` places the
// whole on the screen.
void MarkdownView::draw(ImDrawList* list, ImVec2 origin, const FontLookup& fonts, const MarkdownColours& colours,
                        const AnswerImages* images) const {
    if (entries_.empty()) return;
    std::vector<ImFont*> resolved(slots_.size());
    for (size_t i = 0; i < slots_.size(); ++i) {
        // Pieces store a slot number, not a font, so the fonts are looked up again on each draw.
        // The fallback to the current ImGui font is the one Layouter::font() measured with.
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
    // The clip edges in document coordinates: with origin.y at -300 and a clip from 0 to 600,
    // blocks between 300 and 900 are visible.
    const float lo = clip_min.y - origin.y;
    const float hi = clip_max.y - origin.y;
    // Without large-mesh support one window's list must stay under 64K vertices.
    const bool large_meshes = (ImGui::GetIO().BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset) != 0;
    // Tested before each block and row, not before each glyph, so the limit of 50,000 leaves about
    // 15,500 vertices for the row in progress and for what is added to the list later.
    auto budget_left = [&] { return large_meshes || list->VtxBuffer.Size < 50000; };

    // layout() stacks the entries downwards, so their bottoms are in order and a binary search can
    // skip the blocks above the clip.
    auto first = std::lower_bound(entries_.begin(), entries_.end(), lo, [](const Entry& e, float y) {
        return e.top + e.layout.height < y;
    });
    // The gap counts as part of the block here, because a quote bar may reach up through it while
    // the block itself is still below the clip.
    for (auto it = first; it != entries_.end() && it->top - it->gap <= hi && budget_left(); ++it) {
        const Entry& e = *it;
        const BlockLayout& l = e.layout;
        const float top = origin.y + e.top;
        // Bars of the quotes around the block, joined to the block above.
        const auto& containers = e.block.containers;
        float indent = 0.0f;
        for (size_t k = 0; k < containers.size() && k < kMaxDrawnDepth; ++k) {
            const float here = indent;
            indent += containers[k].kind == Container::Kind::Quote ? kQuoteIndent : kItemIndent;
            if (containers[k].kind != Container::Kind::Quote) continue;
            float x = origin.x + here + 2.0f;
            // Bit k is set when the block above lies in the same container at depth k. The bar
            // then starts at that block's bottom edge, which leaves no break between the two.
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
        // Decorations come before pictures and text, so backgrounds end up behind the glyphs.
        // Their coordinates count from the block's top, hence the clip edges less e.top.
        for (const Deco& d : l.decos) {
            if (d.y1 < lo - e.top || d.y0 > hi - e.top) continue;
            ImVec2 a(origin.x + d.x0, top + d.y0), b(origin.x + d.x1, top + d.y1);
            float rounding = d.kind == DecoKind::CodeBackground ? 6.0f : d.kind == DecoKind::CodeSpanBackground ? 3.0f : 0.0f;
            list->AddRectFilled(a, b, deco_colour(d.kind), rounding);
        }
        for (const ImageBox& box : l.images) {
            // The texture is asked for by source on each draw. If there is none now, the space
            // reserved by the layout stays empty.
            if (!images || box.y1 < lo - e.top || box.y0 > hi - e.top || box.image >= e.block.images.size()) continue;
            const gui::Texture* texture = images->texture(e.block.images[box.image].src);
            if (!texture) continue;
            const PackedColour tint = with_alpha(0xFFFFFFFFu, std::clamp(colours.opacity, 0.0f, 1.0f));
            list->AddImage(reinterpret_cast<ImTextureID>(texture->id()), ImVec2(origin.x + box.x0, top + box.y0),
                           ImVec2(origin.x + box.x1, top + box.y1), ImVec2(0, 0), ImVec2(1, 1), tint);
        }
        // Needs the rows' bottoms in ascending order, which is why markers() puts its row first.
        auto row = std::lower_bound(l.rows.begin(), l.rows.end(), lo - e.top,
                                    [](const Row& r, float y) { return r.bottom < y; });
        for (; row != l.rows.end() && row->top <= hi - e.top && budget_left(); ++row) {
            for (uint32_t k = 0; k < row->count; ++k) {
                const Piece& p = l.pieces[row->first + k];
                ImFont* font = resolved[p.slot < resolved.size() ? p.slot : 0];
                float size = slots_[p.slot < slots_.size() ? p.slot : 0].second;
                // A row can be far taller than the clip, as a table row with a long cell is, so
                // its pieces are tested one by one as well.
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
                // Alert titles and list markers are not in the block's content; their offsets
                // point into the text the layout holds.
                const std::string& source = (p.flags & kOwnText) ? l.text : e.block.content.text;
                if (p.end > source.size() || p.begin > p.end) continue;
                const char* b = source.data() + p.begin;
                const char* en = source.data() + p.end;
                ImVec2 at(origin.x + p.x, top + p.y);
                // Remembered so that the slant below moves this piece's vertices and no earlier
                // ones; a bold italic piece has both of its copies slanted.
                int first_vertex = list->VtxBuffer.Size;
                list->AddText(font, size, at, c, b, en);
                // Bold is a second copy shifted right by 1/28 of the size, at least half a pixel:
                // 1 pixel at size 28, 0.5 at 14 and below.
                if (p.flags & kBold) list->AddText(font, size, ImVec2(at.x + std::max(0.5f, size / 28.0f), at.y), c, b, en);
                if (p.flags & kItalic) {
                    // A slanted copy of the upright glyphs.
                    const float baseline = at.y + size * 0.8f;
                    for (int v = first_vertex; v < list->VtxBuffer.Size; ++v) {
                        ImDrawVert& vert = list->VtxBuffer[v];
                        // The shift grows with the height above the baseline: at size 20 the
                        // baseline is 16 pixels down, so the top edge moves 3.2 pixels right, and
                        // parts below the baseline move left.
                        vert.pos.x += (baseline - vert.pos.y) * 0.2f;
                    }
                }
            }
        }
    }
}

}  // namespace zarvik::app
