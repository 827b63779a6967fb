#pragma once
// A question from the hotkey to the answer: what the GUI thread decides and
// what the job threads run.

#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"

namespace zarvik::app {

// The screenshot hotkey was pressed: starts a question when the key is
// valid, the account may ask with screenshots and nothing else runs.
void press_screenshot(AppState& state);

// The voice hotkey was pressed: starts listening (dismissing any answer).
void press_voice(AppState& state);
// The voice hotkey was released: stops the microphone and waits for the clip.
void release_voice(AppState& state);
// A recording never runs away: it ends as at the release once it reached
// the longest recording, and is dropped (nothing asked) once the program no
// longer acts on the voice release (the hotkey editor armed, hotkeys
// unregistered, the key or the "VOICE" feature gone).
void limit_recording(AppState& state);
// Looks at a pending clip once, without waiting; starts the voice question
// when it arrived.
void poll_voice_clip(AppState& state);

// Takes the microphone's level reports of this frame into the state's
// history, newest first.
void take_mic_levels(AppState& state);

// What one question job owns.
struct QuestionJob {
    std::shared_ptr<const api::ServiceClient> client;
    support::Sender<JobEvent> events;
    std::string url;
    std::string api_key;
    std::optional<std::string> model;
    std::optional<std::string> language;
    RequestId request_id = 0;
    support::CancelToken cancel;  // set once the request is stale
};

// Job bodies, run on their own threads.
void run_screenshot_job(QuestionJob job, ScreenCaptureFn capture, std::optional<ScreenPoint> centre);
void run_voice_job(QuestionJob job, std::vector<uint8_t> wav);

}  // namespace zarvik::app
