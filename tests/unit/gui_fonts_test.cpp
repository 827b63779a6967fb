// Fonts, icon glyphs and embedded assets.

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "gui/embedded_assets.h"
#include "gui/window_icon.h"
#include "platform/system_fonts.h"
#include "support/utf8.h"
#include "widgets/fonts.h"
#include "widgets/icons.h"

// Sanitizer builds: fontconfig keeps a small cache of its own for the whole
// run, which it never frees; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this hook itself and expects one "kind:pattern" rule per line. The
    // pattern is matched against the module and function names in a leak's stack, so leaks that do
    // not pass through that library are still reported.
    return "leak:libfontconfig.so\n";
}

namespace zarvik::ui {
namespace {

// A missing asset becomes an empty span, which SetUp tests for. The FontsTest cases pass the
// result straight to FontBook and rely on that skip having come first.
std::span<const unsigned char> roboto() {
    auto found = gui::find_embedded_asset(kRobotoAsset);
    return found ? *found : std::span<const unsigned char>{};
}

// The glyph index text code point `cp` draws with, or -1.
int glyph_index(const ImFont& font, unsigned cp) {
    // The lookup table reaches only as far as the highest code point in the font, so a larger one
    // lies outside the array instead of being marked missing in it.
    if (cp >= static_cast<unsigned>(font.IndexLookup.Size)) return -1;
    ImWchar i = font.IndexLookup[cp];
    // Entries are unsigned, so the missing mark has to be compared in its own type: a 16-bit
    // 0xFFFF promoted to int would be 65535 and not equal to -1.
    return i == static_cast<ImWchar>(-1) ? -1 : i;
}

class FontsTest : public ::testing::Test {
protected:
    // Skipping here keeps the test body from running at all, so the bodies need no check of their
    // own.
    void SetUp() override {
        if (roboto().empty()) GTEST_SKIP() << "built without the Roboto asset";
    }
};

// Goes through the lookup table and not through FindGlyph alone, because FindGlyph answers a
// missing character with the fallback glyph and so gives no null to test for.
TEST_F(FontsTest, EveryIconCodePointDrawsItsNamedGlyph) {
    std::ostringstream diag;
    FontBook book(roboto(), gui::embedded_icon_font(), diag);
    ImFontAtlas atlas;
    book.rebuild(atlas);
    EXPECT_EQ(diag.str(), "");
    // With Roboto present both families carry the icons; without it the monospace family has none,
    // as FontsWithoutRoboto checks.
    for (FontFamily family : {FontFamily::Proportional, FontFamily::Monospace}) {
        ImFont* font = book.font(family, kBodyTextSize);
        ASSERT_NE(font, nullptr);
        std::set<int> glyphs;
        for (const IconGlyph& icon : icon_glyphs()) {
            SCOPED_TRACE(std::string(icon.icon));
            const int g = glyph_index(*font, icon.drawn);
            // This has to be an ASSERT: g indexes Glyphs just below, and -1 would read before the
            // array.
            ASSERT_GE(g, 0);
            EXPECT_GT(font->Glyphs[g].AdvanceX, 0.0f);
            EXPECT_TRUE(font->Glyphs[g].Visible);
            EXPECT_NE(font->FindGlyph(icon.drawn), font->FallbackGlyph);
            // The set holds glyph indices, so two icons that share one glyph leave it smaller than
            // the icon table.
            glyphs.insert(g);
        }
        // Distinct icon names give distinct pictures.
        EXPECT_EQ(glyphs.size(), std::size(icon_glyphs()));
        // Letters still come from the text font.
        EXPECT_GE(glyph_index(*font, 'A'), 0);
    }
}

// An answer in Japanese, Arabic and Greek, with arrows and a few symbols:
// every character draws a glyph of its own, none the "?" of a missing one,
// once the system's fonts were asked. Roboto keeps what it has.
TEST_F(FontsTest, AnswersInEveryScriptDrawFromTheSystemFonts) {
    const std::string answer =
        "日本語のテキスト、カタカナ。 مرحبا بالعالم Ελληνικά κείμενα → ⇒ ← ⇔ ✓ ★ ☀ ⚠ … “quoted” é ß";
    std::ostringstream diag;
    FontBook book(roboto(), gui::embedded_icon_font(), diag);
    // The finder is installed before any text is announced; need_glyphs further down is what gives
    // it characters to look for. The result depends on the machine having fonts for these scripts.
    book.set_system_font_finder(platform::find_system_fonts);
    ImFontAtlas atlas;
    book.rebuild(atlas);
    const ImFont* before = book.font(FontFamily::Proportional, kBodyTextSize);
    ASSERT_NE(before, nullptr);
    // Kept as a number, so that the comparison after the second rebuild does not have to read
    // through `before`, a pointer into the earlier atlas.
    const float roboto_a = before->FindGlyph('A')->AdvanceX;
    int missing_before = 0;
    support::for_each_code_point(answer, [&](char32_t cp) {
        // Adds 1 for each character above the space that has no glyph of its own. The narrowing
        // cast loses nothing here, since every character of the answer is below U+10000.
        missing_before += cp > ' ' && !before->FindGlyphNoFallback(static_cast<ImWchar>(cp));
    });
    EXPECT_GT(missing_before, 20);  // what the two embedded fonts lack

    EXPECT_FALSE(book.rebuild_needed());
    // Announcing text only raises the request; the new glyphs are there after the rebuild. The
    // check just before shows that nothing else had asked for one.
    book.need_glyphs(answer);
    ASSERT_TRUE(book.rebuild_needed());
    book.rebuild(atlas);
    const std::vector<std::string> names = book.family(FontFamily::Proportional);
    // Roboto, the icon font and at least one system font. Stopping here on failure also protects
    // the two index reads that follow.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "roboto");
    EXPECT_EQ(names[1], "phosphor");
    for (FontFamily family : {FontFamily::Proportional, FontFamily::Monospace}) {
        const ImFont* font = book.font(family, kBodyTextSize);
        ASSERT_NE(font, nullptr);
        support::for_each_code_point(answer, [&](char32_t cp) {
            if (cp <= ' ') return;
            const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(cp));
            EXPECT_NE(g, nullptr) << "U+" << std::hex << unsigned(cp);
            if (g) EXPECT_GT(g->AdvanceX, 0.0f) << "U+" << std::hex << unsigned(cp);
        });
        // An unchanged advance for 'A' shows that the added fonts fill gaps and do not replace
        // letters Roboto already has.
        EXPECT_EQ(font->FindGlyph('A')->AdvanceX, roboto_a);
    }
    // Nothing more to look up for the same answer; an emoji above U+FFFF is
    // never asked for (the toolkit's characters are 16 bits).
    book.need_glyphs(answer + " \U0001F600");
    EXPECT_FALSE(book.rebuild_needed());
}

TEST_F(FontsTest, IconsSurviveAtlasRebuildsForNewSizes) {
    std::ostringstream diag;
    FontBook book(roboto(), gui::embedded_icon_font(), diag);
    ImFontAtlas atlas;
    book.rebuild(atlas);
    // 18 is not baked yet: the nearest font serves and a rebuild is asked for.
    ImFont* first = book.font(FontFamily::Proportional, 18.2f);
    // font() answers at once with a baked font, even of another size, and records the wish.
    // Callers can therefore draw in the same frame, but must not take the returned size for the
    // one they asked for.
    EXPECT_EQ(first->FontSize, kBodyTextSize);
    EXPECT_TRUE(book.rebuild_needed());
    book.rebuild(atlas);
    EXPECT_FALSE(book.rebuild_needed());
    ImFont* sized = book.font(FontFamily::Proportional, 18.2f);
    // The requested size is rounded before it is matched: 18.2 is baked as 18, and asking for 18.2
    // again finds that font without a new request.
    EXPECT_EQ(sized->FontSize, 18.0f);
    for (const IconGlyph& icon : icon_glyphs())
        EXPECT_GE(glyph_index(*sized, icon.drawn), 0) << icon.icon;
    EXPECT_GE(glyph_index(*book.font(FontFamily::Proportional, 14.0f), kIconGear), 0);
}

// The first window's sizes can be baked with ASCII alone, then whole:
// the body size is whole from the start, and the others until asked.
TEST_F(FontsTest, SizesBakedWithAsciiFirstAreCompletedWhenAsked) {
    std::ostringstream diag;
    FontBook book(roboto(), gui::embedded_icon_font(), diag);
    const float sizes[] = {kBodyTextSize, 12.0f};
    // Has to come before the first rebuild, which reads the list. Body text is in it too, yet gets
    // its full character set at once, as the Zhe check on that size shows.
    book.bake_sizes(sizes, /*ascii_first=*/true);
    ImFontAtlas atlas;
    book.rebuild(atlas);
    constexpr unsigned kCyrillicZhe = 0x0416, kEAcute = 0x00E9;
    const ImFont* small = book.font(FontFamily::Proportional, 12.0f);
    ASSERT_EQ(small->FontSize, 12.0f);
    EXPECT_GE(glyph_index(*small, 'Q'), 0);
    // U+00E9 lies just past ASCII, which ends at U+007F, so even Latin-1 letters are left out of
    // the first bake.
    EXPECT_LT(glyph_index(*small, kEAcute), 0);
    EXPECT_LT(glyph_index(*small, kCyrillicZhe), 0);
    EXPECT_GE(glyph_index(*small, kIconGear), 0);  // icons come whole
    EXPECT_GE(glyph_index(*book.font(FontFamily::Proportional, kBodyTextSize), kCyrillicZhe), 0);
    // A size baked with ASCII alone does not count as a pending request, though characters are
    // missing from it. Only complete_sizes turns it into one.
    EXPECT_FALSE(book.rebuild_needed());
    book.complete_sizes();
    ASSERT_TRUE(book.rebuild_needed());
    book.rebuild(atlas);
    EXPECT_FALSE(book.rebuild_needed());
    EXPECT_GE(glyph_index(*book.font(FontFamily::Proportional, 12.0f), kCyrillicZhe), 0);
    EXPECT_GE(glyph_index(*book.font(FontFamily::Proportional, 12.0f), kEAcute), 0);
}

// Bakes the gear twice at size 20, once through FontBook and once from the bare icon font, and
// compares how far each top lies from its own baseline.
TEST_F(FontsTest, IconSitsLowerThanText) {
    std::ostringstream diag;
    FontBook book(roboto(), gui::embedded_icon_font(), diag);
    ImFontAtlas atlas;
    book.rebuild(atlas);
    // Called for its side effect: it requests size 20, which the next rebuild bakes. The font it
    // returns here is of another size and is dropped.
    book.font(FontFamily::Proportional, 20.0f);
    book.rebuild(atlas);
    ImFont* font = book.font(FontFamily::Proportional, 20.0f);
    ASSERT_EQ(font->FontSize, 20.0f);
    // The icon font's glyphs are moved down by 0.1 of the size.
    ImFontAtlas bare;
    ImFontConfig cfg;
    // Without this the atlas would take ownership and free the embedded bytes when it is
    // destroyed.
    cfg.FontDataOwnedByAtlas = false;
    // Pairs of first and last code point, ended by a zero; this one loads a single glyph. ImGui
    // keeps the pointer and reads it in Build, so the array must live until then.
    static const ImWchar range[] = {0xE270, 0xE270, 0};
    auto bytes = gui::embedded_icon_font();
    ImFont* plain = bare.AddFontFromMemoryTTF(const_cast<unsigned char*>(bytes.data()),
                                              int(bytes.size()), 20.0f, &cfg, range);
    // Both atlases must rasterise with the same builder and flags, or the difference measured
    // below would include that of the rasterisers. It has to be set before Build.
    bare.FontBuilderIO = atlas.FontBuilderIO;
    bare.FontBuilderFlags = atlas.FontBuilderFlags;
    bare.Build();
    const ImFontGlyph* moved = font->FindGlyph(kIconGear);
    const ImFontGlyph* original = plain->FindGlyphNoFallback(0xE270);
    ASSERT_NE(original, nullptr);
    // Glyph tops are measured from the line top; take them from the baseline.
    const float lowered = (moved->Y0 - std::round(font->Ascent)) -
                          (original->Y0 - std::round(plain->Ascent));
    // The shift expected is 2 pixels, and 1.4 to 2.6 is accepted, because glyph tops and baselines
    // may each be rounded to whole pixels.
    EXPECT_NEAR(lowered, 0.1f * 20.0f, 0.6f);
}

TEST(FontsWithoutRoboto, WritesTheDiagnosticAndStillDrawsText) {
    std::ostringstream diag;
    FontBook book(std::nullopt, gui::embedded_icon_font(), diag);
    // The message is written by the constructor, before any rebuild, so it appears once however
    // often the atlas is baked.
    EXPECT_EQ(diag.str(), "Missing embedded font asset: Roboto-font.ttf\n");
    EXPECT_EQ(book.family(FontFamily::Proportional), (std::vector<std::string>{"default", "phosphor"}));
    EXPECT_EQ(book.family(FontFamily::Monospace), (std::vector<std::string>{"default"}));

    ImFontAtlas atlas;
    book.rebuild(atlas);
    // The context borrows this atlas and does not own it, so it is destroyed at the end of the
    // test while the atlas still exists.
    ImGuiContext* ctx = ImGui::CreateContext(&atlas);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(400, 200);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* px;
    int w, h;
    // NewFrame needs a built atlas, and no renderer is here to fetch the texture. The pixels
    // themselves go unused.
    atlas.GetTexDataAsRGBA32(&px, &w, &h);
    ImGui::NewFrame();
    ImFont* body = book.font(FontFamily::Proportional, kBodyTextSize);
    const std::string text = "Settings " + utf8(kIconGear);
    // The foreground list needs no window, so this text is all that adds vertices to the frame and
    // the count below can be exact.
    ImGui::GetForegroundDrawList()->AddText(body, kBodyTextSize, ImVec2(10, 10),
                                            IM_COL32_WHITE, text.c_str());
    ImGui::PushFont(body);
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    ImGui::PopFont();
    ImGui::Render();
    EXPECT_GT(size.x, 50.0f);
    // Four vertices per visible glyph give 36; the space moves the pen but draws nothing.
    EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount, 4 * 9);  // eight letters and the icon
    ImFont* font = book.font(FontFamily::Proportional, kBodyTextSize);
    EXPECT_GE(glyph_index(*font, 'S'), 0);
    EXPECT_GE(glyph_index(*font, kIconGear), 0);
    // The monospace family has no icons then.
    EXPECT_LT(glyph_index(*book.font(FontFamily::Monospace, kBodyTextSize), kIconGear), 0);
    ImGui::DestroyContext(ctx);
}

