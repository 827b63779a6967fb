// Runs under scripts/desktop-session.sh: PulseAudio with a null sink whose
// monitor is the default source.
#include "platform/platform_texts.h"
#include "voice_capture/voice_clip.h"
#include "voice_capture/voice_recorder.h"
#include "support/worker_group.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

using namespace zarvik;
using namespace zarvik::voice_capture;
using namespace std::chrono_literals;

// Sanitizer builds: RtAudio and libpulse keep a few allocations of a
// failed connection; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpulse.so\nleak:librtaudio.so\n";
}

namespace {

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

// What a voice hotkey press starts: both channels, and the microphone
// worker on a thread of its own.
// `levels`, when given, receives the recording's level reports.
VoiceRecording start_voice_recording(VoiceRecorderFn recorder = record_voice_clip,
                                     support::Receiver<MicLevel>* levels = nullptr) {
    auto [stop_tx, stop_rx] = support::make_channel<StopSignal>();
    auto [clip_tx, clip_rx] = support::make_channel<VoiceClipResult>();
    auto [level_tx, level_rx] = support::make_channel<MicLevel>();
    if (levels) *levels = std::move(level_rx);
    std::thread(std::move(recorder), std::move(stop_rx), std::move(clip_tx), std::move(level_tx)).detach();
    return {std::move(stop_tx), std::move(clip_rx)};
}

// The loudest level reported within `span`.
float loudest_level(support::Receiver<MicLevel>& levels, std::chrono::milliseconds span, int& reports) {
    float loudest = 0.0f;
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
        auto got = levels.recv_for(20ms);
        if (got.status == support::RecvStatus::Value) {
            loudest = std::max(loudest, got.value->peak);
            ++reports;
        }
    }
    return loudest;
}

