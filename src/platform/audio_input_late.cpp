// AudioInput for the program: the module libzarvik-audio.so records; it is
// loaded by the first recording, on the microphone worker. Linked into the
// program in place of audio_input_rtaudio.cpp, which the module holds.
#include "platform/audio_input_module.h"
#include "platform/late_module.h"
#include "support/trace.h"

namespace zarvik::platform {
namespace {

// Compares against a default-made table, which carries this program's own interface number and
// config size. A module built with another AudioInputConfig size is refused, and so is one with a
// null entry, so the methods below can call the pointers unchecked.
bool usable(const AudioInputModule& module) {
    const AudioInputModule expected;
    return module.interface == expected.interface && module.config_size == expected.config_size && module.create &&
           module.destroy && module.default_input_device && module.default_config && module.open && module.start &&
           module.close;
}

// The static is set up once, even with several threads calling. A failed load is kept too, so
// later inputs get the same error without a new attempt.
const Result<const AudioInputModule*>& audio_module() {
    static const Result<const AudioInputModule*> module = [] {
        auto loaded = module_table<AudioInputModule>("audio", kAudioModuleEntry, usable);
        if (loaded) ZARVIK_TRACE("microphone: audio module loaded");
        return loaded;
    }();
    return module;
}

}  // namespace

struct AudioInput::State {
    const AudioInputModule* module = nullptr;
    // Null when the module did not load; every method tests this before touching `module`, which
    // is then null as well.
    void* input = nullptr;
    std::string error;  // why there is no module
};

AudioInput::AudioInput() : state_(std::make_unique<State>()) {
    const auto& module = audio_module();
    if (!module) {
        state_->error = module.error();
        return;
    }
    state_->module = *module;
    state_->input = state_->module->create();
}

AudioInput::~AudioInput() {
    // The module allocated the input with its own `new`, so the module must delete it.
    if (state_->input) state_->module->destroy(state_->input);
}

Result<std::optional<unsigned>> AudioInput::default_input_device() {
    if (!state_->input) return fail(state_->error);
    return state_->module->default_input_device(state_->input);
}

Result<AudioInputConfig> AudioInput::default_config(unsigned device) {
    if (!state_->input) return fail(state_->error);
    return state_->module->default_config(state_->input, device);
}

// The module keeps the address of `sink`, which must therefore outlive the stream, until close()
// or destruction.
Status AudioInput::open(unsigned device, const AudioInputConfig& config, AudioSink& sink) {
    if (!state_->input) return fail(state_->error);
    return state_->module->open(state_->input, device, config, sink);
}

Status AudioInput::start() {
    if (!state_->input) return fail(state_->error);
    return state_->module->start(state_->input);
}

void AudioInput::close() {
    if (state_->input) state_->module->close(state_->input);
}

}  // namespace zarvik::platform
