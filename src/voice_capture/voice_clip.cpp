#include "voice_capture/voice_clip.h"

#include "platform/platform_texts.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarvik::voice_capture {
namespace {

constexpr size_t kMinFrames = 128;

void put_u16(uint8_t*& p, uint16_t v) {
    *p++ = static_cast<uint8_t>(v);
    *p++ = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t*& p, uint32_t v) {
    for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
}

void put_tag(uint8_t*& p, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(tag[i]);
}

}  // namespace

std::vector<int16_t> mix_to_mono(std::span<const int16_t> samples, uint16_t native_channels,
                                 uint32_t effective_channels) {
    if (native_channels < 2) return {samples.begin(), samples.end()};
    const size_t c = std::max<uint32_t>(effective_channels, 1);
    const size_t frames = samples.size() / c;
    std::vector<int16_t> mono(frames);
    const int32_t divisor = static_cast<int32_t>(c);
    for (size_t f = 0; f < frames; ++f) {
        const int16_t* frame = samples.data() + f * c;
        int32_t sum = 0;
        for (size_t ch = 0; ch < c; ++ch) sum += frame[ch];
        mono[f] = static_cast<int16_t>(sum / divisor);  // C++ division truncates toward zero
    }
    return mono;
}

std::vector<int16_t> resample_linear(std::span<const int16_t> mono, uint32_t from_rate,
                                     uint32_t to_rate) {
    const size_t m = mono.size();
    if (m == 0) return {};
    double wanted = std::round(static_cast<double>(to_rate) / static_cast<double>(from_rate) *
                               static_cast<double>(m));
    const size_t count = std::max<size_t>(1, static_cast<size_t>(wanted));
    const double step = static_cast<double>(from_rate) / static_cast<double>(to_rate);
    const double last = static_cast<double>(m - 1);
    const size_t last_index = m - 1;

    std::vector<int16_t> out;
    out.reserve(count);
    double p = 0.0;
    for (size_t k = 0; k < count; ++k) {
        const size_t i = static_cast<size_t>(std::floor(p));
        const float f = static_cast<float>(p - static_cast<double>(i));
        const float a = mono[std::min(i, last_index)];
        const float b = mono[std::min(i + 1, last_index)];
        // Kept as two float operations; the build disables contraction to FMA.
        const float diff = b - a;
        const float y = diff * f + a;
        float r = std::round(y);
        r = std::clamp(r, -32768.0f, 32767.0f);
        out.push_back(static_cast<int16_t>(r));
        p += step;
        if (p >= last) p = last;
    }
    return out;
}

std::vector<uint8_t> write_wav(std::span<const int16_t> mono, uint32_t rate) {
    const uint64_t data_bytes = static_cast<uint64_t>(mono.size()) * 2;
    const uint64_t riff = data_bytes + 36;
    std::vector<uint8_t> wav(kWavHeaderBytes + data_bytes);
    uint8_t* p = wav.data();
    put_tag(p, "RIFF");
    put_u32(p, riff > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                           : static_cast<uint32_t>(riff));
    put_tag(p, "WAVE");
    put_tag(p, "fmt ");
    put_u32(p, 16);
    put_u16(p, 1);  // integer PCM
    put_u16(p, 1);  // one channel
    put_u32(p, rate);
    put_u32(p, rate * 2);
    put_u16(p, 2);
    put_u16(p, 16);
    put_tag(p, "data");
    put_u32(p, static_cast<uint32_t>(data_bytes));
    for (int16_t s : mono) put_u16(p, static_cast<uint16_t>(s));
    return wav;
}

Result<std::vector<uint8_t>> encode_voice_clip(std::span<const int16_t> samples,
                                               uint16_t native_channels,
                                               uint32_t effective_channels,
                                               uint32_t native_rate,
                                               uint32_t effective_rate) {
    const size_t c = std::max<uint32_t>(effective_channels, 1);
    if (samples.size() < c * kMinFrames) {
        return fail(std::string(platform::platform_text(platform::PlatformText::NoMicrophoneAudio)));
    }
    std::vector<int16_t> mono = mix_to_mono(samples, native_channels, effective_channels);
    const uint32_t target = std::min(effective_rate, kMaxClipRate);
    if (native_rate > kMaxClipRate && mono.size() >= 2) {
        mono = resample_linear(mono, effective_rate, target);
    }
    if (mono.empty()) return fail("Captured audio was empty after compression.");
    return write_wav(mono, target);
}

}  // namespace zarvik::voice_capture
