/*
 * Keeps the fonts the interface draws with: an ordered list of font sources, two families that
 * index into it, and the sizes baked into the atlas. Frames call font() and need_glyphs(), which
 * answer from what is baked and only note missing sizes and characters. A rebuild takes those
 * notes in three steps: begin_rebuild() copies the state into a Bake, run() fills the atlas from
 * the copy, and adopt() moves the results back. The last two steps must follow in that order, and
 * the atlas only points at the font bytes, so the book has to keep them alive.
 */
#include "widgets/fonts.h"

#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "gui/embedded_assets.h"
#include "support/utf8.h"
#include "widgets/icons.h"

namespace zarvik::ui {

namespace {
// The toolkit's own baseline: fonts that keep it are not moved.
constexpr float kToolkitBaselineFactor = -0.0333f;
constexpr int kProportional = 0;
constexpr int kMonospace = 1;

// Latin, punctuation, arrows and a few symbol blocks answers tend to use.
// Until completed, a size for the first window only: printable ASCII.
const ImWchar kAsciiRanges[] = {0x0020, 0x007E, 0};
// Inclusive pairs of first and last, ended by a zero. Characters outside them, such as Chinese or
// Japanese, appear only once need_glyphs() has requested them and a system font supplied them.
const ImWchar kTextRanges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0x20A0, 0x20CF,
    0x2100, 0x214F, 0x2190, 0x21FF, 0x2200, 0x22FF, 0x2500, 0x257F, 0x25A0, 0x25FF, 0,
};

// Zero when the two factors add up to the toolkit's baseline. With both at 0, size 15 moves down
// by about 0.5 points.
float glyph_offset(const FontAdjust& a, float size) {
    return size * (a.y_offset_factor + a.baseline_offset_factor - kToolkitBaselineFactor);
}
}  // namespace

FontBook::FontBook(std::optional<std::span<const unsigned char>> roboto,
                   std::span<const unsigned char> icon_font, std::ostream& diagnostics) {
    // The toolkit's own font stays loaded whatever happens.
    sources_.push_back({"default", {}, {}});
    const int def = 0;
    int roboto_index = -1;
    if (roboto && !roboto->empty()) {
        sources_.push_back({"roboto", *roboto, {}});
        roboto_index = 1;
        has_roboto_ = true;
    } else {
        diagnostics << "Missing embedded font asset: " << kRobotoAsset << '\n';
    }
    FontAdjust icon_adjust;
    icon_adjust.y_offset_factor = 0.1f;
    sources_.push_back({"phosphor", icon_font, icon_adjust});
    const int phosphor = static_cast<int>(sources_.size()) - 1;

    proportional_ = {def, phosphor};
    monospace_ = {def};
    // With Roboto both families become the same list, which lets bake() build one font per size
    // and share it. Without it, monospace has no icon font.
    if (roboto_index >= 0) {
        proportional_ = {roboto_index, phosphor};
        monospace_ = {roboto_index, phosphor};
    }

    // Only the icon font's glyphs the program draws go into the atlas.
    std::vector<unsigned short> cps;
    for (const IconGlyph& g : icon_glyphs())
        if (auto cp = icon_font_code_point(g.icon); cp && *cp <= 0xFFFF)
            cps.push_back(static_cast<unsigned short>(*cp));
    std::sort(cps.begin(), cps.end());
    cps.erase(std::unique(cps.begin(), cps.end()), cps.end());
    // Each code point becomes a range of its own, so 0xE001 and 0xE005 give E001, E001, E005,
    // E005, 0.
    for (unsigned short cp : cps) {
        icon_ranges_.push_back(cp);
        icon_ranges_.push_back(cp);
    }
    icon_ranges_.push_back(0);

    // The body size is in every bake, since need_glyphs() looks its font up by this exact key.
    sizes_.insert(kBodyTextSize);
}

FontBook FontBook::from_embedded_assets() {
    return FontBook(gui::find_embedded_asset(kRobotoAsset), gui::embedded_icon_font(), std::cerr);
}

std::vector<std::string> FontBook::family(FontFamily family) const {
    std::vector<std::string> names;
    for (int i : sources_of(family)) names.push_back(sources_[i].name);
    return names;
}

const std::vector<int>& FontBook::sources_of(FontFamily family) const {
    return family == FontFamily::Proportional ? proportional_ : monospace_;
}

