/*
 * Checks the path from captured microphone samples to a finished WAV clip, first through
 * encode_voice_clip and then through the converters that turn device sample formats into 16-bit
 * values. The clip tests build interleaved input, encode it, then read the resulting bytes back
 * with the small helpers below, so header fields and samples are judged from the bytes themselves.
 * A table covers minimum length, channel mixing and rate changes; separate tests pin the header
 * layout and compare interpolation with a floating-point calculation. No state is shared between
 * tests beyond one constant error text.
 */
#include "platform/platform_texts.h"
#include "voice_capture/sample_format.h"
#include "voice_capture/voice_clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

using namespace zarvik::voice_capture;

namespace {

// Reads little-endian. The top byte is widened to unsigned before the shift, because a byte of
// 0x80 or more shifted by 24 would not fit a signed int. The caller must make sure four bytes
// exist at `at`.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
std::string tag_at(const std::vector<uint8_t>& b, size_t at) {
    return std::string(b.begin() + at, b.begin() + at + 4);
}
// The buffer must hold at least the header, or the unsigned subtraction wraps to a huge size. The
// raw copy expects the host to be little-endian, like the file.
std::vector<int16_t> wav_samples(const std::vector<uint8_t>& wav) {
    std::vector<int16_t> out((wav.size() - kWavHeaderBytes) / 2);
    std::memcpy(out.data(), wav.data() + kWavHeaderBytes, out.size() * 2);
    return out;
}
std::vector<int16_t> repeat(std::vector<int16_t> frame, size_t frames) {
    std::vector<int16_t> out;
    for (size_t i = 0; i < frames; ++i) out.insert(out.end(), frame.begin(), frame.end());
    return out;
}
// Each sample equals its own index, so an output value tells which input position it came from.
// Indices must stay within the int16_t range.
std::vector<int16_t> ramp(size_t n, int16_t sign) {
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(sign * static_cast<int>(i));
    return out;
}

const std::string kNoAudio(zarvik::platform::platform_text(zarvik::platform::PlatformText::NoMicrophoneAudio));

// When `error` is set, the last three fields are not looked at. `prefix` may be shorter than
// `count`; only that many leading samples are compared.
struct ClipCase {
    const char* name;
    std::vector<int16_t> samples;
    uint16_t native_channels;
    uint32_t native_rate;
    std::optional<std::string> error;       // expected error text
    uint32_t rate = 0;                      // expected header rate
    size_t count = 0;                       // expected output samples
    std::vector<int16_t> prefix;            // expected first output samples
};

}  // namespace

