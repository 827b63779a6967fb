#pragma once
// Small text helpers shared by every module.

#include <string>
#include <string_view>

namespace zarvik::support {

inline bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Trims ASCII white space only: for protocol text such as HTTP headers.
inline std::string_view trim_ascii(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && is_ascii_space(s[b])) ++b;
    while (e > b && is_ascii_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Byte length of the Unicode white space character (White_Space property)
// that ends just before `end` in UTF-8 text, or 0. Malformed bytes are never
// white space.
inline size_t space_before(std::string_view s, size_t end) {
    auto u = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    if (end == 0 || end > s.size()) return 0;
    unsigned char c = u(end - 1);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (end >= 2 && u(end - 2) == 0xC2 && (c == 0x85 || c == 0xA0)) return 2;  // U+0085, U+00A0
    if (end >= 3) {
        unsigned char a = u(end - 3), b = u(end - 2);
        if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;  // U+1680
        if (a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF))
            return 3;  // U+2000..200A, 2028, 2029, 202F
        if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;  // U+205F
        if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;  // U+3000
    }
    return 0;
}

// Byte length of the Unicode white space character starting at `at`, or 0.
inline size_t space_at(std::string_view s, size_t at) {
    for (size_t len = 1; len <= 3 && at + len <= s.size(); ++len)
        if (space_before(s, at + len) == len) return len;
    return 0;
}

inline std::string_view trim_end(std::string_view s) {
    size_t end = s.size();
    while (size_t n = space_before(s, end)) end -= n;
    return s.substr(0, end);
}

// Trims Unicode white space: text typed or pasted by users may carry a
// no-break or ideographic space around a key or a model id.
inline std::string_view trim(std::string_view s) {
    size_t begin = 0;
    while (size_t n = space_at(s, begin)) begin += n;
    return trim_end(s.substr(begin));
}

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

inline bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

inline bool contains_ignore_ascii_case(std::string_view s, std::string_view part) {
    for (size_t i = 0; i + part.size() <= s.size(); ++i)
        if (equals_ignore_ascii_case(s.substr(i, part.size()), part)) return true;
    return false;
}

inline bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
inline bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

inline std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    if (from.empty()) return std::string(s);
    size_t pos = 0;
    while (true) {
        size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

}  // namespace zarvik::support
