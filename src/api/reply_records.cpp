/*
 * Reads the service's JSON replies into typed records, or returns an error text that names the
 * field at fault. Each public reader goes through read_object, which parses the text and insists
 * on an object, then hands it to a lambda that picks out the members. Small helpers check presence
 * and type, and the first failure ends the reading. Members that no reader asks for are ignored,
 * so additional fields in a reply do no harm.
 */
#include "api/reply_records.h"

#include "support/strict_json.h"

namespace zarvik::api {
namespace {

using support::JsonValue;
using support::json_to_int32;
using support::json_to_int64;
using Kind = JsonValue::Kind;

const JsonValue* member(const JsonValue& object, const char* name) { return support::find_member(object, name); }

std::string missing(const char* name) { return std::string("missing field `") + name + "`"; }
std::string wrong_type(const char* name) { return std::string("invalid type for `") + name + "`"; }

// Only absence and a wrong type are errors here; an empty string passes.
Result<std::string> required_string(const JsonValue& object, const char* name) {
    const JsonValue* v = member(object, name);
    if (!v) return fail(missing(name));
    if (v->kind != Kind::String) return fail(wrong_type(name));
    return v->text;
}

// Missing and null both mean "none".
Result<std::optional<std::string>> optional_string(const JsonValue& object, const char* name) {
    const JsonValue* v = member(object, name);
    if (!v || v->kind == Kind::Null) return std::optional<std::string>();
    if (v->kind != Kind::String) return fail(wrong_type(name));
    return std::optional<std::string>(v->text);
}

Result<int64_t> required_int64(const JsonValue& object, const char* name) {
    const JsonValue* v = member(object, name);
    if (!v) return fail(missing(name));
    // Whatever the conversion cannot turn into a 64-bit integer is reported as a wrong type.
    auto n = json_to_int64(*v);
    if (!n) return fail(wrong_type(name));
    return *n;
}

// Shared by the readers that find the detail at the top level and those that find it under
// "error". Both members are required, and the code must fit 32 bits.
Result<ErrorDetail> error_detail_from(const JsonValue& v) {
    if (v.kind != Kind::Object) return fail("expected an object");
    const JsonValue* code = member(v, "code");
    if (!code) return fail(missing("code"));
    auto c = json_to_int32(*code);
    if (!c) return fail(wrong_type("code"));
    auto message = required_string(v, "message");
    if (!message) return fail(message.error());
    return ErrorDetail{*c, std::move(*message)};
}

// Build runs only on a parsed object, so the lambdas can look up members without checking the kind
// again. Record is named by the caller, as it cannot be deduced from the arguments.
template <typename Record, typename Build>
Result<Record> read_object(std::string_view text, Build build) {
    auto parsed = support::parse_json(text, support::DuplicateMembers::Refuse);
    if (!parsed) return fail(parsed.error());
    if (parsed->kind != Kind::Object) return fail("expected an object");
    return build(*parsed);
}

}  // namespace

// Here the text itself is the detail, with "code" and "message" at the top level.
Result<ErrorDetail> read_error_detail(std::string_view text) {
    return read_object<ErrorDetail>(text, [](const JsonValue& v) { return error_detail_from(v); });
}

// Here the detail sits one level down, as the value of "error".
Result<ErrorBody> read_error_body(std::string_view text) {
    return read_object<ErrorBody>(text, [](const JsonValue& v) -> Result<ErrorBody> {
        const JsonValue* error = member(v, "error");
        if (!error) return fail(missing("error"));
        auto detail = error_detail_from(*error);
        if (!detail) return fail(detail.error());
        return ErrorBody{std::move(*detail)};
    });
}

Result<AppKeyCheckResponse> read_key_check_response(std::string_view text) {
    // The fields are checked in a fixed order, so a reply with several faults reports the first of
    // them. Only "package_name" may be missing or null.
    return read_object<AppKeyCheckResponse>(text, [](const JsonValue& v) -> Result<AppKeyCheckResponse> {
        AppKeyCheckResponse out;
        auto user_id = required_string(v, "user_id");
        if (!user_id) return fail(user_id.error());
        out.user_id = std::move(*user_id);
        auto package_id = required_int64(v, "package_id");
        if (!package_id) return fail(package_id.error());
        out.package_id = *package_id;
        auto package_name = optional_string(v, "package_name");
        if (!package_name) return fail(package_name.error());
        out.package_name = std::move(*package_name);
        auto credits = required_int64(v, "remaining_credits");
        if (!credits) return fail(credits.error());
        out.remaining_credits = *credits;
        const JsonValue* features = member(v, "features");
        if (!features) return fail(missing("features"));
        if (features->kind != Kind::Array) return fail(wrong_type("features"));
        for (const JsonValue& f : features->items) {
            // One element that is not a string refuses the whole reply; it is not skipped. An
            // empty array is accepted.
            if (f.kind != Kind::String) return fail(wrong_type("features"));
            out.features.push_back(f.text);
        }
        return out;
    });
}

// Both "text" and "code" must be present as strings, though either may be empty.
Result<ApiResponse> read_api_response(std::string_view text) {
    return read_object<ApiResponse>(text, [](const JsonValue& v) -> Result<ApiResponse> {
        auto answer = required_string(v, "text");
        if (!answer) return fail(answer.error());
        auto code = required_string(v, "code");
        if (!code) return fail(code.error());
        return ApiResponse{std::move(*answer), std::move(*code)};
    });
}

// Only "type" is required. Its value is not checked against known names, which leaves it to the
// caller to pass over types it does not handle.
Result<StreamEnvelope> read_stream_envelope(std::string_view text) {
    return read_object<StreamEnvelope>(text, [](const JsonValue& v) -> Result<StreamEnvelope> {
        StreamEnvelope out;
        auto type = required_string(v, "type");
        if (!type) return fail(type.error());
        out.type = std::move(*type);
        // An error event ends the answer whatever else it carries: details
        // it cannot hold (a code beyond 32 bits, a message of the wrong
        // type) are dropped, the event is not.
        const bool is_error = out.type == "error";
        auto data = optional_string(v, "data");
        // For other types a "data" of the wrong type fails the envelope, and EventStreamReader
        // then skips that event.
        if (!data && !is_error) return fail(data.error());
        if (data) out.data = std::move(*data);
        const JsonValue* error = member(v, "error");
        // A null "error" counts as absent, so a delta may carry one.
        if (error && error->kind != Kind::Null) {
            auto detail = error_detail_from(*error);
            if (!detail && !is_error) return fail(detail.error());
            // An "error" event with code 3000000000 does not fit 32 bits, so out.error stays
            // empty; the envelope is still returned, and EventStreamReader ends the stream with
            // its general error text.
            if (detail) out.error = std::move(*detail);
        }
        return out;
    });
}

}  // namespace zarvik::api
