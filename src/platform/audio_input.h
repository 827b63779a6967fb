#pragma once
// The audio input facility: the default input device, its own
// configuration, and a callback-driven input stream in a native format.
// One implementation per platform is linked (Linux: RtAudio over
// PulseAudio or ALSA, audio_input_rtaudio.cpp).

#include "support/result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarvik::platform {

// Sample formats the audio system can deliver without converting. I24 arrives as
// three little-endian bytes per sample.
enum class AudioSampleFormat { I8, I16, I24, I32, F32, F64 };

struct AudioInputConfig {
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
    AudioSampleFormat format = AudioSampleFormat::I16;
};

// Receives a running stream's data and errors. on_samples runs on the
// audio thread: keep it short, no I/O, no waiting beyond a brief lock.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // `frames` frames of interleaved samples in the stream's format.
    virtual void on_samples(const void* data, size_t frames, bool overflow) = 0;
    virtual void on_error(const std::string& text) = 0;
};

class AudioInput {
public:
    AudioInput();
    ~AudioInput();  // closes the stream
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    // None when the system offers no input device at all; an error when
    // the audio system itself cannot be used (the text says why).
    Result<std::optional<unsigned>> default_input_device();

    // The device's own rate and channel count and the native format we
    // take from what it reports (see the implementation for the order).
    Result<AudioInputConfig> default_config(unsigned device);

    // Opens an input stream with the library's default buffer size. The
    // sink must outlive the stream.
    Status open(unsigned device, const AudioInputConfig& config, AudioSink& sink);
    Status start();

    // Stops and closes the stream; no sink call happens after it returns.
    void close();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace zarvik::platform
