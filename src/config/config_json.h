#pragma once
// The JSON forms of AppConfig: strict reading and the pretty file form.

#include "config/app_config.h"
#include "support/result.h"
#include "support/strict_json.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarvik::config {

// The file is read with the program's strict JSON reader, repeated members
// kept: a repeat is an error only for the fields a record knows.
using support::JsonValue;
using support::parse_json;

// The reading form of a colour: the text form, or the object {r, g, b, a?}.
struct ColorObject {
    uint8_t r = 0, g = 0, b = 0;
    std::optional<uint8_t> a;
};
using ColorConfigRepr = std::variant<std::string, ColorObject>;

inline constexpr std::string_view kColorReprMismatch =
    "data did not match any variant of untagged enum ColorConfigRepr";

// Errors: "missing field `r`", "duplicate field `g`", or kColorReprMismatch.
Result<ColorConfigRepr> read_color_repr(const JsonValue& value);
ConfigColor to_config_color(const ColorConfigRepr& repr);
Result<ConfigColor> read_color(const JsonValue& value);

// The whole record from the file's text: an object by key (missing keys take
// defaults, unknown keys are skipped) or an array in key order. api_key is
// read as written.
Result<AppConfig> parse_config(std::string_view text);

// The pretty file form: two-space indent, keys in record order, no final
// newline. api_key is always written as "": the key lives in the credential store.
std::string write_config(const AppConfig& config);
// The same, but api_key written as it is: only for a key that already sat in
// the file and that no credential store can keep (it is left where it was).
std::string write_config_keeping_key(const AppConfig& config);

// A 32-bit float in the shortest form that reads back to the same value,
// integral values with ".0" (860 -> "860.0", 0.6f -> "0.6", 1e20f -> "1e20").
std::string format_f32(float value);

// A JSON string literal with the standard escapes; non-ASCII text is kept as UTF-8.
std::string json_quote(std::string_view text);

}  // namespace zarvik::config
