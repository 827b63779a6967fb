#pragma once
// Reads a streamed answer: server-sent-event lines whose "data:" carries a
// JSON envelope of type "delta", "done" or "error". Bytes are fed as they
// arrive; each delta is handed on as soon as its line is complete.

#include <functional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace zarvik::api {

class EventStreamReader {
public:
    using DeltaSink = std::function<void(std::string_view piece)>;

    explicit EventStreamReader(DeltaSink on_delta) : on_delta_(std::move(on_delta)) {}

    // Takes the next bytes of the body. False once the stream has ended (a
    // "done" or "error" event, or a line that is not UTF-8): the rest of the
    // body is not wanted then.
    bool feed(std::string_view bytes);

    // The body ended: a last line without a line feed still counts.
    void finish();

    // Reading the body failed; `reason` is the failure's own text.
    void fail_read(std::string_view reason);

    bool ended() const { return state_ != State::Reading; }
    // True when a "done" or "error" event ended the stream.
    bool ended_by_event() const { return ended_by_event_; }
    // What the deltas spelled so far.
    const std::string& answer() const { return answer_; }

    // The assembled answer, or the error text. Only once ended().
    Result<std::string> take_outcome();

private:
    enum class State { Reading, Answered, Failed };

    void handle_line(std::string_view line);

    DeltaSink on_delta_;
    State state_ = State::Reading;
    bool ended_by_event_ = false;
    std::string pending_;  // a line whose end has not arrived yet
    std::string answer_;
    std::string error_;
};


}  // namespace zarvik::api
