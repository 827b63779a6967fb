#pragma once
// One POST over a fresh libcurl handle, with the timeout rules of the
// service client: one bound for sending and the reply head, then one for a
// body read whole, or a fresh one for each read of a streamed body.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/request_frame.h"
#include "support/cancel.h"

namespace zarvik::api {

struct PostRequest {
    std::string_view url;
    std::vector<std::string> headers;  // "Name: value"
    std::string_view body;             // not copied; must outlive the call
    uint64_t timeout_secs = kQuestionTimeoutFallback;
    // Polled while the transfer runs; a cancelled request ends within about
    // a second (libcurl's progress callback runs at least once a second).
    support::CancelToken cancel;
    // A body read whole that grows past this fails with TooLarge.
    size_t body_limit = kMaxReplyBody;
    // When not empty, the body is these pieces one after the other instead,
    // read out through a callback, never joined. Each must outlive the call.
    std::vector<std::string_view> body_pieces;
};

struct ReplyHead {
    long status = 0;
    // The raw Content-Type value, when the reply has one.
    std::optional<std::string> content_type;
};

// Takes streamed body bytes; false stops reading (the rest is not wanted).
using BodySink = std::function<bool(std::string_view bytes)>;
// Called once the reply head is in: a sink streams the body, an empty one
// collects it whole.
using HeadHandler = std::function<BodySink(const ReplyHead& head)>;

struct PostOutcome {
    bool ok = false;          // the reply was read (or its sink stopped it)
    TransportFailure failure = TransportFailure::Other;
    std::string failure_text;  // the HTTP client's own words
    bool head_received = false;
    bool streamed = false;
    ReplyHead head;
    std::string body;  // when read whole
};

PostOutcome perform_post(const PostRequest& request, const HeadHandler& on_head = {});

}  // namespace zarvik::api
