#pragma once
// Native microphone sample formats and their conversion to signed 16-bit.
// Integer formats keep their most significant 16 bits; no dithering, no
// rounding. Runs on the audio thread: plain arithmetic only.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zarvik::voice_capture {

// 24-bit values sit in the low 24 bits of a 32-bit container.
constexpr int32_t sign_extend_24(uint32_t container) {
    uint32_t low = container & 0xFFFFFFu;
    return static_cast<int32_t>(low ^ 0x800000u) - 0x800000;
}

constexpr int16_t from_i8(int8_t v) { return static_cast<int16_t>(v * 256); }
constexpr int16_t from_i16(int16_t v) { return v; }
constexpr int16_t from_i24(uint32_t container) {
    return static_cast<int16_t>(sign_extend_24(container) >> 8);
}
constexpr int16_t from_i32(int32_t v) { return static_cast<int16_t>(v >> 16); }

// v × 32768 truncated toward zero, limited to the 16-bit range; NaN is 0.
template <typename Float>
constexpr int16_t from_float(Float v) {
    if (v != v) return 0;
    Float scaled = v * Float(32768);
    if (scaled >= Float(32767)) return 32767;
    if (scaled <= Float(-32768)) return -32768;
    return static_cast<int16_t>(scaled);  // conversion truncates toward zero
}

// The layouts the audio library hands over. Packed24 is three
// little-endian bytes per sample.
enum class WireLayout { I8, I16, Packed24, I32, F32, F64 };

// One sample type read unaligned from the wire and converted.
template <typename T, typename Convert>
inline void convert_each(const unsigned char* bytes, size_t count, int16_t* out, Convert convert) {
    for (size_t i = 0; i < count; ++i) {
        T v;
        std::memcpy(&v, bytes + sizeof(T) * i, sizeof(T));
        out[i] = convert(v);
    }
}

// Converts `count` packed samples of one layout.
inline void convert_samples(WireLayout layout, const void* data, size_t count, int16_t* out) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    switch (layout) {
        case WireLayout::I8:
            convert_each<int8_t>(bytes, count, out, from_i8);
            break;
        case WireLayout::I16:
            std::memcpy(out, data, count * sizeof(int16_t));
            break;
        case WireLayout::Packed24:
            for (size_t i = 0; i < count; ++i) {
                const unsigned char* p = bytes + 3 * i;
                out[i] = from_i24(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16);
            }
            break;
        case WireLayout::I32:
            convert_each<int32_t>(bytes, count, out, from_i32);
            break;
        case WireLayout::F32:
            convert_each<float>(bytes, count, out, from_float<float>);
            break;
        case WireLayout::F64:
            convert_each<double>(bytes, count, out, from_float<double>);
            break;
    }
}

}  // namespace zarvik::voice_capture
