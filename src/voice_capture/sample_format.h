#pragma once
// Native microphone sample formats and their conversion to signed 16-bit.
// Integer formats keep their most significant 16 bits; no dithering, no
// rounding. Runs on the audio thread: plain arithmetic only.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zarvik::voice_capture {

enum class SampleFormat {
    I8, I16, I24, I32, I64,
    U8, U16, U24, U32, U64,
    F32, F64,
    DsdU8, DsdU16, DsdU32,
};

constexpr std::string_view sample_format_name(SampleFormat f) {
    switch (f) {
        case SampleFormat::I8: return "i8";
        case SampleFormat::I16: return "i16";
        case SampleFormat::I24: return "i24";
        case SampleFormat::I32: return "i32";
        case SampleFormat::I64: return "i64";
        case SampleFormat::U8: return "u8";
        case SampleFormat::U16: return "u16";
        case SampleFormat::U24: return "u24";
        case SampleFormat::U32: return "u32";
        case SampleFormat::U64: return "u64";
        case SampleFormat::F32: return "f32";
        case SampleFormat::F64: return "f64";
        case SampleFormat::DsdU8: return "dsdu8";
        case SampleFormat::DsdU16: return "dsdu16";
        case SampleFormat::DsdU32: return "dsdu32";
    }
    return "unknown";
}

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
constexpr int16_t from_i64(int64_t v) { return static_cast<int16_t>(v >> 48); }
constexpr int16_t from_u8(uint8_t v) { return static_cast<int16_t>((int32_t{v} - 128) * 256); }
constexpr int16_t from_u16(uint16_t v) { return static_cast<int16_t>(int32_t{v} - 32768); }
constexpr int16_t from_u24(uint32_t container) {
    return static_cast<int16_t>(static_cast<int32_t>((container & 0xFFFFFFu) >> 8) - 32768);
}
constexpr int16_t from_u32(uint32_t v) { return static_cast<int16_t>(static_cast<int32_t>(v >> 16) - 32768); }
constexpr int16_t from_u64(uint64_t v) { return static_cast<int16_t>(static_cast<int32_t>(v >> 48) - 32768); }

// v × 32768 truncated toward zero, limited to the 16-bit range; NaN is 0.
template <typename Float>
constexpr int16_t from_float(Float v) {
    if (v != v) return 0;
    Float scaled = v * Float(32768);
    if (scaled >= Float(32767)) return 32767;
    if (scaled <= Float(-32768)) return -32768;
    return static_cast<int16_t>(scaled);  // conversion truncates toward zero
}

// Converts `count` packed samples of one layout the audio library hands
// over. Packed24 is three little-endian bytes per sample.
enum class WireLayout { I8, I16, Packed24, I32, F32, F64 };

inline void convert_samples(WireLayout layout, const void* data, size_t count, int16_t* out) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    switch (layout) {
        case WireLayout::I8:
            for (size_t i = 0; i < count; ++i) out[i] = from_i8(static_cast<int8_t>(bytes[i]));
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
            for (size_t i = 0; i < count; ++i) {
                int32_t v;
                std::memcpy(&v, bytes + 4 * i, 4);
                out[i] = from_i32(v);
            }
            break;
        case WireLayout::F32:
            for (size_t i = 0; i < count; ++i) {
                float v;
                std::memcpy(&v, bytes + 4 * i, 4);
                out[i] = from_float(v);
            }
            break;
        case WireLayout::F64:
            for (size_t i = 0; i < count; ++i) {
                double v;
                std::memcpy(&v, bytes + 8 * i, 8);
                out[i] = from_float(v);
            }
            break;
    }
}

constexpr size_t wire_sample_bytes(WireLayout layout) {
    switch (layout) {
        case WireLayout::I8: return 1;
        case WireLayout::I16: return 2;
        case WireLayout::Packed24: return 3;
        case WireLayout::I32: return 4;
        case WireLayout::F32: return 4;
        case WireLayout::F64: return 8;
    }
    return 0;
}

}  // namespace zarvik::voice_capture
