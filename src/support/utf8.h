#pragma once
// UTF-8 checks for bytes that come from outside: files, replies, requests.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zarvik::support {

namespace detail {

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to how
// many bytes form the invalid prefix to replace (the maximal subpart).
inline size_t utf8_sequence(std::string_view s, size_t i, size_t& bad) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = b(i);
    if (lead < 0x80) return 1;
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) break;
        unsigned char c = b(i + k);
        unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (c < min || c > max) break;
    }
    if (k == need + 1) return k;
    bad = k;
    return 0;
}

}  // namespace detail

// Calls `visit` with each code point of the well-formed sequences of `s`;
// bytes that form none are skipped.
template <typename Visit>
void for_each_code_point(std::string_view s, Visit&& visit) {
    for (size_t i = 0; i < s.size();) {
        size_t bad = 0;
        const size_t n = detail::utf8_sequence(s, i, bad);
        if (n == 0) {
            i += bad ? bad : 1;
            continue;
        }
        auto b = [&](size_t k) { return char32_t(static_cast<unsigned char>(s[i + k])); };
        char32_t cp = n == 1 ? b(0)
                    : n == 2 ? (b(0) & 0x1F) << 6 | (b(1) & 0x3F)
                    : n == 3 ? (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F)
                             : (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
        visit(cp);
        i += n;
    }
}

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
inline bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // Fast path over plain ASCII, eight bytes at a time.
        while (i + 8 <= s.size()) {
            uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= s.size()) break;
        size_t bad = 0;
        size_t n = detail::utf8_sequence(s, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
inline std::string utf8_lossy(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 16);
    size_t i = 0;
    while (i < s.size()) {
        size_t bad = 0;
        size_t n = detail::utf8_sequence(s, i, bad);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += bad;
        }
    }
    return out;
}

// Bytes of the sequence a lead byte starts, 1 for a byte that starts none:
// for stepping through text where a broken byte just counts as one.
inline size_t utf8_step(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// The longest prefix of `s` of at most `max` bytes that does not cut a
// sequence in two.
inline size_t utf8_prefix(std::string_view s, size_t max) {
    if (s.size() <= max) return s.size();
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

// Appends the UTF-8 form of one code point; anything that is not a Unicode
// scalar value (and NUL) becomes U+FFFD.
inline void append_utf8(std::string& out, char32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace zarvik::support
