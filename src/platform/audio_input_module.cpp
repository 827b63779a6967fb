// The entry of libzarvik-audio.so: the AudioInput of audio_input_rtaudio.cpp
// behind plain functions.
#include "platform/audio_input_module.h"

namespace {

using zarvik::platform::AudioInput;

// The cast is unchecked: `input` must come from `create` and not yet have gone to `destroy`.
AudioInput& input_of(void* input) { return *static_cast<AudioInput*>(input); }

}  // namespace

// C linkage keeps the symbol name unmangled, so that it matches kAudioModuleEntry.
extern "C" [[gnu::visibility("default")]] const zarvik::platform::AudioInputModule* zarvik_audio_module() {
    // The interface number and config size are left to their defaults, so they hold the values
    // this module was built with, which usable() compares. Being static, the table outlives the
    // call.
    static const zarvik::platform::AudioInputModule module{
        .create = []() -> void* { return new AudioInput(); },
        .destroy = [](void* input) { delete static_cast<AudioInput*>(input); },
        .default_input_device = [](void* input) { return input_of(input).default_input_device(); },
        .default_config = [](void* input, unsigned device) { return input_of(input).default_config(device); },
        .open = [](void* input, unsigned device, const zarvik::platform::AudioInputConfig& config,
                   zarvik::platform::AudioSink& sink) { return input_of(input).open(device, config, sink); },
        .start = [](void* input) { return input_of(input).start(); },
        .close = [](void* input) { input_of(input).close(); },
    };
    return &module;
}
