#pragma once
// What every service call shares: client settings, the timeout setting,
// the reply text, and the error texts the user sees.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvik::api {

inline constexpr std::string_view kUserAgent = "Zarvik app";
inline constexpr long kConnectTimeoutSecs = 10;
// Fallbacks of the request timeout when the build setting is unusable.
inline constexpr uint64_t kKeyCheckTimeoutFallback = 30;
inline constexpr uint64_t kSettingsTimeoutFallback = 30;
inline constexpr uint64_t kQuestionTimeoutFallback = 180;
// The key check never waits longer than this, whatever the request timeout.
inline constexpr uint64_t kKeyCheckDeadlineSecs = 30;

inline constexpr std::string_view kApiKeyRequired = "API key is required.";
inline constexpr std::string_view kPayloadNotObject = "Settings payload must be a JSON object.";
inline constexpr std::string_view kInvalidResponse =
    "Server returned an invalid response. Please try again or check server logs.";
inline constexpr std::string_view kServerReturnedError = "Server returned an error.";
inline constexpr std::string_view kStreamReadPrefix = "Failed to read stream: ";
inline constexpr std::string_view kStreamEndedEmpty =
    "The server ended the answer without sending any text. Please try again.";
inline constexpr std::string_view kStreamNotUtf8 = "stream did not contain valid UTF-8";

// Size limits on what the service sends; no honest reply comes near them.
// A reply read whole (key check, error body, whole answer, settings reply):
inline constexpr size_t kMaxReplyBody = size_t(4) << 20;
// One line of a streamed reply:
inline constexpr size_t kMaxEventLine = size_t(1) << 20;
// The answer a stream assembles:
inline constexpr size_t kMaxStreamedAnswer = size_t(4) << 20;

inline constexpr std::string_view kReplyTooLarge =
    "Server response is larger than 4 MiB and was not read. Please try again.";
inline constexpr std::string_view kEventLineTooLong = "an event line is longer than 1 MiB";
inline constexpr std::string_view kAnswerTooLong = "the answer is longer than 4 MiB";
inline constexpr std::string_view kRequestCancelled = "Request cancelled.";

// Reads a timeout setting text: surrounding white space trimmed, one
// optional "+", then decimal digits only; anything else, an overflow of 64
// bits or 0 gives the fallback.
uint64_t parse_timeout_setting(std::optional<std::string_view> setting, uint64_t fallback);

// The timeout setting compiled into this build, read as above.
uint64_t request_timeout_secs(uint64_t fallback);

// How a call failed before it had a reply to judge.
enum class TransportFailure {
    Connect,   // no connection: lookup, refused, unreachable, TLS handshake, connect timeout
    Timeout,   // the request timeout ran out
    BodyRead,  // the reply body could not be read
    TooLarge,  // the reply body passed kMaxReplyBody
    Cancelled, // the caller gave the request up
    Other,
};

std::string transport_error_text(std::string_view url, TransportFailure failure,
                                 uint64_t timeout_secs);

// "404 Not Found", or "599 <unknown status code>".
std::string status_line_text(long status);
// The standard reason phrase, or empty when the code has none.
std::string_view reason_phrase(long status);

// The text for a reply whose status is outside 200 to 299.
std::string status_error_text(long status, std::string_view reply_text);

// "Error (code): message".
std::string service_error_text(int32_t code, std::string_view message);

// Bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string decode_reply_text(std::string_view bytes);

}  // namespace zarvik::api