// Rounds to half points, so 13.3 becomes 13.5 and 13.2 becomes 13. Halves are exact in a float,
// which is what makes the result usable as a map and set key.
float FontBook::quantise(float size) {
    return std::clamp(std::round(size * 2.0f) / 2.0f, 4.0f, 96.0f);
}

ImFont* FontBook::font(FontFamily family, float size) {
    const float want = quantise(size);
    const int fam = family == FontFamily::Proportional ? kProportional : kMonospace;
    if (auto it = fonts_.find({fam, want}); it != fonts_.end()) return it->second;
    // A size already handed to a running bake is in sizes_ but not yet in fonts_; checking sizes_
    // keeps it from being queued again. At the limit a new size is not queued, and the nearest
    // baked one goes on serving it.
    if (!sizes_.contains(want) && sizes_.size() + pending_.size() < kMaxBakedSizes)
        pending_.insert(want);
    ImFont* best = nullptr;
    float best_gap = 0.0f;
    for (const auto& [key, f] : fonts_) {
        if (key.first != fam) continue;
        float gap = std::fabs(key.second - want);
        // The map is ordered by size and the comparison is strict, so a tie goes to the smaller
        // font: 14 between 13 and 15 yields 13. The result is null while the family has no baked
        // font.
        if (!best || gap < best_gap) {
            best = f;
            best_gap = gap;
        }
    }
    return best;
}

void FontBook::bake_sizes(std::span<const float> sizes, bool ascii_first) {
    for (float size : sizes) {
        const float want = quantise(size);
        if (sizes_.contains(want) || sizes_.size() + pending_.size() >= kMaxBakedSizes) continue;
        pending_.insert(want);
        // The body size is never limited to ASCII, because need_glyphs() takes its font as the
        // measure of which characters are missing.
        if (ascii_first && want != kBodyTextSize) ascii_only_.insert(want);
    }
}

void FontBook::set_pixels_per_point(float pixels_per_point) {
    // Zero, negative, infinite and NaN scales leave the old value in place. A new one takes effect
    // with the next rebuild.
    if (pixels_per_point > 0.0f && std::isfinite(pixels_per_point))
        pixels_per_point_ = std::clamp(pixels_per_point, 0.5f, 4.0f);
}

void FontBook::need_glyphs(std::string_view utf8) {
    if (!finder_ || !built_) return;
    auto it = fonts_.find({kProportional, kBodyTextSize});
    if (it == fonts_.end() || !it->second) return;
    const ImFont* body = it->second;
    support::for_each_code_point(utf8, [&](char32_t cp) {
        if (cp < 0x80 || cp > 0xFFFF || looked_up_.test(cp)) return;
        // Marked before the search, so a character is considered once even if no font has it or
        // the limit is reached. Otherwise every frame showing it would request it again.
        looked_up_.set(cp);
        if (body->FindGlyphNoFallback(static_cast<ImWchar>(cp))) return;
        if (system_glyphs_ + wanted_.size() < kMaxSystemGlyphs) wanted_.push_back(cp);
    });
}

namespace {
// The whole file, or nothing when it cannot be read or is too large.
std::unique_ptr<std::vector<unsigned char>> read_font_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return nullptr;
    // The stream was opened at its end, so the position is the file size; a failed query gives -1
    // and is rejected with empty files.
    const std::streamoff size = in.tellg();
    if (size <= 0 || static_cast<size_t>(size) > kMaxSystemFontBytes) return nullptr;
    auto bytes = std::make_unique<std::vector<unsigned char>>(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes->data()), size)) return nullptr;
    return bytes;
}
}  // namespace

// What one rebuild works on: copies of the book's sources and families,
// the sizes and scale to bake, and the characters to look for in the
// system's fonts. It touches nothing of the book, so it can run while the
// frames read the book; adopt() takes what it found and made.
struct FontBook::Bake final : gui::FontProvider::Bake {
    std::vector<FontSource> sources;
    std::vector<int> proportional;
    std::vector<int> monospace;
    std::vector<unsigned short> icon_ranges;
    std::set<float> sizes;
    std::set<float> ascii_only;
    float ppp = 1.0f;
    std::vector<char32_t> wanted;
    SystemFontFinder finder;
    // Made by run():
    std::vector<std::unique_ptr<std::vector<unsigned char>>> new_bytes;
    size_t new_glyphs = 0;
    std::map<std::pair<int, float>, ImFont*> fonts;

