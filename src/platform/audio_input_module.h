#pragma once
// The audio input as a module of its own (libzarvik-audio.so): RtAudio and
// the sound-server libraries behind it are loaded by the first recording,
// on the microphone worker, not by the dynamic loader at start. The
// program's AudioInput (audio_input_late.cpp) forwards to the module's.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/audio_input.h"

namespace zarvik::platform {

// Raised whenever what crosses between the program and the module changes.
inline constexpr uint32_t kAudioModuleInterface = 2;
inline constexpr const char* kAudioModuleEntry = "zarvik_audio_module";

// Each function takes the module's AudioInput made by `create`.
struct AudioInputModule {
    uint32_t interface = kAudioModuleInterface;
    size_t config_size = sizeof(AudioInputConfig);
    void* (*create)() = nullptr;
    void (*destroy)(void* input) = nullptr;
    Result<std::optional<unsigned>> (*default_input_device)(void* input) = nullptr;
    Result<AudioInputConfig> (*default_config)(void* input, unsigned device) = nullptr;
    Status (*open)(void* input, unsigned device, const AudioInputConfig& config, AudioSink& sink) = nullptr;
    Status (*start)(void* input) = nullptr;
    void (*close)(void* input) = nullptr;
};

}  // namespace zarvik::platform
