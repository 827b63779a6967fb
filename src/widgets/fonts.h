#pragma once
// The program's fonts: "roboto" for text, "phosphor" for icons, and the
// proportional and monospace families built from them.
//
// Dear ImGui draws text from glyphs baked into one atlas at fixed sizes.
// The windows use many sizes (11 to 22, and the answer size in fractions),
// so sizes are baked on demand: asking for a size that is not baked yet
// returns the nearest baked font and asks the layer to rebuild the atlas
// before the next frame, which then draws that size sharply. Sizes are kept
// to half points, and at most kMaxBakedSizes of them.

#include <bitset>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "gui/gui.h"
#include "platform/system_fonts.h"

struct ImFont;
struct ImFontAtlas;

namespace zarvik::ui {

inline constexpr const char* kRobotoAsset = "Roboto-font.ttf";
inline constexpr float kBodyTextSize = 14.0f;
inline constexpr size_t kMaxBakedSizes = 16;

enum class FontFamily { Proportional, Monospace };

// How a font sits next to the others, as factors of the font size.
struct FontAdjust {
    float scale = 1.0f;
    float y_offset_factor = 0.0f;         // drawn this much lower
    float baseline_offset_factor = -0.0333f;
};

struct FontSource {
    std::string name;                     // "roboto", "phosphor", "default", or a system font's path
    std::span<const unsigned char> bytes; // empty for the toolkit's own font
    FontAdjust adjust;
    int face_index = 0;                   // inside a font collection
    std::vector<uint16_t> glyph_ranges;   // a system font: the characters taken from it
};

// Limits on what the system's fonts add: glyphs for the whole run, and the
// size of one font file read.
inline constexpr size_t kMaxSystemGlyphs = 4096;
inline constexpr size_t kMaxSystemFontBytes = size_t{64} << 20;

class FontBook final : public gui::FontProvider {
public:
    // Installs the fonts. `roboto` is the embedded text font, if the build
    // carries it; without it the missing-asset line goes to `diagnostics`.
    FontBook(std::optional<std::span<const unsigned char>> roboto,
             std::span<const unsigned char> icon_font, std::ostream& diagnostics);
    // The embedded fonts, diagnostics on standard error.
    static FontBook from_embedded_assets();

    // Characters that "roboto" and "phosphor" lack are drawn from the
    // system's fonts after them: `finder` says which font has which, and
    // is asked only when an answer first needs a character.
    using SystemFontFinder =
        std::function<std::vector<std::optional<platform::SystemFontFile>>(std::span<const char32_t>)>;
    void set_system_font_finder(SystemFontFinder finder) { finder_ = std::move(finder); }
    // Notes the characters of `utf8` the baked fonts cannot draw; the next
    // rebuild bakes them from the system's fonts. Characters above U+FFFF
    // are passed over: the toolkit's characters are 16 bits wide.
    void need_glyphs(std::string_view utf8);

    // Source names of a family, in fallback order.
    std::vector<std::string> family(FontFamily family) const;
    bool has_roboto() const { return has_roboto_; }

    // Sizes to bake with the next build, before anything asks for them.
    // `ascii_first`: with printable ASCII only (a tenth of the work, for a
    // window that shows nothing else) until complete_sizes(); the body
    // size, every window's default font, is always baked whole.
    void bake_sizes(std::span<const float> sizes, bool ascii_first = false);
    // Sizes baked with ASCII only are baked whole with the next rebuild.
    void complete_sizes() { completion_due_ = true; }

    // The font of `family` nearest to `size` among those baked; asks for
    // `size` to be baked when it is not. Null only before the first build.
    ImFont* font(FontFamily family, float size);

    // False while a rebuild is baking: what is asked for meanwhile waits
    // for the next one.
    bool rebuild_needed() const override {
        return !baking_ && (!pending_.empty() || !wanted_.empty() || !built_ ||
                            pixels_per_point_ != built_pixels_per_point_ || (completion_due_ && !ascii_only_.empty()));
    }
    void rebuild(ImFontAtlas& atlas) override;
    std::unique_ptr<gui::FontProvider::Bake> begin_rebuild() override;
    void adopt(gui::FontProvider::Bake& bake) override;
    // Sizes stay in points; glyphs are baked at this many pixels per point.
    void set_pixels_per_point(float pixels_per_point) override;

private:
    const std::vector<int>& sources_of(FontFamily family) const;
    static float quantise(float size);
    struct Bake;

    std::vector<FontSource> sources_;
    std::vector<int> proportional_;  // indexes into sources_
    std::vector<int> monospace_;
    bool has_roboto_ = false;
    bool built_ = false;
    bool baking_ = false;  // begin_rebuild() made a bake not yet adopted
    float pixels_per_point_ = 1.0f;
    float built_pixels_per_point_ = 1.0f;
    std::set<float> sizes_;
    std::set<float> pending_;
    std::set<float> ascii_only_;  // sizes baked, or to bake, with ASCII alone
    bool completion_due_ = false;
    std::map<std::pair<int, float>, ImFont*> fonts_;  // (family, size)
    std::vector<unsigned short> icon_ranges_;
    SystemFontFinder finder_;
    std::bitset<0x10000> looked_up_;           // characters already decided
    std::vector<char32_t> wanted_;             // to look up at the next rebuild
    size_t system_glyphs_ = 0;
    std::vector<std::unique_ptr<std::vector<unsigned char>>> system_bytes_;
};

// Points every icon code point the program uses at the icon font's glyph
// for its named icon, in `font`. Dear ImGui forgets this at every atlas
// build, so it is applied after each one. Returns how many were mapped.
int apply_icon_remaps(ImFont& font);

}  // namespace zarvik::ui