    void run(ImFontAtlas& atlas) override {
        // The system's characters must be in the sources' ranges before the atlas is built from
        // them.
        add_system_glyphs();
        bake(atlas);
    }

    // Asks the system's fonts for the characters answers needed and adds
    // each font found to both families, after the program's own fonts.
    void add_system_glyphs() {
        if (wanted.empty() || !finder) return;
        const auto found = finder(wanted);
        for (size_t i = 0; i < wanted.size() && i < found.size(); ++i) {
            if (!found[i]) continue;
            // The face number is part of the identity, because one collection file can hold
            // several fonts: "a.ttc#0" and "a.ttc#2" are separate sources.
            const std::string name = found[i]->path + "#" + std::to_string(found[i]->face_index);
            auto src = std::find_if(sources.begin(), sources.end(), [&](const FontSource& f) { return f.name == name; });
            if (src == sources.end()) {
                auto bytes = read_font_file(found[i]->path);
                if (!bytes) continue;
                // The span points into the vector's heap storage, which stays put when the owning
                // pointer moves into new_bytes here and into the book in adopt().
                FontSource added{name, std::span<const unsigned char>(bytes->data(), bytes->size()), {},
                                 found[i]->face_index, {}};
                new_bytes.push_back(std::move(bytes));
                sources.push_back(std::move(added));
                const int index = static_cast<int>(sources.size()) - 1;
                // Compared before either list changes, so families that were equal stay equal and
                // go on sharing their fonts.
                const bool shared = proportional == monospace;
                proportional.push_back(index);
                if (!shared) monospace.push_back(index);
                else monospace = proportional;
                src = sources.end() - 1;
            }
            // Ranges are pairs of first and last, then a zero.
            std::vector<uint16_t>& ranges = src->glyph_ranges;
            // Removes the closing zero to append the next pair: 4E2D, 4E2D, 0 plus 6587 becomes
            // 4E2D, 4E2D, 6587, 6587, 0.
            if (!ranges.empty()) ranges.pop_back();
            ranges.push_back(static_cast<uint16_t>(wanted[i]));
            ranges.push_back(static_cast<uint16_t>(wanted[i]));
            ranges.push_back(0);
            ++new_glyphs;
        }
    }

    void bake(ImFontAtlas& atlas) {
        atlas.Clear();
        atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
        atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;

        auto add_family = [&](const std::vector<int>& family, float size) -> ImFont* {
            ImFont* font = nullptr;
            for (size_t i = 0; i < family.size(); ++i) {
                const FontSource& src = sources[family[i]];
                ImFontConfig cfg;
                // The first source creates the font and later ones merge into it. A glyph already
                // present is not replaced, so the order of the family decides which source wins.
                cfg.MergeMode = i > 0;
                // Rasterised in pixels: size 14 at scale 2 is baked at 28 and drawn at half scale,
                // which keeps it sharp.
                cfg.SizePixels = size * src.adjust.scale * ppp;
                cfg.GlyphOffset.y = glyph_offset(src.adjust, size) * ppp;
                // The bytes belong to the program or the book; the atlas must not free them.
                cfg.FontDataOwnedByAtlas = false;
                cfg.PixelSnapH = true;
                if (src.name == "default") {
                    font = atlas.AddFontDefault(&cfg);
                    continue;
                }
                std::snprintf(cfg.Name, sizeof cfg.Name, "%s %.1f", src.name.c_str(), size);
                // The atlas keeps these pointers without copying the ranges, so the vectors must
                // not change before Build(). The casts rely on ImWchar being 16 bits wide.
                const ImWchar* ranges = src.name == "phosphor" ? reinterpret_cast<const ImWchar*>(icon_ranges.data())
                                        : !src.glyph_ranges.empty()
                                            ? reinterpret_cast<const ImWchar*>(src.glyph_ranges.data())
                                        : ascii_only.contains(size) ? kAsciiRanges
                                                                      : kTextRanges;
                cfg.FontNo = src.face_index;
                ImFont* added = atlas.AddFontFromMemoryTTF(
                    const_cast<unsigned char*>(src.bytes.data()), static_cast<int>(src.bytes.size()),
                    cfg.SizePixels, &cfg, ranges);
                if (!font) font = added;
            }
            return font;
        };

        // The body size of the proportional family comes first: it is every
        // context's default font.
        std::vector<float> order(sizes.begin(), sizes.end());
        std::stable_partition(order.begin(), order.end(), [](float s) { return s == kBodyTextSize; });
        const bool shared = proportional == monospace;
        for (float size : order) {
            ImFont* p = add_family(proportional, size);
            fonts[{kProportional, size}] = p;
            fonts[{kMonospace, size}] = shared ? p : add_family(monospace, size);
        }
        // The toolkit's own font at its native size stays available too.
        ImFontConfig native;
        native.SizePixels = 13.0f * ppp;
        atlas.AddFontDefault(&native);

        atlas.Build();
        for (ImFont* f : atlas.Fonts) {
            // Only possible after Build(), which fills the lookup tables this rewrites.
            apply_icon_remaps(*f);
            // Glyphs are in pixels; the program measures and places in points.
            f->Scale = 1.0f / ppp;
        }
    }
};

