// A streamed reply cut into reads at random places: the outcome and the
// deltas must not depend on where the cuts fall, and memory stays within
// the limits. The first bytes choose the cuts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/event_stream.h"
#include "api/request_frame.h"
#include "fuzz/fuzz_check.h"

namespace {

struct Read {
    std::vector<std::string> deltas;
    bool ok = false;
    std::string outcome;
};

template <typename NextCut>
Read read_stream(std::string_view body, NextCut next_cut) {
    Read r;
    zarvik::api::EventStreamReader reader([&](std::string_view piece) { r.deltas.emplace_back(piece); });
    size_t at = 0;
    while (at < body.size() && !reader.ended()) {
        size_t n = std::min(body.size() - at, next_cut());
        reader.feed(body.substr(at, n));
        at += n;
    }
    reader.finish();
    FUZZ_CHECK(reader.answer().size() <= zarvik::api::kMaxStreamedAnswer);
    auto outcome = reader.take_outcome();
    r.ok = outcome.has_value();
    r.outcome = outcome ? *outcome : outcome.error();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint32_t seed = uint32_t(data[0]) << 8 | data[1];
    std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
    Read whole = read_stream(body, [&] { return body.size(); });
    uint32_t state = seed | 1;
    Read cut = read_stream(body, [&] {
        state = state * 1103515245u + 12345u;
        return size_t(1 + (state >> 16) % 64);
    });
    FUZZ_CHECK(whole.ok == cut.ok);
    FUZZ_CHECK(whole.outcome == cut.outcome);
    FUZZ_CHECK(whole.deltas == cut.deltas);
    return 0;
}
