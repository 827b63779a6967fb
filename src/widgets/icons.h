#pragma once
// The icon glyphs the program draws. The program writes its own code
// points into text; the icon font we ship numbers its glyphs differently,
// so each code point is mapped onto the font's glyph for the named icon.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarvik::ui {

inline constexpr char32_t kIconCommand = 0xEA62;
inline constexpr char32_t kIconEye = 0xEAD2;
inline constexpr char32_t kIconEyeSlash = 0xEAD7;
inline constexpr char32_t kIconFloppyDisk = 0xEB1A;
inline constexpr char32_t kIconCamera = 0xE9E9;
inline constexpr char32_t kIconMicrophone = 0xEBF0;
inline constexpr char32_t kIconGear = 0xEB43;
inline constexpr char32_t kIconX = 0xEDDB;

enum class AlertKind { Note, Tip, Important, Warning, Caution };

struct IconGlyph {
    char32_t code_point;     // as the program names it
    char16_t drawn;          // what text holds to draw it (16-bit: see below)
    std::string_view icon;   // the icon font's name for the picture
};

// Every icon the program draws. Code points above U+FFFF cannot be drawn by
// the GUI (16-bit characters); those draw a stand-in code point instead.
std::span<const IconGlyph> icon_glyphs();

// The code point text holds to draw the program's code point `cp`: `cp`
// itself, or its stand-in when it is above U+FFFF. None when not an icon.
std::optional<char16_t> drawn_code_point(char32_t cp);

// The text (UTF-8) that draws the program's code point `cp`: its icon's
// drawn code point when it is an icon, `cp` itself otherwise.
std::string icon_text(char32_t cp);

// The alert icon as text (UTF-8), ready to draw.
std::string alert_icon_text(AlertKind kind);

// UTF-8 of one code point.
std::string utf8(char32_t cp);

// The icon font's code point for an icon name, from its style sheet.
std::optional<char32_t> icon_font_code_point(std::string_view name);

}  // namespace zarvik::ui