TEST(FontsFromTheBuild, RobotoIsEmbeddedExactlyWhenTheBuildSaysSo) {
    ::testing::internal::CaptureStderr();
    // This factory takes no stream; its diagnostic goes to stderr, hence the capture around it.
    FontBook book = FontBook::from_embedded_assets();
    const std::string err = ::testing::internal::GetCapturedStderr();
#if ZARVIK_EMBED_ROBOTO
    EXPECT_TRUE(book.has_roboto());
    EXPECT_EQ(err, "");
#else
    EXPECT_FALSE(book.has_roboto());
    EXPECT_EQ(err, "Missing embedded font asset: Roboto-font.ttf\n");
#endif
}

TEST(Icons, StandInsForCodePointsAboveTheBasicPlane) {
    for (const IconGlyph& icon : icon_glyphs()) {
        EXPECT_TRUE(icon_font_code_point(icon.icon).has_value()) << icon.icon;
        if (icon.code_point <= 0xFFFF) EXPECT_EQ(char32_t(icon.drawn), icon.code_point);
        else EXPECT_TRUE(icon.drawn >= 0xE000 && icon.drawn <= 0xF8FF) << icon.icon;
    }
    EXPECT_EQ(alert_icon_text(AlertKind::Warning), "\xE2\x9A\xA0");  // U+26A0 itself
    EXPECT_EQ(alert_icon_text(AlertKind::Tip), utf8(*drawn_code_point(0x1F4A1)));
    EXPECT_FALSE(drawn_code_point(0x41).has_value());
    // Three-byte UTF-8: 0xEA62 splits into 1110, 101001 and 100010, which give EE, A9 and A2.
    EXPECT_EQ(utf8(0xEA62), "\xEE\xA9\xA2");
    EXPECT_EQ(icon_text(kIconGear), utf8(kIconGear));
    EXPECT_EQ(icon_text(0x1F4AC), utf8(*drawn_code_point(0x1F4AC)));  // a stand-in
    // A code point that is no icon has no drawn form, and icon_text then falls back to the
    // character itself.
    EXPECT_EQ(icon_text(0x41), "A");
    EXPECT_EQ(icon_font_code_point("eye"), 0xE220u);
    EXPECT_FALSE(icon_font_code_point("no-such-icon").has_value());
}

