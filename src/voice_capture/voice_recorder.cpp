#include "voice_capture/voice_recorder.h"
#include "support/trace.h"

#include "platform/audio_input.h"
#include "platform/platform_texts.h"
#include "voice_capture/sample_format.h"
#include "voice_capture/voice_clip.h"

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zarvik::voice_capture {

namespace {

using platform::PlatformText;
constexpr auto kGrace = std::chrono::milliseconds(80);
constexpr uint32_t kPreallocateSeconds = 10;

std::string with_advice(std::string text) {
    return text + ". " + std::string(platform::platform_text(PlatformText::MicrophoneAdvice));
}

WireLayout layout_of(platform::AudioSampleFormat f) {
    switch (f) {
        case platform::AudioSampleFormat::I8: return WireLayout::I8;
        case platform::AudioSampleFormat::I16: return WireLayout::I16;
        case platform::AudioSampleFormat::I24: return WireLayout::Packed24;
        case platform::AudioSampleFormat::I32: return WireLayout::I32;
        case platform::AudioSampleFormat::F32: return WireLayout::F32;
        case platform::AudioSampleFormat::F64: return WireLayout::F64;
    }
    return WireLayout::I16;
}

// The sample buffer and the error slot, each behind its own lock. The
// audio thread appends; the worker reads only after the stream is closed.
class Collector : public platform::AudioSink {
public:
    Collector(WireLayout layout, uint16_t channels, uint32_t rate, size_t max_samples)
        : layout_(layout), channels_(channels), max_samples_(max_samples) {
        try {
            samples_.reserve(std::min(size_t{rate} * channels * kPreallocateSeconds, max_samples_));
        } catch (const std::bad_alloc&) {
            // Grows on demand instead.
        }
    }

    void on_samples(const void* data, size_t frames, bool overflow) override {
        if (overflow) overflow_.store(true, std::memory_order_relaxed);
        std::lock_guard lock(samples_mutex_);
        if (broken_) return;
        const size_t old = samples_.size();
        // Past the longest recording the rest is dropped, whole frames only.
        const size_t room = channels_ ? (max_samples_ - std::min(old, max_samples_)) / channels_ : 0;
        const size_t count = std::min(frames, room) * channels_;
        if (count == 0) return;
        if (samples_.capacity() < old + count) {
            // Geometric growth keeps reallocation on the audio thread rare.
            // A failed allocation leaves the buffer as it was and marks it
            // broken: a clip with a gap would misrepresent what was said.
            try {
                samples_.reserve(std::min(std::max(old + count, samples_.capacity() * 2), max_samples_));
            } catch (const std::bad_alloc&) {
                broken_ = true;
                return;
            }
        }
        samples_.resize(old + count);  // within capacity: no allocation
        convert_samples(layout_, data, count, samples_.data() + old);
        int peak = 0;
        for (size_t i = old; i < old + count; ++i) peak = std::max(peak, std::abs(int(samples_[i])));
        int seen = peak_.load(std::memory_order_relaxed);
        while (peak > seen && !peak_.compare_exchange_weak(seen, peak, std::memory_order_relaxed)) {
        }
    }

    // The loudest sample since the last call, 0 to 1.
    float take_peak() { return float(peak_.exchange(0, std::memory_order_relaxed)) / 32768.0f; }

    void on_error(const std::string& text) override {
        std::lock_guard lock(error_mutex_);
        try {
            error_ = text;
        } catch (const std::bad_alloc&) {
            error_ = std::nullopt;
        }
    }

    // Only once the stream is closed: the error slot first, then the samples.
    std::optional<std::string> take_error() {
        std::lock_guard lock(error_mutex_);
        if (error_) return std::move(error_);
        if (overflow_.load(std::memory_order_relaxed)) return "Buffer underrun/overrun occurred.";
        return std::nullopt;
    }

    std::optional<std::vector<int16_t>> take_samples() {
        std::lock_guard lock(samples_mutex_);
        if (broken_) return std::nullopt;
        return std::move(samples_);
    }

private:
    const WireLayout layout_;
    const uint16_t channels_;
    const size_t max_samples_;
    std::mutex samples_mutex_;
    std::vector<int16_t> samples_;
    bool broken_ = false;
    std::mutex error_mutex_;
    std::optional<std::string> error_;
    std::atomic<bool> overflow_{false};
    std::atomic<int> peak_{0};
};

VoiceClipResult record(support::Receiver<StopSignal>& stop, const support::Sender<VoiceClipResult>& clip,
                       const support::Sender<MicLevel>& levels, std::chrono::milliseconds max_length) {
    ZARVIK_TRACE("microphone: recording asked for");
    platform::AudioInput input;
    const auto found = input.default_input_device();
    // The audio system itself is missing: the microphone advice would not help.
    if (!found) return fail("Could not use the audio system: " + found.error());
    const std::optional<unsigned> device = *found;
    if (!device) return fail(std::string(platform::platform_text(PlatformText::NoMicrophoneDevice)));

    auto config = input.default_config(*device);
    if (!config) return fail(with_advice("Could not access the default microphone configuration: " + config.error()));

    RecordedAudio audio;
    audio.native_rate = config->sample_rate;
    audio.native_channels = config->channels;
    audio.effective_rate = std::max<uint32_t>(config->sample_rate, 8000);
    audio.effective_channels = std::max<uint32_t>(config->channels, 1);

    // The grace period and the last buffers fit in the extra second.
    const auto kept_ms = uint64_t(max_length.count()) + 1000;
    const size_t max_samples = size_t(uint64_t{config->sample_rate} * config->channels * kept_ms / 1000);
    Collector collector(layout_of(config->format), config->channels, config->sample_rate, max_samples);
    if (auto opened = input.open(*device, *config, collector); !opened) {
        // Some failures reach RtAudio's error callback instead of an exception.
        return fail(with_advice("Could not open the microphone input stream: " +
                                collector.take_error().value_or(opened.error())));
    }
    ZARVIK_TRACE("microphone: stream opened");
    if (auto started = input.start(); !started) {
        input.close();
        return fail(with_advice("Could not start microphone capture: " +
                                collector.take_error().value_or(started.error())));
    }

    ZARVIK_TRACE("microphone: stream started");
    // A value, the last sender gone or the longest recording reached: stop.
    // Meanwhile the level goes out at a steady pace.
    const auto until = std::chrono::steady_clock::now() + max_length;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) break;
        if (stop.recv_for(std::min(left, kMicLevelInterval)).status != support::RecvStatus::Empty) break;
        levels.send(MicLevel{collector.take_peak()});
    }
    std::this_thread::sleep_for(kGrace);
    input.close();

    // Quitting drops the receiver: nobody waits for a clip to be encoded.
    if (!clip.receiver_alive()) return fail("Recording abandoned.");
    if (auto error = collector.take_error()) return fail(with_advice("Microphone capture failed: " + *error));
    auto samples = collector.take_samples();
    if (!samples) return fail("Microphone capture failed while finalizing audio.");
    audio.samples = std::move(*samples);
    ZARVIK_TRACE("microphone: %zu samples kept", audio.samples.size());
    return encode_voice_clip(audio);
}

}  // namespace

void record_voice_clip_up_to(support::Receiver<StopSignal> stop, support::Sender<VoiceClipResult> clip,
                             support::Sender<MicLevel> levels, std::chrono::milliseconds max_length) {
    VoiceClipResult result;
    try {
        result = record(stop, clip, levels, max_length);
    } catch (const std::exception& e) {
        // Never leave the frame loop without an answer.
        result = fail(with_advice(std::string("Microphone capture failed: ") + e.what()));
    }
    clip.send(std::move(result));  // a receiver that is gone is fine
}

void record_voice_clip(support::Receiver<StopSignal> stop, support::Sender<VoiceClipResult> clip,
                       support::Sender<MicLevel> levels) {
    record_voice_clip_up_to(std::move(stop), std::move(clip), std::move(levels), kMaxRecordingLength);
}

}  // namespace zarvik::voice_capture
