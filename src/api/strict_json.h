#pragma once
// JSON reading with the checks the service's records need and
// nlohmann/json leaves out: a member given twice fails the parse.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace zarvik::api {

// Parses one JSON value; only JSON white space may follow it.
Result<nlohmann::json> parse_strict_json(std::string_view text);

// Exact integer reads: no fraction, no exponent, within range.
std::optional<int64_t> json_to_int64(const nlohmann::json& value);
std::optional<int32_t> json_to_int32(const nlohmann::json& value);

}  // namespace zarvik::api
