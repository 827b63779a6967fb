#include "platform/system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <string_view>

namespace zarvik::platform {

namespace {

// The system's fonts in the order it prefers them for sans-serif text,
// read on first use and kept for the run with the configuration they came
// from; used under this lock.
std::mutex g_mutex;
FcConfig* g_config = nullptr;
FcFontSet* g_sorted = nullptr;

FcFontSet* sorted_fonts() {
    if (g_sorted) return g_sorted;
    if (!g_config) g_config = FcInitLoadConfigAndFonts();
    FcConfig* cfg = g_config;
    if (!cfg) return nullptr;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcConfigSubstitute(cfg, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    g_sorted = FcFontSort(cfg, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    return g_sorted;
}

// Whether `font` (a pattern from the sorted list) can draw `cp` here.
std::optional<SystemFontFile> usable(FcPattern* font, char32_t cp) {
    FcCharSet* chars = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch || !FcCharSetHasChar(chars, cp))
        return std::nullopt;
    FcBool scalable = FcFalse;
    if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) return std::nullopt;
    FcBool colour = FcFalse;
    if (FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch && colour) return std::nullopt;
    // TrueType and OpenType outlines only, as the program's own fonts.
    FcChar8* format = nullptr;
    if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch || !format) return std::nullopt;
    const std::string_view kind(reinterpret_cast<const char*>(format));
    if (kind != "TrueType" && kind != "CFF") return std::nullopt;
    FcChar8* file = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
    int index = 0;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    return SystemFontFile{reinterpret_cast<const char*>(file), index};
}

}  // namespace

std::vector<std::optional<SystemFontFile>> find_system_fonts(std::span<const char32_t> code_points) {
    std::vector<std::optional<SystemFontFile>> out(code_points.size());
    std::lock_guard lock(g_mutex);
    FcFontSet* fonts = sorted_fonts();
    if (!fonts) return out;
    for (size_t i = 0; i < code_points.size(); ++i)
        for (int f = 0; f < fonts->nfont && !out[i]; ++f) out[i] = usable(fonts->fonts[f], code_points[i]);
    return out;
}

void prepare_system_fonts() {
    std::lock_guard lock(g_mutex);
    (void)sorted_fonts();
}

}  // namespace zarvik::platform