TEST(VoiceClip, EncodesTheCasesThatMatter) {
    std::vector<int16_t> tone(48000);
    // The offset of 7 makes the first sample 7 instead of 0, so a clip that starts with silence
    // cannot pass as having kept it.
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(std::lround(12000 * std::sin(i * 0.05)) + 7);
    std::vector<int16_t> three = {3, 3, 3, -6, 0, 0, 9, 9, 9, 1000};
    // Three frames of three channels fall under the minimum; pad to 128
    // frames so the mix itself is what gets checked.
    std::vector<int16_t> three_long = three;
    // The stray 1000 comes off first so the padding starts on a frame boundary: 3 + 125 frames
    // make 128. The full frames mix to 3, -6/3 = -2 and 9, then 1 for the padding.
    three_long.pop_back();
    for (int i = 0; i < 125; ++i) three_long.insert(three_long.end(), {1, 1, 1});
    three_long.push_back(1000);  // the incomplete trailing frame

    // At 24 kHz each output advances 1.5 inputs, so the ramp is read at 0, 1.5, 3, 4.5 and so on;
    // 4.5 must give 5, which rounding halves to even would not. 200 inputs yield 133 outputs, the
    // fraction dropped. The stereo mix differs: -3/2 becomes -1, not -2.
    const std::vector<ClipCase> cases = {
        {"127 stereo frames are too few", repeat({5, 5}, 127), 2, 48000, kNoAudio, 0, 0, {}},
        {"128 stereo frames pass", repeat({5, 5}, 128), 2, 16000, {}, 16000, 128, {5, 5}},
        {"no samples at all", {}, 1, 44100, kNoAudio, 0, 0, {}},
        {"stereo mix truncates toward zero", repeat({-3, 0}, 128), 2, 16000, {}, 16000, 128, {-1, -1}},
        {"three channels drop the incomplete frame", three_long, 3, 16000, {}, 16000, 128,
         {3, -2, 9, 1}},
        {"48 kHz mono: a third, first sample kept", tone, 1, 48000, {}, 16000, 16000, {tone[0]}},
        {"16 kHz mono copied", ramp(300, 1), 1, 16000, {}, 16000, 300, {0, 1, 2, 3}},
        {"8 kHz header", ramp(300, 1), 1, 8000, {}, 8000, 300, {0, 1, 2}},
        {"below 8 kHz written as 8 kHz", ramp(300, 1), 1, 4000, {}, 8000, 300, {0, 1}},
        {"halves round away from zero", ramp(200, 1), 1, 24000, {}, 16000, 133, {0, 2, 3, 5, 6, 8}},
        {"negative halves too", ramp(200, -1), 1, 24000, {}, 16000, 133, {0, -2, -3, -5, -6, -8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t eff_channels = std::max<uint32_t>(c.native_channels, 1);
        // Only the 4 kHz case is raised here. Its 300 samples still come out as 300, with just the
        // header rate changed.
        const uint32_t eff_rate = std::max<uint32_t>(c.native_rate, 8000);
        auto got = encode_voice_clip(c.samples, c.native_channels, eff_channels, c.native_rate, eff_rate);
        if (c.error) {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error();
        const auto& wav = *got;
        ASSERT_EQ(wav.size(), kWavHeaderBytes + 2 * c.count);
        EXPECT_EQ(u32_at(wav, 24), c.rate);
        EXPECT_EQ(u32_at(wav, 28), 2 * c.rate);
        auto out = wav_samples(wav);
        ASSERT_GE(out.size(), c.prefix.size());
        EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + c.prefix.size()), c.prefix);
    }
}

TEST(VoiceClip, HeaderBytesAndLengths) {
    // One second held on a 44.1 kHz stereo device: 16000 samples, 32044 bytes.
    auto wav = encode_voice_clip(repeat({100, -100}, 44100), 2, 2, 44100, 44100);
    ASSERT_TRUE(wav.has_value());
    ASSERT_EQ(wav->size(), 32044u);
    EXPECT_EQ(tag_at(*wav, 0), "RIFF");
    // The RIFF size leaves out the first eight bytes, so it is the data plus 36 of the 44 header
    // bytes.
    EXPECT_EQ(u32_at(*wav, 4), 32000u + 36);
    EXPECT_EQ(tag_at(*wav, 8), "WAVE");
    EXPECT_EQ(tag_at(*wav, 12), "fmt ");
    EXPECT_EQ(u32_at(*wav, 16), 16u);
    EXPECT_EQ(u16_at(*wav, 20), 1);
    EXPECT_EQ(u16_at(*wav, 22), 1);
    EXPECT_EQ(u32_at(*wav, 24), 16000u);
    EXPECT_EQ(u32_at(*wav, 28), 32000u);
    EXPECT_EQ(u16_at(*wav, 32), 2);
    EXPECT_EQ(u16_at(*wav, 34), 16);
    EXPECT_EQ(tag_at(*wav, 36), "data");
    EXPECT_EQ(u32_at(*wav, 40), 32000u);
}

TEST(VoiceClip, InterpolatesBetweenNeighbours) {
    // 44.1 kHz to 16 kHz: every output lies between its two neighbours,
    // checked against an independent double-precision evaluation.
    std::vector<int16_t> in(4410);
    // The arithmetic is unsigned, so a negative result wraps and the cast brings it back: index 0
    // gives -30000, index 1 gives -22081. Neighbours lie far apart, so interpolating between the
    // wrong pair shows up.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((i * 7919) % 60001 - 30000);
    auto wav = encode_voice_clip(in, 1, 1, 44100, 44100);
    ASSERT_TRUE(wav.has_value());
    auto out = wav_samples(*wav);
    ASSERT_EQ(out.size(), 1600u);
    const double step = 44100.0 / 16000.0;
    for (size_t k = 0; k < out.size(); ++k) {
        // Output 1 sits at position 2.75625, between inputs -14162 and -6243, which gives about
        // -8173.26.
        double p = std::min(k * step, double(in.size() - 1));
        size_t i = static_cast<size_t>(p);
        double a = in[i], b = in[std::min(i + 1, in.size() - 1)];
        double exact = a + (b - a) * (p - i);
        // The tolerance of about one unit leaves the rounding open here; the 24 kHz cases above
        // pin it.
        ASSERT_LE(std::abs(out[k] - exact), 1.01) << "output " << k;
    }
}

TEST(SampleFormat, ConvertsEveryNativeFormat) {
    EXPECT_EQ(from_float(1.0f), 32767);
    EXPECT_EQ(from_float(-1.0f), -32768);
    EXPECT_EQ(from_float(0.5f), 16384);
    EXPECT_EQ(from_float(-0.00002f), 0);  // truncation toward zero
    EXPECT_EQ(from_float(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(from_float(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(from_float(1e30), 32767);
    EXPECT_EQ(from_float(-std::numeric_limits<double>::infinity()), -32768);
    EXPECT_EQ(from_float(0.25), 8192);
    EXPECT_EQ(from_i8(-128), -32768);
    EXPECT_EQ(from_i8(1), 256);
    EXPECT_EQ(from_i16(-5), -5);
    // The sign is bit 23 of the argument, so 0x800000 is the most negative value although the int
    // passed in is positive. The low byte is cut off, not rounded: 0x0123FF stays 0x0123.
    EXPECT_EQ(from_i24(0x7FFFFF), 32767);
    EXPECT_EQ(from_i24(0x800000), -32768);
    EXPECT_EQ(from_i24(0x0123FF), 0x0123);
    EXPECT_EQ(from_i24(0xFFFFFF), -1);
    EXPECT_EQ(from_i32(INT32_MIN), -32768);
    EXPECT_EQ(from_i32(0x12345678), 0x1234);
}

TEST(SampleFormat, ConvertsWireBuffers) {
    // Three bytes per sample, lowest first: FF 34 12 is 0x1234FF, which keeps 0x1234. The count
    // passed below is in samples, not bytes.
    const unsigned char packed24[] = {0xFF, 0x34, 0x12, 0x00, 0x00, 0x80};
    int16_t out[2];
    convert_samples(WireLayout::Packed24, packed24, 2, out);
    EXPECT_EQ(out[0], 0x1234);
    EXPECT_EQ(out[1], -32768);

    const float floats[] = {1.0f, -1.0f, 0.5f, std::numeric_limits<float>::quiet_NaN()};
    int16_t fout[4];
    convert_samples(WireLayout::F32, floats, 4, fout);
    EXPECT_EQ(std::vector<int16_t>(fout, fout + 4), (std::vector<int16_t>{32767, -32768, 16384, 0}));

    const int32_t ints[] = {INT32_MAX, -65536};
    convert_samples(WireLayout::I32, ints, 2, out);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -1);

    // Eight-bit samples are scaled by 256, so the largest, 127, reaches 32512 and not 32767.
    const int8_t bytes[] = {-1, 127};
    convert_samples(WireLayout::I8, bytes, 2, out);
    EXPECT_EQ(out[0], -256);
    EXPECT_EQ(out[1], 32512);
}