TEST(EmbeddedAssets, CarryTheAssetsFolder) {
    auto png = gui::find_embedded_asset("icon.png");
    ASSERT_TRUE(png);
    auto image = gui::decode_png_icon(*png);
    ASSERT_TRUE(image);
    // Four bytes per pixel. The cast makes the whole product size_t instead of the type of the
    // dimensions.
    EXPECT_EQ(image->rgba.size(), size_t(image->width) * image->height * 4);

    auto ico = gui::find_embedded_asset("icon.ico");
    ASSERT_TRUE(ico);
    // The ICO header is six bytes long, so this check comes before the type field at offset 2 is
    // read.
    ASSERT_GE(ico->size(), 6u);
    EXPECT_EQ((*ico)[2], 1);  // icon resource type

    auto plist = gui::find_embedded_asset("macos/Info.plist.ext");
    ASSERT_TRUE(plist);
    const std::string text(plist->begin(), plist->end());
    EXPECT_NE(text.find("<key>NSMicrophoneUsageDescription</key>"), std::string::npos);
    EXPECT_NE(text.find("Zarvik uses your microphone for push-to-talk voice capture."),
              std::string::npos);
    EXPECT_FALSE(gui::find_embedded_asset("missing.txt"));
    EXPECT_GT(gui::embedded_icon_font().size(), 1000u);
}

TEST(WindowIcon, MissingOrBrokenFilesGiveNoIcon) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("zarvik-icon-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A correct PNG signature followed by junk, so the file gets past a signature check and has to
    // fail in decoding. The temporary stream closes at the end of the statement, so the bytes are
    // on disk before the load.
    std::ofstream(dir / "broken.png", std::ios::binary) << "\x89PNG\r\n\x1a\nnot really";
    EXPECT_FALSE(gui::load_window_icon(dir / "absent.png"));
    EXPECT_FALSE(gui::load_window_icon(dir / "broken.png"));
    EXPECT_FALSE(gui::load_window_icon(dir));  // a folder
    auto real = gui::load_window_icon(fs::path(ZARVIK_SOURCE_DIR) / "assets/icon.png");
    ASSERT_TRUE(real);
    EXPECT_EQ(real->width, 256);
    EXPECT_EQ(real->rgba.size(), 256u * 256u * 4u);
    EXPECT_EQ(real->rgba[3], 0);  // the rounded corner is transparent
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zarvik::ui
