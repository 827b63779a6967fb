/*
 * Cuts the incoming bytes into lines, decodes each "data:" line as an envelope and builds up the
 * answer. Partial lines wait in pending_ between calls of feed, and finish handles what is left
 * there. Once state_ leaves Reading, further bytes and failures are ignored, so the first ending
 * decides what take_outcome gives back.
 */
#include "api/event_stream.h"

#include <cstring>

#include "api/reply_records.h"
#include "api/request_frame.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zarvik::api {
bool EventStreamReader::feed(std::string_view bytes) {
    size_t pos = 0;
    while (state_ == State::Reading && pos < bytes.size()) {
        const void* hit = std::memchr(bytes.data() + pos, '\n', bytes.size() - pos);
        size_t end = hit ? size_t(static_cast<const char*>(hit) - bytes.data()) + 1 : bytes.size();
        // Memory stays bounded whatever the service sends: a line that will
        // not end is given up once it passes the limit.
        if (pending_.size() + (end - pos) > kMaxEventLine + 1) {
            fail_read(kEventLineTooLong);
            break;
        }
        if (!hit) {
            pending_.append(bytes.substr(pos));
            break;
        }
        std::string_view piece = bytes.substr(pos, end - pos);
        // A line that lies whole within one chunk is handled in place; only a line split over
        // chunks is joined in pending_.
        if (pending_.empty()) {
            handle_line(piece);
        } else {
            pending_.append(piece);
            handle_line(pending_);
            pending_.clear();
        }
        pos = end;
    }
    return state_ == State::Reading;
}

void EventStreamReader::finish() {
    if (state_ != State::Reading) return;
    if (!pending_.empty()) {
        // Moved out first, because handle_line may reach fail_read, which empties pending_.
        std::string last = std::move(pending_);
        pending_.clear();
        handle_line(last);
    }
    if (state_ != State::Reading) return;
    // Neither "done" nor a word of text: there is no answer to show.
    if (answer_.empty()) {
        state_ = State::Failed;
        error_ = std::string(kStreamEndedEmpty);
        return;
    }
    state_ = State::Answered;
}

void EventStreamReader::fail_read(std::string_view reason) {
    if (state_ != State::Reading) return;
    state_ = State::Failed;
    // The swap gives the memory back, where clear() would keep the capacity of a long line.
    std::string().swap(pending_);
    error_ = std::string(kStreamReadPrefix) + std::string(reason);
}

Result<std::string> EventStreamReader::take_outcome() {
    // The text is moved out, so a second call would not return it again.
    if (state_ == State::Failed) return fail(std::move(error_));
    return std::move(answer_);
}

void EventStreamReader::handle_line(std::string_view line) {
    if (!support::is_valid_utf8(line)) return fail_read(kStreamNotUtf8);

    std::string_view text = support::trim_end(line);
    if (text.substr(0, 5) != "data:") return;
    std::string_view rest = support::trim(text.substr(5));
    if (rest.empty() || rest == "[DONE]") return;

    auto envelope = read_stream_envelope(rest);
    if (!envelope) return;  // malformed events are skipped without a trace

    if (envelope->type == "delta") {
        if (envelope->data && !envelope->data->empty()) {
            // The subtraction cannot wrap: each delta passes this check before it is appended, and
            // the longer text a "done" may bring ends the reading.
            if (envelope->data->size() > kMaxStreamedAnswer - answer_.size())
                return fail_read(kAnswerTooLong);
            answer_.append(*envelope->data);
            if (on_delta_) on_delta_(*envelope->data);
        }
    } else if (envelope->type == "done") {
        // Text in the "done" event replaces what the deltas spelled; without any, the joined
        // deltas stand as the answer.
        if (envelope->data && !envelope->data->empty()) answer_ = std::move(*envelope->data);
        state_ = State::Answered;
        ended_by_event_ = true;
    } else if (envelope->type == "error") {
        error_ = envelope->error ? service_error_text(envelope->error->code, envelope->error->message)
                                 : std::string(kServerReturnedError);
        state_ = State::Failed;
        ended_by_event_ = true;
    }
}

}  // namespace zarvik::api
