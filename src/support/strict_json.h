#pragma once
// The program's one JSON reader: strict about the text, and exact about what
// it read. Members keep their file order (repeats too, unless refused) and
// numbers keep the kind the text gave them, so readers above it can tell an
// integer from 12.0 or 1e2 and a member given twice from one given once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace zarvik::support {

struct JsonValue {
    // Declared here, defined beside the parser: the members hold JsonValues,
    // and clang will not judge them while this type is still incomplete.
    JsonValue();
    ~JsonValue();
    JsonValue(const JsonValue&);
    JsonValue(JsonValue&&) noexcept;
    JsonValue& operator=(const JsonValue&);
    JsonValue& operator=(JsonValue&&) noexcept;

    enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t int_value = 0;     // Kind::Int (negative integers)
    uint64_t uint_value = 0;   // Kind::Uint (non-negative integers)
    double float_value = 0.0;  // Kind::Float
    std::string text;          // Kind::String
    std::vector<JsonValue> items;                             // Kind::Array
    std::vector<std::pair<std::string, JsonValue>> members;  // Kind::Object
};

enum class DuplicateMembers {
    Keep,    // kept in order; the record reader decides what a repeat means
    Refuse,  // the parse fails with "duplicate field `name`"
};

// Parses one JSON document; only JSON white space may follow it. Nesting is
// limited to 128 levels. Fails with the parser's message.
Result<JsonValue> parse_json(std::string_view text, DuplicateMembers duplicates = DuplicateMembers::Keep);

// The first member called `name` of an object, or null (also for non-objects).
const JsonValue* find_member(const JsonValue& object, std::string_view name);

// Exact integer reads: an integer as written (no fraction, no exponent) that
// fits the type; anything else is nullopt.
std::optional<int64_t> json_to_int64(const JsonValue& value);
std::optional<int32_t> json_to_int32(const JsonValue& value);

}  // namespace zarvik::support