VoiceClipResult wait_for_clip(VoiceRecording& rec) {
    auto got = rec.clip.recv_for(20s);
    if (got.status == support::RecvStatus::Value) return std::move(*got.value);
    return fail(got.status == support::RecvStatus::Empty ? "timed out" : "disconnected without a result");
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(VoiceRecord, SpokenClipBecomesANonSilent16kMonoWav) {
    const char* session = std::getenv("ZARVIK_SESSION_DIR");
    ASSERT_NE(session, nullptr) << "run under scripts/desktop-session.sh";
    const std::string speech = std::string(session) + "/speech.wav";
    ASSERT_EQ(std::system(("espeak-ng -w " + speech + " 'What is on my screen right now'").c_str()), 0);

    auto rec = start_voice_recording();
    std::this_thread::sleep_for(300ms);  // let the stream open before the words start
    ASSERT_EQ(std::system(("paplay --latency-msec=30 --device=zarvik_null " + speech).c_str()), 0);
    rec.stop.reset();  // the hotkey release
    auto clip = wait_for_clip(rec);
    ASSERT_TRUE(clip.has_value()) << clip.error();

    const auto& wav = *clip;
    ASSERT_GT(wav.size(), kWavHeaderBytes + 16000);  // well over half a second
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(wav[22], 1);                 // one channel
    EXPECT_EQ(u32_at(wav, 24), 16000u);    // sample rate
    EXPECT_EQ(u32_at(wav, 40), wav.size() - kWavHeaderBytes);
    size_t loud = 0;
    for (size_t i = kWavHeaderBytes; i + 1 < wav.size(); i += 2) {
        int16_t s;
        std::memcpy(&s, &wav[i], 2);
        if (std::abs(int{s}) > 1000) ++loud;
    }
    EXPECT_GT(loud, 1000u) << "the clip is silent";
}

TEST(VoiceRecord, ATapStillRecordsTheGracePeriod) {
    auto rec = start_voice_recording();
    rec.stop.reset();  // released before the device is even open
    auto clip = wait_for_clip(rec);
    ASSERT_TRUE(clip.has_value()) << clip.error();
    EXPECT_EQ(u32_at(*clip, 24), 16000u);
    EXPECT_GE(clip->size(), kWavHeaderBytes + 2 * 128);
}

TEST(VoiceRecord, NoSoundSystemGivesATextAndNeverHangs) {
    ScopedEnv pulse("PULSE_SERVER", "unix:/nonexistent/zarvik/pulse");
    ScopedEnv alsa("ALSA_CONFIG_PATH", "/nonexistent/zarvik/alsa.conf");
    auto rec = start_voice_recording();
    rec.stop.reset();
    auto clip = wait_for_clip(rec);
    ASSERT_FALSE(clip.has_value());
    const std::string no_device(platform::platform_text(platform::PlatformText::NoMicrophoneDevice));
    const std::string advice(platform::platform_text(platform::PlatformText::MicrophoneAdvice));
    const bool known = clip.error() == no_device ||
                       (clip.error().starts_with("Could not open the microphone input stream: ") &&
                        clip.error().ends_with(". " + advice));
    EXPECT_TRUE(known) << clip.error();
}

// The level the indicator draws follows the microphone: nothing while the
// source is silent, a clear peak while a tone plays.
TEST(VoiceRecord, LevelIsFlatOnSilenceAndRisesWithATone) {
    const char* session = std::getenv("ZARVIK_SESSION_DIR");
    ASSERT_NE(session, nullptr) << "run under scripts/desktop-session.sh";
    const std::string tone = std::string(session) + "/tone.wav";
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 " + tone + " synth 1.0 sine 440 vol 0.5").c_str()), 0);

    support::Receiver<MicLevel> levels;
    auto rec = start_voice_recording(record_voice_clip, &levels);
    int silent_reports = 0;
    const float silent = loudest_level(levels, 1000ms, silent_reports);
    EXPECT_GE(silent_reports, 10);  // one every 50 ms
    EXPECT_LT(silent, 0.01f);
    std::thread play([&] { std::system(("paplay --latency-msec=30 --device=zarvik_null " + tone).c_str()); });
    int tone_reports = 0;
    const float loud = loudest_level(levels, 1500ms, tone_reports);
    play.join();
    EXPECT_GT(loud, 0.2f);
    { auto release = std::move(rec.stop); }
    auto clip = wait_for_clip(rec);
    EXPECT_TRUE(clip.has_value()) << clip.error();
    // The recording is over: no more reports, the channel is closed.
    int after = 0;
    (void)loudest_level(levels, 200ms, after);
    EXPECT_EQ(levels.try_recv().status, support::RecvStatus::Disconnected);
}

TEST(VoiceRecord, AHeldKeyWhoseReleaseNeverComesEndsAtTheLimit) {
    const char* session = std::getenv("ZARVIK_SESSION_DIR");
    ASSERT_NE(session, nullptr) << "run under scripts/desktop-session.sh";
    const std::string speech = std::string(session) + "/limit.wav";
    ASSERT_EQ(std::system(("espeak-ng -w " + speech + " 'This question goes on and on and on'").c_str()), 0);

    const auto limit = 1500ms;
    auto rec = start_voice_recording([limit](support::Receiver<StopSignal> stop, support::Sender<VoiceClipResult> clip,
                                             support::Sender<MicLevel> levels) {
        record_voice_clip_up_to(std::move(stop), std::move(clip), std::move(levels), limit);
    });
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(std::system(("paplay --latency-msec=30 --device=zarvik_null " + speech).c_str()), 0);
    // The stop sender is still held: only the limit can end this recording.
    ASSERT_TRUE(rec.stop.connected());
    auto clip = wait_for_clip(rec);
    ASSERT_TRUE(clip.has_value()) << clip.error();
    const size_t data = clip->size() - kWavHeaderBytes;
    EXPECT_GT(data, size_t{16000 * 2} / 2);       // more than half a second
    EXPECT_LE(data, size_t{16000 * 2} * 5 / 2);   // the limit plus its one spare second at most
}

// Quitting at any moment of a recording, as the program does: the state
// goes first (with it the held key's stop sender and the clip's receiver),
// then the workers are joined within a second, a hundred times.
TEST(VoiceRecord, QuitAtRandomMomentsOfARecording) {
    std::mt19937 rng(2026);
    std::uniform_int_distribution<int> delay_us(0, 150000);
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        support::WorkerGroup workers;
        auto [stop_tx, stop_rx] = support::make_channel<StopSignal>();
        auto [clip_tx, clip_rx] = support::make_channel<VoiceClipResult>();
        auto [level_tx, level_rx] = support::make_channel<MicLevel>();
        auto ends = std::make_shared<std::pair<support::Receiver<StopSignal>, support::Sender<VoiceClipResult>>>(
            std::move(stop_rx), std::move(clip_tx));
        workers.spawn([ends, levels = std::move(level_tx)] {
            record_voice_clip(std::move(ends->first), std::move(ends->second), levels);
        });
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        {
            auto gone_stop = std::move(stop_tx);
            auto gone_clip = std::move(clip_rx);
        }
        // The program waits a second; sanitizer builds run several times
        // slower, so this bound only catches a recorder that never ends.
        ASSERT_EQ(workers.stop(std::chrono::seconds(10)), 0u);
    }
}
