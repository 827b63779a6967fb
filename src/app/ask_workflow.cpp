/*
 * Turns hotkey presses into questions by moving work between the GUI state and spawned worker
 * threads. A screenshot press begins a request and spawns one job that captures, then asks. A
 * voice question takes three steps: a press opens the channels and starts the recorder, a release
 * or the length limit stops it and leaves a pending clip, and polling that clip spawns the job
 * that asks. Workers get their own job data and report through channels, while the state's busy
 * flag, recording and pending clip decide whether a new press is accepted.
 */
#include "app/ask_workflow.h"

#include <algorithm>

#include "support/heap.h"
#include "support/text.h"
#include "support/trace.h"

namespace zarvik::app {

namespace {

// Gathers the job's inputs from the state before the thread starts, so the job bodies never read
// AppState. Model and language depend on both the configuration and the account's features.
QuestionJob question_job(const AppState& s, std::string url, RequestId id) {
    QuestionJob job;
    job.client = s.services.client;
    job.events = s.job_tx;
    job.url = std::move(url);
    job.api_key = std::string(support::trim(s.config.api_key));
    job.model = config::request_model(s.config, s.account.features);
    job.language = config::request_language(s.config, s.account.features);
    job.request_id = id;
    job.cancel = s.request_cancel.token();
    return job;
}

}  // namespace

void run_screenshot_job(QuestionJob job, ScreenCaptureFn capture, std::optional<ScreenPoint> centre) {
    ZARVIK_TRACE("screenshot job starts");
    auto png = capture(centre, job.cancel);
    ZARVIK_TRACE("screenshot captured: %zu bytes of PNG", png ? png->size() : size_t{0});
    // Checked before the capture's own error, because a cancelled capture also comes back as a
    // failure and its text would otherwise be sent as a Failed event.
    if (job.cancel.cancelled()) return;  // dismissed or quitting: nothing to show or send
    if (!png) {
        job.events.send(api::job_event::Failed{std::move(png.error()), job.request_id});
        return;
    }
    // Only the strings and the picture are moved out of the job; its client, events, token and id
    // are still needed below.
    auto request = api::screenshot_question(std::move(job.url), std::move(*png), std::move(job.api_key),
                                            std::move(job.model), std::move(job.language));
    request.cancel = job.cancel;
    api::run_question(*job.client, std::move(request), job.events, job.request_id);
    ZARVIK_TRACE("screenshot question answered");
    support::release_free_heap();
}

void run_voice_job(QuestionJob job, std::vector<uint8_t> wav) {
    auto request = api::voice_question(std::move(job.url), std::move(wav), std::move(job.api_key),
                                       std::move(job.model), std::move(job.language));
    request.cancel = job.cancel;
    api::run_question(*job.client, std::move(request), job.events, job.request_id);
}

void press_screenshot(AppState& s) {
    // A refused press returns before anything changes, so the current status and answer stay as
    // they are.
    if (!s.key_state.valid() || !s.has_feature(config::kFeatureScreenshot) || s.busy) return;
    // The centre was remembered by the last drawn frame; the job captures
    // the display under it.
    s.busy = true;
    RequestId id = s.begin_request(kStatusCapturing);
    s.spawn([job = question_job(s, s.endpoints.image_url, id), capture = s.services.capture_screen,
             centre = s.main_window_centre]() mutable {
        run_screenshot_job(std::move(job), std::move(capture), centre);
    });
    ZARVIK_TRACE("screenshot job started by the frame");
}

void press_voice(AppState& s) {
    if (!s.key_state.valid() || !s.has_feature(config::kFeatureVoice)) return;
    // Covers each stage of an earlier question: a job at work, a microphone still listening, or a
    // clip not yet collected.
    if (s.busy || s.recording || s.pending_clip) return;
    s.dismiss_response();
    auto [stop_tx, stop_rx] = support::make_channel<voice_capture::StopSignal>();
    auto [clip_tx, clip_rx] = support::make_channel<voice_capture::VoiceClipResult>();
    // The microphone worker blocks until the stop sender goes. A worker
    // body must be copyable; the receiver is not, so it travels in a box.
    auto [level_tx, level_rx] = support::make_channel<voice_capture::MicLevel>();
    auto stop = std::make_shared<support::Receiver<voice_capture::StopSignal>>(std::move(stop_rx));
    s.spawn([recorder = s.services.record_voice, stop = std::move(stop), clip = std::move(clip_tx),
             levels = std::move(level_tx)]() mutable {
        recorder(std::move(*stop), std::move(clip), std::move(levels));
    });
    s.mic_levels = std::move(level_rx);
    s.mic_level_history.fill(0.0f);
    // The stop sender lives inside the recording, so resetting that field is enough to end the
    // microphone worker's wait.
    s.recording = voice_capture::VoiceRecording{std::move(stop_tx), std::move(clip_rx)};
    s.recording_start = s.now;
    s.listening = true;
    s.indicator_position_sent.reset();
    s.status.reset();
}

void release_voice(AppState& s) {
    if (!s.recording) return;
    // Moved out before the reset so the clip receiver survives; resetting alone would drop the
    // clip together with the stop sender.
    voice_capture::VoiceRecording recording = std::move(*s.recording);
    s.recording.reset();
    s.listening = false;
    s.recording_start.reset();
    s.mic_levels.reset();
    s.indicator_position_sent.reset();
    s.busy = true;
    s.begin_request(kStatusPreparingAudio);
    recording.stop.reset();  // the worker's stop signal
    s.pending_clip = std::move(recording.clip);
}

void limit_recording(AppState& s) {
    if (!s.recording) return;
    const bool release_heard = s.hotkeys.registered && s.editing_slot == kNoHotkeyAction &&
                               s.key_state.valid() && s.has_feature(config::kFeatureVoice);
    if (!release_heard) {
        // Dropping both ends stops the microphone; its clip goes nowhere.
        s.recording.reset();
        s.listening = false;
        s.recording_start.reset();
        s.mic_levels.reset();
        s.indicator_position_sent.reset();
        return;
    }
    // Once this has run, the recording is empty, so the user's real key release finds nothing and
    // returns at once.
    if (s.recording_start && s.now - *s.recording_start >= voice_capture::kMaxRecordingLength) release_voice(s);
}

void take_mic_levels(AppState& s) {
    if (!s.mic_levels) return;
    for (;;) {
        auto got = s.mic_levels->try_recv();
        if (got.status == support::RecvStatus::Disconnected) {
            s.mic_levels.reset();
            return;
        }
        if (got.status != support::RecvStatus::Value) return;
        // Newest first: the bars next to the badge show the latest level.
        std::copy_backward(s.mic_level_history.begin(), s.mic_level_history.end() - 1, s.mic_level_history.end());
        // The shift runs from the back because source and target overlap. With levels 0.2, 0.5,
        // 0.1 and a new peak of 1.3, the history becomes 1.0, 0.2, 0.5.
        s.mic_level_history.front() = std::clamp(got.value->peak, 0.0f, 1.0f);
    }
}

void poll_voice_clip(AppState& s) {
    if (!s.pending_clip) return;
    auto got = s.pending_clip->try_recv();
    if (got.status == support::RecvStatus::Empty) return;
    s.pending_clip.reset();
    // The worker ended without delivering a clip. Clearing busy here and in the failures below
    // lets the next press through.
    if (got.status == support::RecvStatus::Disconnected) {
        s.busy = false;
        s.answer.reset();
        s.error = std::string(kVoiceDisconnected);
        s.set_status(kStatusError);
        return;
    }
    voice_capture::VoiceClipResult& clip = *got.value;
    if (!clip) {
        s.busy = false;
        s.answer.reset();
        s.error = std::move(clip.error());
        s.set_status(kStatusError);
        return;
    }
    // The request went away while the clip was awaited, so the audio is dropped without an error.
    if (!s.current_request) {
        s.busy = false;
        return;
    }
    // Busy stays set, since the question is now running under the id begun at the release.
    s.spawn([job = question_job(s, s.endpoints.voice_url, *s.current_request),
             wav = std::move(*clip)]() mutable { run_voice_job(std::move(job), std::move(wav)); });
}

}  // namespace zarvik::app
