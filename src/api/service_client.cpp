/*
 * Makes the blocking service calls: each checks its input, builds a PostRequest, hands it to
 * perform_post and turns the outcome into a result or an error text. For a reply read whole, the
 * transport is judged first, then the status, then, where it is used, the content. A question can
 * also be answered as an event stream, whose pieces go out as Delta events while an
 * EventStreamReader assembles the answer. CurlServiceClient adds the timeout and the shutdown
 * token to the free functions, and run_question posts the event that ends a question.
 */
#include "api/service_client.h"

#include <algorithm>
#include <cstdio>

#include "api/event_stream.h"
#include "api/http_post.h"
#include "api/request_frame.h"
#include "api/service_endpoints.h"
#include "api/upload_form.h"
#include "support/text.h"

namespace zarvik::api {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// A header value must not carry control characters: a line break in a key
// would otherwise add headers of its own to the request.
bool header_safe(std::string_view value) {
    // Read as unsigned so that bytes from 0x80 up, such as UTF-8 in a key, pass; as negative
    // signed values they would count as below 0x20.
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

constexpr std::string_view kKeyNotSendable =
    "The API key contains characters that cannot be sent in a request header.";

bool visible_ascii(std::string_view s) {
    for (char c : s)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
    return true;
}

bool selects_stream(const ReplyHead& head) {
    // A substring search, so parameters such as "; charset=utf-8" after the type do not matter.
    return head.content_type && visible_ascii(*head.content_type) &&
           head.content_type->find("text/event-stream") != std::string::npos;
}

// Where the user sees a generic text, the developer gets the HTTP client's
// own words: one line with the URL (which never holds the key, and whose
// user name and password are left out).
void log_cause(std::string_view url, const PostOutcome& reply) {
    if (reply.failure == TransportFailure::Cancelled) return;
    std::string line = "Request to " + url_without_userinfo(url) + " failed: " + reply.failure_text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

Result<ApiResponse> cancelled() { return fail(std::string(kRequestCancelled)); }

}  // namespace

UploadRequest screenshot_question(std::string url, std::vector<uint8_t> png, std::string api_key,
                                  std::optional<std::string> model,
                                  std::optional<std::string> language_hint) {
    // The values follow the field order of UploadRequest; several neighbours are strings, so a
    // swap would still compile. The last {} leaves a default cancel token, which the caller can
    // replace before asking.
    return UploadRequest{std::move(url),    std::move(png),   "screenshot.png",
                         "image/png",       std::move(api_key), std::move(model),
                         std::move(language_hint), {}};
}

UploadRequest voice_question(std::string url, std::vector<uint8_t> wav, std::string api_key,
                             std::optional<std::string> model,
                             std::optional<std::string> language_hint) {
    return UploadRequest{std::move(url), std::move(wav),     "voice.wav",
                         "audio/wav",    std::move(api_key), std::move(model),
                         std::move(language_hint), {}};
}

KeyCheckResult check_key_outcome(std::string_view url, std::string_view api_key, uint64_t timeout_secs,
                                 support::CancelToken cancel) {
    std::string_view key = support::trim(api_key);
    if (key.empty()) return fail(std::string(kApiKeyRequired));

    std::string body;
    try {
        // dump throws when the key is not valid UTF-8. Control characters need no header_safe test
        // here, since JSON escapes them in the body.
        body = nlohmann::json{{"key", std::string(key)}}.dump();
    } catch (const nlohmann::json::exception&) {
        return fail("The API key is not valid UTF-8 text.");
    }

    PostRequest request{url, {"Content-Type: application/json"}, body, timeout_secs, std::move(cancel),
                        kMaxReplyBody, {}};
    PostOutcome reply = perform_post(request);
    if (!reply.ok) {
        log_cause(url, reply);
        // Only these two failures are marked as unreachable. The failure is built by hand below
        // because fail passes a text alone, which leaves the flag false.
        const bool unreachable =
            reply.failure == TransportFailure::Connect || reply.failure == TransportFailure::Timeout;
        return std::unexpected(KeyCheckFailure(transport_error_text(url, reply.failure, timeout_secs), unreachable));
    }
    std::string text = decode_reply_text(reply.body);
    if (!is_success(reply.head.status)) return fail(status_error_text(reply.head.status, text));
    auto parsed = read_key_check_response(text);
    if (!parsed) return fail(std::string(kInvalidResponse));
    return std::move(*parsed);
}

Result<AppKeyCheckResponse> check_key(std::string_view url, std::string_view api_key, uint64_t timeout_secs,
                                      support::CancelToken cancel) {
    auto outcome = check_key_outcome(url, api_key, timeout_secs, std::move(cancel));
    if (!outcome) return fail(std::move(outcome.error().message));
    return std::move(*outcome);
}

Result<ApiResponse> ask_with_upload(UploadRequest request, const support::Sender<JobEvent>& events,
                                    RequestId id, uint64_t timeout_secs) {
    // Tested before Uploading is posted, so a question already given up sends no event from here.
    if (request.cancel.cancelled()) return cancelled();
    events.send(job_event::Uploading{id});

    // The upload is sent from where it is, between the form's head and
    // tail: a 4K screenshot's PNG is held once.
    UploadFormFrame form = frame_upload_form(request.file_name, request.content_type, request.model,
                                             request.language_hint, make_boundary());
    // The body member stays empty and the three parts at the end are sent in its place. The middle
    // one points into request.upload, so that must stay alive and unchanged until perform_post
    // returns.
    PostRequest post{request.url,
                     {"Content-Type: " + form.content_type()},
                     {},
                     timeout_secs,
                     request.cancel,
                     kMaxReplyBody,
                     {form.head,
                      std::string_view(reinterpret_cast<const char*>(request.upload.data()), request.upload.size()),
                      form.tail}};
    // Unlike in the other calls, a blank key is no error here: the question goes out without an
    // Authorization header.
    std::string_view key = support::trim(request.api_key);
    if (!key.empty()) {
        if (!header_safe(key)) return fail(std::string(kKeyNotSendable));
        post.headers.push_back("Authorization: Bearer " + std::string(key));
    }

    EventStreamReader reader([&](std::string_view piece) {
        events.send(job_event::Delta{std::string(piece), id});
    });
    // Picks where the body goes once the reply's head is known. An empty sink leaves it to be
    // collected in reply.body; otherwise the bytes go to the reader as they arrive. The status is
    // not looked at, so a failing reply can be streamed too.
    HeadHandler on_head = [&](const ReplyHead& head) -> BodySink {
        if (!selects_stream(head)) return {};
        return [&](std::string_view bytes) { return reader.feed(bytes); };
    };
    PostOutcome reply = perform_post(post, on_head);
    // Comes before the stream branch, so a question cancelled midway reports the cancellation even
    // when some pieces were already posted.
    if (reply.failure == TransportFailure::Cancelled && !reply.ok) return cancelled();

    // The reader must be told how the input ended, by finish or fail_read, before its outcome is
    // taken.
    if (reply.streamed) {
        if (reply.ok)
            reader.finish();
        else
            reader.fail_read(reply.failure_text);
        // A failing status whose stream ends without "done" or "error" is
        // still a failure, not an answer.
        if (!is_success(reply.head.status) && !reader.ended_by_event() && reply.ok)
            return fail(status_error_text(reply.head.status, reader.answer()));
        auto answer = reader.take_outcome();
        if (!answer) return fail(std::move(answer.error()));
        return ApiResponse{std::move(*answer), ""};
    }

    if (!reply.ok) {
        log_cause(request.url, reply);
        return fail(transport_error_text(request.url, reply.failure, timeout_secs));
    }
    std::string text = decode_reply_text(reply.body);
    if (!is_success(reply.head.status)) return fail(status_error_text(reply.head.status, text));
    auto parsed = read_api_response(text);
    if (!parsed) return fail(std::string(kInvalidResponse));
    return std::move(*parsed);
}

Status sync_settings(std::string_view url, std::string_view api_key, const nlohmann::json& payload,
                     uint64_t timeout_secs, support::CancelToken cancel) {
    std::string_view key = support::trim(api_key);
    if (key.empty()) return fail(std::string(kApiKeyRequired));
    if (!payload.is_object()) return fail(std::string(kPayloadNotObject));
    if (!header_safe(key)) return fail(std::string(kKeyNotSendable));

    std::string body;
    try {
        body = payload.dump();
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string("Settings payload could not be written: ") + e.what());
    }

    PostRequest request{url,
                        {"Authorization: Bearer " + std::string(key), "Content-Type: application/json"},
                        body,
                        timeout_secs,
                        std::move(cancel),
                        kMaxReplyBody, {}};
    PostOutcome reply = perform_post(request);
    if (!reply.ok) {
        log_cause(url, reply);
        return fail(transport_error_text(url, reply.failure, timeout_secs));
    }
    // The reply body is decoded only for an error text; on success its content is ignored.
    if (!is_success(reply.head.status))
        return fail(status_error_text(reply.head.status, decode_reply_text(reply.body)));
    return {};
}

uint64_t CurlServiceClient::timeout(uint64_t fallback) const {
    // Tests whether a fixed timeout was given, not its value, so a fixed 0 is passed on as 0.
    return fixed_timeout_secs_ ? *fixed_timeout_secs_ : request_timeout_secs(fallback);
}

// A setting of 180 is cut to 30, while one of 10 stays 10. The shortened value is also the one
// named in the timeout text.
KeyCheckResult CurlServiceClient::check_key(const std::string& url, const std::string& api_key) const {
    // The program shows nothing until the check answers: it gets a short
    // deadline of its own, never the long one meant for answers.
    return api::check_key_outcome(url, api_key, std::min(timeout(kKeyCheckTimeoutFallback), kKeyCheckDeadlineSecs),
                                  shutdown_);
}

Result<ApiResponse> CurlServiceClient::ask_with_upload(UploadRequest request,
                                                       const support::Sender<JobEvent>& events,
                                                       RequestId id) const {
    // Either token now stops the transfer: the question's own or the program's shutdown.
    request.cancel = request.cancel.or_when(shutdown_);
    return api::ask_with_upload(std::move(request), events, id, timeout(kQuestionTimeoutFallback));
}

Status CurlServiceClient::sync_settings(const std::string& url, const std::string& api_key,
                                        const nlohmann::json& payload) const {
    // The api:: prefix is needed, since the plain name would find this member and not the free
    // function.
    return api::sync_settings(url, api_key, payload, timeout(kSettingsTimeoutFallback), shutdown_);
}

void run_question(const ServiceClient& client, UploadRequest request,
                  const support::Sender<JobEvent>& events, RequestId id) {
    // Uploading and the Deltas are sent within this call, so the final event is posted after them.
    auto outcome = client.ask_with_upload(std::move(request), events, id);
    events.send(question_outcome_event(std::move(outcome), id));
}

}  // namespace zarvik::api
