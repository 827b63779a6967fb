#pragma once
// The microphone worker of a push-to-talk recording.

#include "support/channel.h"
#include "support/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace zarvik::voice_capture {

// Nothing is ever sent on the stop channel: dropping its last sender
// (the hotkey release) is the stop signal.
struct StopSignal {};

// The one message of a recording: the WAV clip, or the text for the user.
using VoiceClipResult = Result<std::vector<uint8_t>>;

// The longest recording: a held key that is never released (or whose
// release is lost) stops here, and the sample buffer never holds more.
inline constexpr std::chrono::seconds kMaxRecordingLength{120};

// How loud the microphone was over the last stretch of a recording: the
// peak sample, 0 (silence) to 1 (full scale).
struct MicLevel {
    float peak = 0.0f;
};

// How often a recording reports its level.
inline constexpr std::chrono::milliseconds kMicLevelInterval{50};

// Body of the microphone worker thread: records the default input device
// until the stop channel closes (or a value arrives) or `max_length` has
// passed, keeps recording 80 ms longer, then sends exactly one
// VoiceClipResult on `clip`. Samples beyond `max_length` plus a second are
// dropped. While it records, the level goes to `levels` every
// kMicLevelInterval.
void record_voice_clip_up_to(support::Receiver<StopSignal> stop, support::Sender<VoiceClipResult> clip,
                             support::Sender<MicLevel> levels, std::chrono::milliseconds max_length);

// The same with the longest recording of kMaxRecordingLength.
void record_voice_clip(support::Receiver<StopSignal> stop, support::Sender<VoiceClipResult> clip,
                       support::Sender<MicLevel> levels);

// What the GUI thread keeps while the hotkey is held: drop `stop` on
// release, then poll `clip` without waiting.
struct VoiceRecording {
    support::Sender<StopSignal> stop;
    support::Receiver<VoiceClipResult> clip;
};

using VoiceRecorderFn = std::function<void(support::Receiver<StopSignal>, support::Sender<VoiceClipResult>,
                                           support::Sender<MicLevel>)>;

}  // namespace zarvik::voice_capture
