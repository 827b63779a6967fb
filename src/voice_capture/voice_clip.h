#pragma once
// Reduces recorded microphone samples to the clip the service takes: one
// channel, 16-bit, at most 16000 samples per second, as a WAV file.

#include "support/result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace zarvik::voice_capture {

inline constexpr uint32_t kMaxClipRate = 16000;
inline constexpr size_t kWavHeaderBytes = 44;

// What the microphone worker hands over. `samples` are interleaved frames.
struct RecordedAudio {
    std::vector<int16_t> samples;
    uint16_t native_channels = 1;
    uint32_t effective_channels = 1;  // native, at least 1
    uint32_t native_rate = 16000;
    uint32_t effective_rate = 16000;  // native, at least 8000
};

// Pure computation: the WAV bytes, or the text shown to the user.
Result<std::vector<uint8_t>> encode_voice_clip(std::span<const int16_t> samples,
                                               uint16_t native_channels,
                                               uint32_t effective_channels,
                                               uint32_t native_rate,
                                               uint32_t effective_rate);

inline Result<std::vector<uint8_t>> encode_voice_clip(const RecordedAudio& audio) {
    return encode_voice_clip(audio.samples, audio.native_channels, audio.effective_channels,
                             audio.native_rate, audio.effective_rate);
}

}  // namespace zarvik::voice_capture
