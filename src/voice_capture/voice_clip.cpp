/*
 * Turns interleaved 16-bit samples into a complete WAV file in memory, mono and at most
 * kMaxClipRate. encode_voice_clip() rejects input that is too short, fixes the output length and
 * allocates header and data together; the samples then stream through MonoView, and
 * resample_into() when the rate must drop, straight into that buffer. The writing helpers advance
 * a raw pointer without a bounds check, so the length computed up front must match the number of
 * samples written.
 */
#include "voice_capture/voice_clip.h"

#include "platform/platform_texts.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarvik::voice_capture {
namespace {

constexpr size_t kMinFrames = 128;

// Low byte first, as WAV requires whatever the host's byte order: 0x1234 is written as 34 12. The
// pointer is taken by reference, so consecutive calls append.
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

// The mono signal, read straight from the recorded frames: a frame's
// samples summed in 32 bits and divided with truncation toward zero.
struct MonoView {
    std::span<const int16_t> samples;
    size_t channels = 1;  // 1: the samples are already mono
    // An incomplete trailing frame is not counted, which keeps operator[] inside the span for
    // every k below size().
    size_t size() const { return samples.size() / channels; }
    int16_t operator[](size_t k) const {
        if (channels == 1) return samples[k];
        const int16_t* frame = samples.data() + k * channels;
        int32_t sum = 0;
        for (size_t ch = 0; ch < channels; ++ch) sum += frame[ch];
        // The cast keeps the division signed; dividing by a size_t would turn a negative sum into
        // a huge positive one. Stereo -3 and 0 give -1, not -2.
        return static_cast<int16_t>(sum / static_cast<int32_t>(channels));
    }
};

// Linear interpolation from `from_rate` to `to_rate`: positions in double
// precision, the blend in single precision, rounded half away from zero.
size_t resampled_count(size_t m, uint32_t from_rate, uint32_t to_rate) {
    // 128 frames taken from 44100 to 16000 make 46.44, so 46 output samples.
    const double wanted = std::round(static_cast<double>(to_rate) / static_cast<double>(from_rate) *
                                     static_cast<double>(m));
    return std::max<size_t>(1, static_cast<size_t>(wanted));
}

void resample_into(const MonoView& mono, uint32_t from_rate, uint32_t to_rate, size_t count, uint8_t* out) {
    // The signal must not be empty, or this would wrap around; the caller resamples only from two
    // samples up.
    const size_t last_index = mono.size() - 1;
    const double last = static_cast<double>(last_index);
    const double step = static_cast<double>(from_rate) / static_cast<double>(to_rate);
    double p = 0.0;
    for (size_t k = 0; k < count; ++k) {
        // From 44100 to 16000 the step is 2.75625, so output 1 blends samples 2 and 3 with weight
        // 0.75625 on the later one.
        const size_t i = static_cast<size_t>(std::floor(p));
        const float f = static_cast<float>(p - static_cast<double>(i));
        const float a = mono[std::min(i, last_index)];
        const float b = mono[std::min(i + 1, last_index)];
        // Two separate float operations; the build disables contraction to FMA.
        const float diff = b - a;
        const float y = diff * f + a;
        const float r = std::clamp(std::round(y), -32768.0f, 32767.0f);
        put_u16(out, static_cast<uint16_t>(static_cast<int16_t>(r)));
        p += step;
        // Rounding the count up can carry the position past the end; held here, the remaining
        // outputs repeat the last sample.
        if (p >= last) p = last;
    }
}

void put_header(uint8_t* p, uint32_t rate, uint64_t data_bytes) {
    // The RIFF size leaves out its own tag and size field: 44 header bytes minus 8 is 36.
    const uint64_t riff = data_bytes + 36;
    put_tag(p, "RIFF");
    put_u32(p, riff > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                           : static_cast<uint32_t>(riff));
    put_tag(p, "WAVE");
    put_tag(p, "fmt ");
    put_u32(p, 16);
    put_u16(p, 1);  // integer PCM
    put_u16(p, 1);  // one channel
    put_u32(p, rate);
    // Bytes per second, followed by bytes per frame and bits per sample; all three follow from
    // mono 16-bit and must change together.
    put_u32(p, rate * 2);
    put_u16(p, 2);
    put_u16(p, 16);
    put_tag(p, "data");
    put_u32(p, static_cast<uint32_t>(data_bytes));
}

}  // namespace

Result<std::vector<uint8_t>> encode_voice_clip(std::span<const int16_t> samples,
                                               uint16_t native_channels,
                                               uint32_t effective_channels,
                                               uint32_t native_rate,
                                               uint32_t effective_rate) {
    const size_t c = std::max<uint32_t>(effective_channels, 1);
    if (samples.size() < c * kMinFrames) {
        return fail(std::string(platform::platform_text(platform::PlatformText::NoMicrophoneAudio)));
    }
    // Mixing, resampling and writing happen in one pass into the one buffer.
    const MonoView mono{samples, native_channels >= 2 ? c : 1};
    const size_t m = mono.size();
    const uint32_t target = std::min(effective_rate, kMaxClipRate);
    const bool resample = native_rate > kMaxClipRate && m >= 2;
    const size_t count = resample ? resampled_count(m, effective_rate, target) : m;
    if (count == 0) return fail("Captured audio was empty after compression.");

    const uint64_t data_bytes = uint64_t{count} * 2;
    std::vector<uint8_t> wav(kWavHeaderBytes + data_bytes);
    put_header(wav.data(), target, data_bytes);
    uint8_t* out = wav.data() + kWavHeaderBytes;
    if (resample) {
        resample_into(mono, effective_rate, target, count, out);
    } else {
        for (size_t k = 0; k < m; ++k) put_u16(out, static_cast<uint16_t>(mono[k]));
    }
    return wav;
}

}  // namespace zarvik::voice_capture
