#pragma once
// The fonts installed on this system, asked for the characters the
// program's own fonts lack (Japanese, Arabic, arrows and the like).

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zarvik::platform {

// A font file and, for a collection, the face inside it.
struct SystemFontFile {
    std::string path;
    int face_index = 0;
    friend bool operator==(const SystemFontFile&, const SystemFontFile&) = default;
};

// For each of `code_points`, a scalable outline font of this system that
// has a glyph for it, the system's preferred sans-serif first; none where no
// such font exists. Colour bitmap fonts are passed over: the glyph
// rasteriser cannot scale them. Slow on its first call (the font cache is
// read): call it when a character is first needed, never per frame.
std::vector<std::optional<SystemFontFile>> find_system_fonts(std::span<const char32_t> code_points);

// Reads the font cache now, on the caller's thread, so that the first
// find_system_fonts is quick.
void prepare_system_fonts();

}  // namespace zarvik::platform
