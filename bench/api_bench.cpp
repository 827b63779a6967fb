// Service client hot paths: reading a long streamed answer, and building
// the upload form of a large screenshot.
//
//   build/api_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/event_stream.h"
#include "api/upload_form.h"

namespace {

using namespace zarvik::api;

// About 10 MB of small deltas, as a model streams them.
const std::string& recorded_stream() {
    // The lambda runs on the first call only, and later calls return the same string. The
    // benchmark calls this before its loop, so building the text is not timed.
    static const std::string stream = [] {
        // The doubled backslashes leave JSON escapes in the stream, giving the reader something to
        // decode. A real newline here would break the data line in two.
        const char* words[] = {"The ", "answer ", "is ", "`x` ", "because ", "it\\n", "works, ", "see ",
                               "**this** ", "and ", "\\u00e9t\\u00e9 ", "that. "};
        std::string s;
        // A fixed seed gives the same words on each run, so results can be compared.
        std::mt19937 rng(7);
        // The shift binds tighter than the comparison, so the limit is 10,485,760 bytes, passed by
        // at most one event.
        while (s.size() < 10u << 20) {
            s += "data: {\"type\":\"delta\",\"data\":\"";
            s += words[rng() % std::size(words)];
            s += "\"}\n\n";
        }
        s += "data: {\"type\":\"done\"}\n\n";
        return s;
    }();
    return stream;
}

void BM_EventStreamReader(benchmark::State& state) {
    const std::string& stream = recorded_stream();
    size_t lines = 0, deltas = 0;
    for (auto _ : state) {
        // Each pass needs a new reader, because the feed loop stops once ended() is true.
        EventStreamReader reader([&](std::string_view piece) {
            ++deltas;
            benchmark::DoNotOptimize(piece.data());
        });
        // Pieces of 8192 bytes cut events at arbitrary places, so joining broken lines is part of
        // the cost. substr shortens the last piece.
        for (size_t at = 0; at < stream.size() && !reader.ended(); at += 8192)
            reader.feed(std::string_view(stream).substr(at, 8192));
        reader.finish();
        benchmark::DoNotOptimize(reader.take_outcome());
    }
    // Blank separator lines count too: each event adds two.
    for (char c : stream) lines += c == '\n';
    state.SetBytesProcessed(int64_t(state.iterations() * stream.size()));
    state.counters["lines/s"] =
        benchmark::Counter(double(lines) * double(state.iterations()), benchmark::Counter::kIsRate);
    // The count runs over all passes, so the division gives the deltas of one.
    state.counters["deltas"] = double(deltas / state.iterations());
}
BENCHMARK(BM_EventStreamReader)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> screenshot_bytes() {
    std::vector<uint8_t> png(20u << 20);
    std::mt19937_64 rng(1);
    // 20 MiB divides by 8, so no tail is left at zero.
    for (size_t i = 0; i + 8 <= png.size(); i += 8) {
        uint64_t v = rng();
        std::memcpy(&png[i], &v, 8);
    }
    return png;
}

// The yardstick: one plain copy of the same bytes.
void BM_CopyOf20MB(benchmark::State& state) {
    const auto png = screenshot_bytes();
    for (auto _ : state) {
        std::string copy(reinterpret_cast<const char*>(png.data()), png.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * png.size()));
}
BENCHMARK(BM_CopyOf20MB)->Unit(benchmark::kMillisecond);

void BM_UploadFormOf20MB(benchmark::State& state) {
    const auto png = screenshot_bytes();
    const std::optional<std::string> model = "gpt-5.4", hint = "cpp";
    for (auto _ : state) {
        // The boundary is made anew in each pass and is timed with the form.
        UploadForm form = build_upload_form(png, "screenshot.png", "image/png", model, hint, make_boundary());
        benchmark::DoNotOptimize(form.body.data());
    }
    // Only the picture's bytes count, as in the plain copy, so the two rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations() * png.size()));
}
BENCHMARK(BM_UploadFormOf20MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
