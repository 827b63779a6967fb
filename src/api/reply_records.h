#pragma once
// The JSON records the service sends back, and their strict readers.
//
// Every reader follows the same rules: members in any order, unknown
// members skipped, and a missing required member, a member given twice, a
// value of the wrong type, an integer out of range (or written with a
// fraction or exponent) or anything but white space after the value makes
// the whole read fail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace zarvik::api {

struct ErrorDetail {
    int32_t code = 0;
    std::string message;
    friend bool operator==(const ErrorDetail&, const ErrorDetail&) = default;
};

struct ErrorBody {
    ErrorDetail error;
    friend bool operator==(const ErrorBody&, const ErrorBody&) = default;
};

struct AppKeyCheckResponse {
    std::string user_id;
    int64_t package_id = 0;
    std::optional<std::string> package_name;
    int64_t remaining_credits = 0;
    std::vector<std::string> features;
    friend bool operator==(const AppKeyCheckResponse&, const AppKeyCheckResponse&) = default;
};

// The answer to a question: Markdown text and a second text passed on as is.
struct ApiResponse {
    std::string text;
    std::string code;
    friend bool operator==(const ApiResponse&, const ApiResponse&) = default;
};

// One "data:" line of a streamed answer.
struct StreamEnvelope {
    std::string type;
    std::optional<std::string> data;
    std::optional<ErrorDetail> error;
    friend bool operator==(const StreamEnvelope&, const StreamEnvelope&) = default;
};

// The error text says what was wrong; callers only need success or failure.
Result<ErrorDetail> read_error_detail(std::string_view json);
Result<ErrorBody> read_error_body(std::string_view json);
Result<AppKeyCheckResponse> read_key_check_response(std::string_view json);
Result<ApiResponse> read_api_response(std::string_view json);
Result<StreamEnvelope> read_stream_envelope(std::string_view json);

}  // namespace zarvik::api
