#include "api/event_stream.h"

#include <cstring>

#include "api/reply_records.h"
#include "api/request_frame.h"

namespace zarvik::api {
namespace {

// Byte length of a white-space character ending at `end`, or 0.
size_t space_before(std::string_view s, size_t end) {
    auto u = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    if (end == 0) return 0;
    unsigned char c = u(end - 1);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (end >= 2 && u(end - 2) == 0xC2 && (c == 0x85 || c == 0xA0)) return 2;
    if (end >= 3) {
        unsigned char a = u(end - 3), b = u(end - 2);
        if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;                 // U+1680
        if (a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF))
            return 3;                                                      // U+2000..200A, 2028, 2029, 202F
        if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;                 // U+205F
        if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;                 // U+3000
    }
    return 0;
}

size_t space_at(std::string_view s, size_t at) {
    auto u = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    if (at >= s.size()) return 0;
    unsigned char c = u(at);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && at + 1 < s.size() && (u(at + 1) == 0x85 || u(at + 1) == 0xA0)) return 2;
    if (at + 2 < s.size() && (c == 0xE1 || c == 0xE2 || c == 0xE3)) {
        size_t n = space_before(s, at + 3);
        if (n == 3) return 3;
    }
    return 0;
}

}  // namespace

std::string_view trim_end_unicode(std::string_view s) {
    size_t end = s.size();
    while (size_t n = space_before(s, end)) end -= n;
    return s.substr(0, end);
}

std::string_view trim_unicode(std::string_view s) {
    size_t begin = 0;
    while (size_t n = space_at(s, begin)) begin += n;
    return trim_end_unicode(s.substr(begin));
}

bool EventStreamReader::feed(std::string_view bytes) {
    size_t pos = 0;
    while (state_ == State::Reading && pos < bytes.size()) {
        const void* hit = std::memchr(bytes.data() + pos, '\n', bytes.size() - pos);
        if (!hit) {
            pending_.append(bytes.substr(pos));
            break;
        }
        size_t end = size_t(static_cast<const char*>(hit) - bytes.data()) + 1;
        std::string_view piece = bytes.substr(pos, end - pos);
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
        std::string last = std::move(pending_);
        pending_.clear();
        handle_line(last);
    }
    if (state_ == State::Reading) state_ = State::Answered;
}

void EventStreamReader::fail_read(std::string_view reason) {
    if (state_ != State::Reading) return;
    state_ = State::Failed;
    error_ = std::string(kStreamReadPrefix) + std::string(reason);
}

Result<std::string> EventStreamReader::take_outcome() {
    if (state_ == State::Failed) return fail(std::move(error_));
    return std::move(answer_);
}

void EventStreamReader::handle_line(std::string_view line) {
    if (!is_valid_utf8(line)) return fail_read(kStreamNotUtf8);

    std::string_view text = trim_end_unicode(line);
    if (text.substr(0, 5) != "data:") return;
    std::string_view rest = trim_unicode(text.substr(5));
    if (rest.empty() || rest == "[DONE]") return;

    auto envelope = read_stream_envelope(rest);
    if (!envelope) return;  // malformed events are skipped without a trace

    if (envelope->type == "delta") {
        if (envelope->data && !envelope->data->empty()) {
            answer_.append(*envelope->data);
            if (on_delta_) on_delta_(*envelope->data);
        }
    } else if (envelope->type == "done") {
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
