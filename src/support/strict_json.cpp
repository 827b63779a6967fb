/*
 * Turns JSON text into a JsonValue tree and reads members and integers back out of it. parse_json
 * feeds the text to nlohmann's SAX parser, which calls a TreeBuilder for each event. Containers
 * still being read sit on a stack; a finished value goes into the container on top, or becomes the
 * root when the stack is empty. A handler that returns false stops the parse, and its stored
 * message becomes the failed Result.
 */
#include "support/strict_json.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <unordered_set>

namespace zarvik::support {

JsonValue::JsonValue() = default;
JsonValue::~JsonValue() = default;
JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;

namespace {

// Checked before a container is pushed: 128 may be open at once and the next one fails the parse.
constexpr size_t kMaxDepth = 128;
constexpr size_t kScanLimit = 16;

// Builds a JsonValue from nlohmann's SAX events. Unlike its DOM it keeps
// repeated members and the exact number kind.
class TreeBuilder {
public:
    using json = nlohmann::json;

    explicit TreeBuilder(DuplicateMembers duplicates) : refuse_duplicates_(duplicates == DuplicateMembers::Refuse) {}

    bool null() { return put(JsonValue{}); }
    bool boolean(bool v) {
        JsonValue j;
        j.kind = JsonValue::Kind::Bool;
        j.boolean = v;
        return put(std::move(j));
    }
    bool number_integer(json::number_integer_t v) {
        JsonValue j;
        j.kind = JsonValue::Kind::Int;
        j.int_value = v;
        return put(std::move(j));
    }
    bool number_unsigned(json::number_unsigned_t v) {
        JsonValue j;
        j.kind = JsonValue::Kind::Uint;
        j.uint_value = v;
        return put(std::move(j));
    }
    // Integers too large for 64 bits also arrive here, so 18446744073709551616 becomes a Float and
    // the integer readers refuse it.
    bool number_float(json::number_float_t v, const json::string_t&) {
        JsonValue j;
        j.kind = JsonValue::Kind::Float;
        j.float_value = v;
        return put(std::move(j));
    }
    bool string(json::string_t& v) {
        JsonValue j;
        j.kind = JsonValue::Kind::String;
        j.text = std::move(v);
        return put(std::move(j));
    }
    bool binary(json::binary_t&) { return fail_with("binary values are not JSON"); }
    bool start_object(std::size_t) { return open(JsonValue::Kind::Object); }
    // The key waits in pending_key_ until its value is complete. Keys occur only inside an object,
    // so the stack is not empty here.
    bool key(json::string_t& k) {
        if (refuse_duplicates_ && repeats(stack_.back(), k)) return fail_with("duplicate field `" + k + "`");
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JsonValue::Kind::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        return fail_with(ex.what());
    }

    std::string error;
    // Set once the outermost value is complete, which can happen before the parser rejects text
    // that follows it.
    std::optional<JsonValue> root;

private:
    struct Open {
        std::string key;  // the key this container goes under in its parent
        JsonValue value;
        std::unordered_set<std::string> names;  // member names, once an object grows large
    };

    // Whether `key` is already a member of `o`. The members before a key are
    // all complete, so a scan finds any repeat; large objects get a set so
    // the check stays linear overall.
    static bool repeats(Open& o, const std::string& key) {
        const auto& members = o.value.members;
        if (members.size() < kScanLimit) {
            for (const auto& m : members)
                if (m.first == key) return true;
            return false;
        }
        // Filled once, when the 17th key meets 16 stored members. From then on the insert below
        // both tests a key and records it, so the set keeps up with the members.
        if (o.names.empty())
            for (const auto& m : members) o.names.insert(m.first);
        return !o.names.insert(key).second;
    }

    bool fail_with(std::string text) {
        if (error.empty()) error = std::move(text);
        return false;
    }
    bool open(JsonValue::Kind kind) {
        if (stack_.size() >= kMaxDepth) return fail_with("recursion limit exceeded");
        Open o;
        // Keys inside this container overwrite pending_key_, so its own key is set aside here. In
        // {"a":{"b":1}}, "a" waits in the Open entry while "b" is used, and close() brings it
        // back.
        o.key = std::move(pending_key_);
        o.value.kind = kind;
        stack_.push_back(std::move(o));
        return true;
    }
    bool close() {
        Open o = std::move(stack_.back());
        // Popped before put(), so that the top of the stack is the parent, or the stack is empty
        // for the outermost container.
        stack_.pop_back();
        pending_key_ = std::move(o.key);
        return put(std::move(o.value));
    }
    bool put(JsonValue v) {
        if (stack_.empty()) {
            root = std::move(v);
            return true;
        }
        JsonValue& parent = stack_.back().value;
        if (parent.kind == JsonValue::Kind::Array)
            parent.items.push_back(std::move(v));
        else
            parent.members.emplace_back(std::move(pending_key_), std::move(v));
        return true;
    }

    const bool refuse_duplicates_;
    std::vector<Open> stack_;
    std::string pending_key_;
};

}  // namespace

Result<JsonValue> parse_json(std::string_view text, DuplicateMembers duplicates) {
    TreeBuilder builder(duplicates);
    bool ok = false;
    try {
        // The last two arguments make trailing text an error and refuse comments.
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                       true, false);
    } catch (const std::exception& e) {
        builder.error = e.what();
        ok = false;
    }
    // A root alone does not prove success, so the parser's verdict is tested first.
    if (!ok || !builder.root) return fail(builder.error.empty() ? "invalid JSON" : builder.error);
    return std::move(*builder.root);
}

// Scans in file order. The pointer leads into `object` and is good only while that value lives and
// its members stay unchanged.
const JsonValue* find_member(const JsonValue& object, std::string_view name) {
    for (const auto& [key, value] : object.members)
        if (key == name) return &value;
    return nullptr;
}

std::optional<int64_t> json_to_int64(const JsonValue& value) {
    if (value.kind == JsonValue::Kind::Int) return value.int_value;
    // Compared as unsigned before the cast: 9223372036854775807 passes, 9223372036854775808 gives
    // nullopt.
    if (value.kind == JsonValue::Kind::Uint && value.uint_value <= uint64_t(std::numeric_limits<int64_t>::max()))
        return int64_t(value.uint_value);
    return std::nullopt;
}

std::optional<int32_t> json_to_int32(const JsonValue& value) {
    auto v = json_to_int64(value);
    // The range is tested at 64 bits before narrowing, so 2147483648 is refused and does not wrap.
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return int32_t(*v);
}

}  // namespace zarvik::support
