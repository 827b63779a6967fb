/*
 * Turns the build's timeout setting, transport failures and HTTP statuses into the numbers and
 * user texts that the service calls share. A call that got no usable reply goes to
 * transport_error_text; one that got a failing status has its body decoded by decode_reply_text
 * and then judged by status_error_text, which tries the service's own error record before quoting
 * the raw body. The functions keep no state, so calls from several worker threads do not affect
 * each other.
 */
#include "api/request_frame.h"

#include "api/service_endpoints.h"

#include "support/utf8.h"

#include <utility>

#include "api/reply_records.h"
#include "support/text.h"

#ifndef ZARVIK_REQUEST_TIMEOUT
// A string literal, because parse_timeout_setting reads text; a build that overrides it must
// include the quotes.
#define ZARVIK_REQUEST_TIMEOUT "180"
#endif

namespace zarvik::api {

uint64_t parse_timeout_setting(std::optional<std::string_view> setting, uint64_t fallback) {
    if (!setting) return fallback;
    std::string_view text = support::trim(*setting);
    // Trimming came first, so "+ 30" still holds a space and gives the fallback, as does "++30",
    // where only one sign is removed.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return fallback;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return fallback;
        uint64_t digit = uint64_t(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With value
        // 1844674407370955161 a digit 5 passes and gives exactly UINT64_MAX, while a digit 6
        // lowers the bound to 1844674407370955160 and gives the fallback.
        if (value > (UINT64_MAX - digit) / 10) return fallback;
        value = value * 10 + digit;
    }
    return value == 0 ? fallback : value;
}

uint64_t request_timeout_secs(uint64_t fallback) {
    return parse_timeout_setting(std::string_view(ZARVIK_REQUEST_TIMEOUT), fallback);
}

std::string transport_error_text(std::string_view url, TransportFailure failure,
                                 uint64_t timeout_secs) {
    switch (failure) {
        case TransportFailure::Connect:
            // Tied to the path derive_endpoints gives the key check; changing it there alone would
            // bring the general text back.
            if (url.find("/v1/app/key-check") != std::string_view::npos)
                return "This application requires an internet connection to work. "
                       "Please check your connection and try again.";
            return "Could not connect to the server at " + url_without_userinfo(url) + ". Is it running?";
        case TransportFailure::Timeout:
            // Only quoted here, so the caller must pass the same limit it gave the transfer.
            return "The request timed out after " + std::to_string(timeout_secs) +
                   "s. Please try again or use a faster model.";
        case TransportFailure::BodyRead:
            return "Server response could not be read. Please try again.";
        case TransportFailure::TooLarge:
            return std::string(kReplyTooLarge);
        case TransportFailure::Cancelled:
            return std::string(kRequestCancelled);
        case TransportFailure::Other:
            break;
    }
    return "Request failed. Please try again.";
}

std::string_view reason_phrase(long status) {
    static constexpr std::pair<long, std::string_view> kPhrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    // The phrases are string literals, so the returned view stays valid for the whole run.
    for (const auto& [code, phrase] : kPhrases)
        if (code == status) return phrase;
    return {};
}

std::string status_line_text(long status) {
    std::string_view phrase = reason_phrase(status);
    return std::to_string(status) + " " +
           std::string(phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

std::string service_error_text(int32_t code, std::string_view message) {
    return "Error (" + std::to_string(code) + "): " + std::string(message);
}

std::string status_error_text(long status, std::string_view reply_text) {
    // The record's own code is shown, not the HTTP status: a 401 whose record holds code 7 and
    // message "expired" gives "Error (7): expired". A body that is not such a record, or has an
    // empty message, falls through to the texts below.
    if (auto body = read_error_body(reply_text); body && !body->error.message.empty())
        return service_error_text(body->error.code, body->error.message);
    // A 503 with the body "busy" gives "API returned 503 Service Unavailable: busy"; with an empty
    // body the text ends in a full stop instead.
    if (!reply_text.empty())
        return "API returned " + status_line_text(status) + ": " + std::string(reply_text);
    return "API returned " + status_line_text(status) + ".";
}

std::string decode_reply_text(std::string_view s) { return support::utf8_lossy(s); }

}  // namespace zarvik::api
