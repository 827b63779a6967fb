#pragma once
// Trimming by the Unicode White_Space property, for text typed by users
// (a key pasted with a no-break space, a model id with an ideographic space).

#include <cstdint>
#include <string_view>

namespace zarvik::config {

inline bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace detail {
// Decodes the UTF-8 sequence at s[pos..pos+len); returns U+FFFD for anything malformed.
inline char32_t decode_at(std::string_view s, size_t pos, size_t len) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    if (len == 1) return b(0) < 0x80 ? b(0) : 0xFFFD;
    char32_t c = len == 2 ? (b(0) & 0x1F) : len == 3 ? (b(0) & 0x0F) : (b(0) & 0x07);
    for (size_t i = 1; i < len; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (b(i) & 0x3F);
    }
    return c;
}
inline size_t lead_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}
}  // namespace detail

inline std::string_view trim_unicode_space(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e) {
        size_t len = detail::lead_length(static_cast<unsigned char>(s[b]));
        if (b + len > e || !is_unicode_space(detail::decode_at(s, b, len))) break;
        b += len;
    }
    while (e > b) {
        size_t start = e - 1;
        while (start > b && e - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        size_t len = e - start;
        if (detail::lead_length(static_cast<unsigned char>(s[start])) != len ||
            !is_unicode_space(detail::decode_at(s, start, len)))
            break;
        e = start;
    }
    return s.substr(b, e - b);
}

}  // namespace zarvik::config
