/*
 * Builds JSON values from nlohmann's SAX events and reads integers out of them without rounding or
 * wrapping. The parser calls the builder for each token, and the builder puts the value into the
 * innermost open container, which is the top of its stack. A callback that returns false stops the
 * parse, and the error text it stored becomes the result.
 */
#include "api/strict_json.h"

#include <limits>
#include <string>
#include <vector>

namespace zarvik::api {
namespace {

using nlohmann::json;

// Builds the value like nlohmann's own DOM parser, but refuses duplicates.
class StrictDomBuilder {
public:
    bool null() { return place(json(nullptr)); }
    bool boolean(bool v) { return place(json(v)); }
    bool number_integer(json::number_integer_t v) { return place(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return place(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return place(json(v)); }
    bool string(json::string_t& v) { return place(json(std::move(v))); }
    bool binary(json::binary_t&) { return fail_with("binary value"); }

    bool start_object(std::size_t) { return open(json::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }

    // Runs before the member's value is read. Names are compared within one object: {"a":1,"a":2}
    // fails at the second "a", while {"a":{"a":1}} passes.
    bool key(json::string_t& name) {
        if (stack_.back()->contains(name)) return fail_with("duplicate field `" + name + "`");
        pending_key_ = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        return fail_with(e.what());
    }

    json take() { return std::move(root_); }
    const std::string& error() const { return error_; }

private:
    // Returns the address of the stored value, which open() needs. An empty stack means the
    // top-level value. In an object the pending name is used up at once, so in {"a":{"b":1}} "a"
    // is already placed when "b" arrives.
    json* insert(json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json* top = stack_.back();
        if (top->is_array()) {
            top->push_back(std::move(value));
            return &top->back();
        }
        auto& object = top->get_ref<json::object_t&>();
        return &object.emplace(std::move(pending_key_), std::move(value)).first->second;
    }
    bool place(json value) {
        insert(std::move(value));
        return true;
    }
    // A container stays at a stable address while it is filled: its parent
    // gets no further elements until it is closed.
    bool open(json container) {
        // Stored first, then pushed: the stack must point at the element inside its parent, not at
        // the local value.
        stack_.push_back(insert(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
    bool fail_with(std::string text) {
        // The first error is kept.
        if (error_.empty()) error_ = std::move(text);
        return false;
    }

    json root_;
    std::vector<json*> stack_;
    std::string pending_key_;
    std::string error_;
};

}  // namespace

Result<nlohmann::json> parse_strict_json(std::string_view text) {
    StrictDomBuilder builder;
    // The last argument makes anything but white space after the value an error.
    bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
    if (!ok) return fail(builder.error().empty() ? "invalid JSON" : builder.error());
    return builder.take();
}

std::optional<int64_t> json_to_int64(const nlohmann::json& value) {
    // Unsigned comes first because is_number_integer() is true for it as well, and a plain read of
    // 9223372036854775808 would not fit. Numbers such as 5.0 or 1e3 are stored as floats and give
    // nothing.
    if (value.is_number_unsigned()) {
        auto u = value.get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return int64_t(u);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    return std::nullopt;
}

std::optional<int32_t> json_to_int32(const nlohmann::json& value) {
    auto v = json_to_int64(value);
    // 2147483648 passes the 64-bit read and is refused here.
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return int32_t(*v);
}

}  // namespace zarvik::api
