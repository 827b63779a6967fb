// The two palettes of highlighted code.
#include "markdown/syntax_highlight.h"

namespace zarvik::app {

namespace {

constexpr PackedColour rgb(uint32_t hex) {
    return 0xFF000000u | ((hex & 0xFF) << 16) | (hex & 0xFF00) | ((hex >> 16) & 0xFF);
}

// The sixteen base16 "ocean" colours.
constexpr PackedColour base00 = rgb(0x2b303b), base01 = rgb(0x343d46), base02 = rgb(0x4f5b66),
                       base03 = rgb(0x65737e), base04 = rgb(0xa7adba), base05 = rgb(0xc0c5ce),
                       base06 = rgb(0xdfe1e8), base07 = rgb(0xeff1f5), base08 = rgb(0xbf616a),
                       base09 = rgb(0xd08770), base0A = rgb(0xebcb8b), base0B = rgb(0xa3be8c),
                       base0C = rgb(0x96b5b4), base0D = rgb(0x8fa1b3), base0E = rgb(0xb48ead),
                       base0F = rgb(0xab7967);

// Text styles to colours the way base16 themes assign them: text on the
// foreground shade, comments on the muted one, then variables red, numbers
// and constants orange, types yellow, strings green, escapes cyan,
// functions blue, keywords purple, embedded and deprecated brown.
constexpr std::array<PackedColour, kCodeStyleCount> styles_for(PackedColour text, PackedColour comment) {
    return {
        text,     // Normal
        base0E,   // Keyword
        base0D,   // Function
        base08,   // Variable
        base0E,   // ControlFlow
        text,     // Operator
        base0C,   // BuiltIn
        base0D,   // Extension
        base0A,   // Preprocessor
        base0A,   // Attribute
        base0B,   // Char
        base0C,   // SpecialChar
        base0B,   // String
        base0B,   // VerbatimString
        base0C,   // SpecialString
        base0E,   // Import
        base0A,   // DataType
        base09,   // DecVal
        base09,   // BaseN
        base09,   // Float
        base09,   // Constant
        comment,  // Comment
        comment,  // Documentation
        base0F,   // Annotation
        base0E,   // CommentVar
        comment,  // RegionMarker
        base0D,   // Information
        base0A,   // Warning
        base08,   // Alert
        base08,   // Error
        base0F,   // Others
    };
}

// Dark: text base05 on base00, comments base03. Light: the same accents on
// the light end of the scale, text base02 on base07, comments base04.
const SyntaxPalette kDark{kDarkSyntaxTheme, base00, styles_for(base05, base03)};
const SyntaxPalette kLight{kLightSyntaxTheme, base07, styles_for(base02, base04)};

}  // namespace

const SyntaxPalette& syntax_palette(bool light) { return light ? kLight : kDark; }

}  // namespace zarvik::app
