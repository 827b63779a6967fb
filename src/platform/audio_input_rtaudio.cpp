#include "platform/audio_input.h"

#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace zarvik::platform {

namespace {

// RtAudio has no usable default for PulseAudio: asking for 0 frames makes
// every read fail there. 512 frames is the size its own examples use,
// about 11 ms at 48 kHz.
constexpr unsigned int kDefaultBufferFrames = 512;

// RtAudio's error callback carries no user data, so errors go to every
// sink whose stream is open. Recordings rarely overlap, and when they do
// they share the one default device.
std::mutex g_sinks_mutex;
std::vector<AudioSink*> g_sinks;

void on_stream_error(RtAudioError::Type type, const std::string& text) {
    if (type == RtAudioError::DEBUG_WARNING) return;
    std::lock_guard lock(g_sinks_mutex);
    for (AudioSink* sink : g_sinks) sink->on_error(text);
}

int on_stream_data(void*, void* input, unsigned int frames, double, RtAudioStreamStatus status, void* user) {
    if (input) static_cast<AudioSink*>(user)->on_samples(input, frames, (status & RTAUDIO_INPUT_OVERFLOW) != 0);
    return 0;
}

RtAudioFormat rt_format(AudioSampleFormat f) {
    switch (f) {
        case AudioSampleFormat::I8: return RTAUDIO_SINT8;
        case AudioSampleFormat::I16: return RTAUDIO_SINT16;
        case AudioSampleFormat::I24: return RTAUDIO_SINT24;
        case AudioSampleFormat::I32: return RTAUDIO_SINT32;
        case AudioSampleFormat::F32: return RTAUDIO_FLOAT32;
        case AudioSampleFormat::F64: return RTAUDIO_FLOAT64;
    }
    return RTAUDIO_SINT16;
}

}  // namespace

struct AudioInput::State {
    std::unique_ptr<RtAudio> audio;
    std::string create_error;
    AudioSink* sink = nullptr;

    void unregister() {
        if (!sink) return;
        std::lock_guard lock(g_sinks_mutex);
        std::erase(g_sinks, sink);
        sink = nullptr;
    }
};

AudioInput::AudioInput() : state_(std::make_unique<State>()) {
    try {
        state_->audio = std::make_unique<RtAudio>();
        state_->audio->showWarnings(false);
    } catch (const RtAudioError& e) {
        state_->create_error = e.getMessage();
    }
}

AudioInput::~AudioInput() { close(); }

Result<std::optional<unsigned>> AudioInput::default_input_device() {
    if (!state_->audio) return std::nullopt;
    try {
        // With no sound server RtAudio lands on ALSA with no devices but
        // still names device 0 as the default.
        if (state_->audio->getDeviceCount() == 0) return std::nullopt;
        const unsigned id = state_->audio->getDefaultInputDevice();
        if (id >= state_->audio->getDeviceCount()) return std::nullopt;
        return id;
    } catch (const RtAudioError&) {
        return std::nullopt;
    }
}

Result<AudioInputConfig> AudioInput::default_config(unsigned device) {
    if (!state_->audio) return fail(state_->create_error);
    RtAudio::DeviceInfo info;
    try {
        info = state_->audio->getDeviceInfo(device);
    } catch (const RtAudioError& e) {
        return fail(e.getMessage());
    }
    if (!info.probed) return fail("The device could not be probed.");
    if (info.inputChannels == 0) return fail("The requested stream type is not supported by the device.");
    AudioInputConfig config;
    config.sample_rate = info.preferredSampleRate;
    if (config.sample_rate == 0 && !info.sampleRates.empty()) config.sample_rate = info.sampleRates.back();
    config.channels = static_cast<uint16_t>(std::min<unsigned>(info.inputChannels, UINT16_MAX));
    // The device may offer several native formats. 16-bit first: it is the
    // clip's own sample size and needs no conversion; then the wider
    // integer and float forms, whose top 16 bits we keep.
    const std::pair<RtAudioFormat, AudioSampleFormat> order[] = {
        {RTAUDIO_SINT16, AudioSampleFormat::I16}, {RTAUDIO_SINT32, AudioSampleFormat::I32},
        {RTAUDIO_FLOAT32, AudioSampleFormat::F32}, {RTAUDIO_SINT24, AudioSampleFormat::I24},
        {RTAUDIO_FLOAT64, AudioSampleFormat::F64}, {RTAUDIO_SINT8, AudioSampleFormat::I8},
    };
    config.format = AudioSampleFormat::I16;  // a device that reports none gets 16-bit
    for (const auto& [rt, ours] : order) {
        if (info.nativeFormats & rt) {
            config.format = ours;
            break;
        }
    }
    return config;
}

Status AudioInput::open(unsigned device, const AudioInputConfig& config, AudioSink& sink) {
    if (!state_->audio) return fail(state_->create_error);
    close();
    {
        std::lock_guard lock(g_sinks_mutex);
        g_sinks.push_back(&sink);
    }
    state_->sink = &sink;
    RtAudio::StreamParameters params;
    params.deviceId = device;
    params.nChannels = config.channels;
    params.firstChannel = 0;
    unsigned int frames = kDefaultBufferFrames;
    try {
        state_->audio->openStream(nullptr, &params, rt_format(config.format), config.sample_rate, &frames,
                                  &on_stream_data, &sink, nullptr, &on_stream_error);
    } catch (const RtAudioError& e) {
        state_->unregister();
        return fail(e.getMessage());
    }
    if (!state_->audio->isStreamOpen()) {
        state_->unregister();
        return fail("The stream could not be opened.");
    }
    return {};
}

Status AudioInput::start() {
    if (!state_->audio || !state_->audio->isStreamOpen()) return fail("No stream is open.");
    try {
        state_->audio->startStream();
    } catch (const RtAudioError& e) {
        return fail(e.getMessage());
    }
    if (!state_->audio->isStreamRunning()) return fail("The stream did not start.");
    return {};
}

void AudioInput::close() {
    if (state_->audio && state_->audio->isStreamOpen()) {
        try {
            state_->audio->closeStream();
        } catch (const RtAudioError&) {
        }
    }
    state_->unregister();
}

}  // namespace zarvik::platform
