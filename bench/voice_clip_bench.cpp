// encode_voice_clip on a minute of 48 kHz stereo.
#include "voice_capture/voice_clip.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

void encode_minute_48k_stereo(benchmark::State& state) {
    // One minute is 48000 * 60 frames of two samples, 5,760,000 in all.
    std::vector<int16_t> samples(48000 * 60 * 2);
    // The two sines peak at 8000 + 3000 = 11000 together, well inside int16_t, so the cast cannot
    // overflow.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(8000 * std::sin(i * 0.013) + 3000 * std::sin(i * 0.0007));
    for (auto _ : state) {
        auto wav = zarvik::voice_capture::encode_voice_clip(samples, 2, 2, 48000, 48000);
        benchmark::DoNotOptimize(wav->data());
    }
}

}  // namespace

BENCHMARK(encode_minute_48k_stereo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