std::unique_ptr<gui::FontProvider::Bake> FontBook::begin_rebuild() {
    auto bake = std::make_unique<Bake>();
    bake->sources = sources_;
    bake->proportional = proportional_;
    bake->monospace = monospace_;
    bake->icon_ranges = icon_ranges_;
    // Sizes asked for from here on wait for the next rebuild; these are
    // taken, and the nearest baked font serves them until it is adopted.
    sizes_.insert(pending_.begin(), pending_.end());
    pending_.clear();
    bake->sizes = sizes_;
    // From this bake on, sizes first made with ASCII alone get the full text ranges.
    if (completion_due_) ascii_only_.clear();
    bake->ascii_only = ascii_only_;
    bake->ppp = pixels_per_point_;
    bake->wanted = std::move(wanted_);
    // A moved-from vector has no guaranteed content; clearing it lets new requests collect from
    // empty.
    wanted_.clear();
    bake->finder = finder_;
    baking_ = true;
    return bake;
}

void FontBook::adopt(gui::FontProvider::Bake& done) {
    auto& bake = static_cast<Bake&>(done);
    // Replaces the lists wholesale, so bakes must not overlap: adopting a second one begun before
    // the first was adopted would lose the first one's system fonts.
    sources_ = std::move(bake.sources);
    proportional_ = std::move(bake.proportional);
    monospace_ = std::move(bake.monospace);
    // Appended, not replaced, since sources from earlier rebuilds still point into the older
    // bytes.
    for (auto& bytes : bake.new_bytes) system_bytes_.push_back(std::move(bytes));
    // Only characters a font was found for use up the limit; the others give their place back.
    system_glyphs_ += bake.new_glyphs;
    fonts_ = std::move(bake.fonts);
    built_ = true;
    built_pixels_per_point_ = bake.ppp;
    baking_ = false;
}

void FontBook::rebuild(ImFontAtlas& atlas) {
    auto bake = begin_rebuild();
    bake->run(atlas);
    adopt(*bake);
}

int apply_icon_remaps(ImFont& font) {
    struct Move {
        ImWchar dst;
        ImWchar glyph;
        float advance;
    };
    // Read every source before writing any destination: a destination may
    // be another icon's source.
    std::vector<Move> moves;
    for (const IconGlyph& g : icon_glyphs()) {
        auto src = icon_font_code_point(g.icon);
        if (!src || *src > 0xFFFF) continue;
        const int s = static_cast<int>(*src);
        // Skips icons this font has no glyph for. A font without the icon source yields no moves
        // and stays unchanged.
        if (s >= font.IndexLookup.Size || font.IndexLookup[s] == static_cast<ImWchar>(-1)) continue;
        moves.push_back({static_cast<ImWchar>(g.drawn), font.IndexLookup[s], font.IndexAdvanceX[s]});
    }
    int highest = 0;
    for (const Move& m : moves) highest = std::max(highest, static_cast<int>(m.dst));
    // Grown once to the highest destination, so that the writes below stay within both tables.
    if (!moves.empty() && highest >= font.IndexLookup.Size) font.GrowIndex(highest + 1);
    for (const Move& m : moves) {
        font.IndexLookup[m.dst] = m.glyph;
        font.IndexAdvanceX[m.dst] = m.advance;
    }
    return static_cast<int>(moves.size());
}

}  // namespace zarvik::ui
