#include "widgets/icons.h"

#include <algorithm>
#include <iterator>

#include "support/utf8.h"

namespace zarvik::ui {

namespace {
struct NamedCodePoint {
    const char* name;
    char32_t code_point;
};
const NamedCodePoint kIconFontNames[] = {
#include "icon_names.inc"
};

// Stand-ins for emoji code points, in the private use area away from the
// icon font's own numbers.
constexpr char16_t kTipStandIn = 0xF8F1;
constexpr char16_t kImportantStandIn = 0xF8F2;
constexpr char16_t kCautionStandIn = 0xF8F3;

const IconGlyph kIcons[] = {
    {kIconCommand, static_cast<char16_t>(kIconCommand), "command"},
    {kIconEye, static_cast<char16_t>(kIconEye), "eye"},
    {kIconEyeSlash, static_cast<char16_t>(kIconEyeSlash), "eye-slash"},
    {kIconFloppyDisk, static_cast<char16_t>(kIconFloppyDisk), "floppy-disk"},
    {kIconCamera, static_cast<char16_t>(kIconCamera), "camera"},
    {kIconMicrophone, static_cast<char16_t>(kIconMicrophone), "microphone"},
    {kIconGear, static_cast<char16_t>(kIconGear), "gear"},
    {kIconX, static_cast<char16_t>(kIconX), "x"},
    // Alerts.
    {0x2755, 0x2755, "exclamation-mark"},   // NOTE: white exclamation mark
    {0x1F4A1, kTipStandIn, "lightbulb"},    // TIP: light bulb
    {0x1F4AC, kImportantStandIn, "chat-dots"},  // IMPORTANT: speech balloon
    {0x26A0, 0x26A0, "warning"},            // WARNING: warning sign
    {0x1F534, kCautionStandIn, "circle"},   // CAUTION: red circle
};

// Indexed by the numeric value of AlertKind, so the order must follow the enum. Tip is 1, which
// picks 0x1F4A1, and kIcons then turns that into 0xF8F1.
constexpr char32_t kAlertCodePoints[] = {0x2755, 0x1F4A1, 0x1F4AC, 0x26A0, 0x1F534};
}  // namespace

std::span<const IconGlyph> icon_glyphs() { return kIcons; }

// Compares with the program's code points only: 0x1F4A1 gives 0xF8F1, but 0xF8F1 itself gives
// none.
std::optional<char16_t> drawn_code_point(char32_t cp) {
    for (const IconGlyph& g : kIcons)
        if (g.code_point == cp) return g.drawn;
    return std::nullopt;
}

std::string utf8(char32_t cp) {
    std::string out;
    support::append_utf8(out, cp);
    return out;
}

std::string icon_text(char32_t cp) {
    if (auto drawn = drawn_code_point(cp)) return utf8(*drawn);
    return utf8(cp);
}

std::string alert_icon_text(AlertKind kind) {
    return icon_text(kAlertCodePoints[static_cast<int>(kind)]);
}

// The name must match exactly, case included; the first entry with it wins.
std::optional<char32_t> icon_font_code_point(std::string_view name) {
    auto it = std::find_if(std::begin(kIconFontNames), std::end(kIconFontNames),
                           [&](const NamedCodePoint& n) { return name == n.name; });
    if (it == std::end(kIconFontNames)) return std::nullopt;
    return it->code_point;
}

}  // namespace zarvik::ui
