/*
 * Turns the configuration record into JSON text and back. Reading walks the tree from parse_json
 * through a table that pairs each key with a reader bound to one field of a fresh record; the
 * first error ends the walk, so a caller gets a whole record or none. Keys outside the table are
 * passed over and absent ones keep the record's defaults, then the numbers are clamped. Writing
 * lays out the same keys by hand in the order of that table, so a new setting has to be added on
 * both sides.
 */
#include "config/config_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <span>

namespace zarvik::config {

namespace {

std::string quoted_field(std::string_view name) { return "`" + std::string(name) + "`"; }

Result<float> read_f32(const JsonValue& v, std::string_view what) {
    double d;
    switch (v.kind) {
        case JsonValue::Kind::Int: d = double(v.int_value); break;
        case JsonValue::Kind::Uint: d = double(v.uint_value); break;
        case JsonValue::Kind::Float: d = v.float_value; break;
        default: return fail("invalid type for " + quoted_field(what) + ", expected f32");
    }
    // A finite double can still overflow here: 1e39 fits a double, but a float ends near 3.4e38.
    float f = float(d);
    // A number beyond the float range would be written back as something
    // unreadable; refuse it here like any other bad value.
    if (!std::isfinite(f)) return fail("number out of range for " + quoted_field(what));
    return f;
}

// The four settings numbers: one beyond the float range becomes infinite
// here and takes its default when the record is settled.
Result<float> read_setting_f32(const JsonValue& v, std::string_view what) {
    // Here 1e39 passes as infinity, while read_f32 would fail and take the whole record with it.
    switch (v.kind) {
        case JsonValue::Kind::Int: return float(double(v.int_value));
        case JsonValue::Kind::Uint: return float(double(v.uint_value));
        case JsonValue::Kind::Float: return float(v.float_value);
        default: return fail("invalid type for " + quoted_field(what) + ", expected f32");
    }
}

Result<bool> read_bool(const JsonValue& v, std::string_view what) {
    if (v.kind != JsonValue::Kind::Bool) return fail("invalid type for " + quoted_field(what) + ", expected a boolean");
    return v.boolean;
}

Result<std::string> read_string(const JsonValue& v, std::string_view what) {
    if (v.kind != JsonValue::Kind::String) return fail("invalid type for " + quoted_field(what) + ", expected a string");
    return v.text;
}

// Reads a record by key from an object, or in field order from an array.
// `fields` maps each key to its reader; missing keys keep the record's value.
template <typename Field>
Status read_fields(const JsonValue& v, std::span<const Field> fields, std::string_view what) {
    if (v.kind == JsonValue::Kind::Array) {
        if (v.items.size() > fields.size())
            return fail("invalid length " + std::to_string(v.items.size()) + " for " + std::string(what));
        // The position in the table decides the meaning, so reordering a table changes how arrays
        // are read. A short array is fine: two hotkey strings set show_hide and screenshot, and
        // the rest keep their defaults.
        for (size_t i = 0; i < v.items.size(); ++i)
            if (auto s = fields[i].read(v.items[i]); !s) return s;
        return {};
    }
    if (v.kind != JsonValue::Kind::Object) return fail("invalid type for " + std::string(what));
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : v.members) {
        for (size_t i = 0; i < fields.size(); ++i) {
            // A key that matches no entry runs off the end of this loop and is ignored, even when
            // it appears twice.
            if (fields[i].name != key) continue;
            if (seen[i]) return fail("duplicate field " + quoted_field(key));
            seen[i] = true;
            if (auto s = fields[i].read(value); !s) return s;
            break;
        }
    }
    return {};
}

Result<std::optional<WindowPosition>> read_position(const JsonValue& v) {
    // This is a success that holds no position, which the caller can tell from an error.
    if (v.kind == JsonValue::Kind::Null) return std::optional<WindowPosition>{};
    WindowPosition p;
    if (v.kind == JsonValue::Kind::Array) {
        // Stricter than read_fields, which lets trailing items be absent: half a position is
        // refused in either form.
        if (v.items.size() != 2) return fail("invalid length for `main_position`, expected 2 numbers");
        auto x = read_f32(v.items[0], "x");
        if (!x) return fail(x.error());
        auto y = read_f32(v.items[1], "y");
        if (!y) return fail(y.error());
        return std::optional<WindowPosition>(WindowPosition{*x, *y});
    }
    if (v.kind != JsonValue::Kind::Object) return fail("invalid type for `main_position`");
    bool has_x = false, has_y = false;
    for (const auto& [key, value] : v.members) {
        if (key != "x" && key != "y") continue;
        bool& seen = key == "x" ? has_x : has_y;
        if (seen) return fail("duplicate field " + quoted_field(key));
        seen = true;
        auto f = read_f32(value, key);
        if (!f) return fail(f.error());
        (key == "x" ? p.x : p.y) = *f;
    }
    if (!has_x) return fail("missing field `x`");
    if (!has_y) return fail("missing field `y`");
    return std::optional<WindowPosition>(p);
}

struct HotkeyField {
    std::string_view name;
    std::string HotkeyConfig::*member;
};
// Both directions use this table: its order is the order of the array form on reading and of the
// members on writing.
constexpr HotkeyField kHotkeyFields[] = {
    {"show_hide", &HotkeyConfig::show_hide},       {"screenshot", &HotkeyConfig::screenshot},
    {"voice", &HotkeyConfig::voice},               {"close_response", &HotkeyConfig::close_response},
    {"quit", &HotkeyConfig::quit},
};

// Ties a key to a closure that stores the converted value, so read_fields can fill records of
// different types without knowing them.
struct BoundField {
    std::string_view name;
    std::function<Status(const JsonValue&)> read;
};

Result<HotkeyConfig> read_hotkeys(const JsonValue& v) {
    HotkeyConfig h;
    std::vector<BoundField> fields;
    // The closures hold h by reference and are run before it is returned; the table entry is
    // copied into each of them.
    for (const auto& f : kHotkeyFields)
        fields.push_back({f.name, [&h, f](const JsonValue& j) -> Status {
                              auto s = read_string(j, f.name);
                              if (!s) return fail(s.error());
                              h.*(f.member) = std::move(*s);
                              return {};
                          }});
    if (auto s = read_fields<BoundField>(v, fields, "struct HotkeyConfig"); !s) return fail(s.error());
    return h;
}

template <typename T, typename Reader>
BoundField field(std::string_view name, T& target, Reader reader) {
    // The target is held by reference, so the closure may run only while the record it points into
    // is alive and in place. On an error the target is left untouched.
    return {name, [&target, name, reader](const JsonValue& j) -> Status {
                auto r = reader(j, name);
                if (!r) return fail(r.error());
                target = std::move(*r);
                return {};
            }};
}

Result<AppConfig> read_record(const JsonValue& v) {
    AppConfig c;
    // These three adapters take the name only to fit the call in field; the functions behind them
    // put their own names into their messages.
    auto position = [](const JsonValue& j, std::string_view) { return read_position(j); };
    auto color = [](const JsonValue& j, std::string_view) { return read_color(j); };
    auto hotkeys = [](const JsonValue& j, std::string_view) { return read_hotkeys(j); };
    // The order matters as well as the names, because a record given as an array is read by
    // position.
    const std::vector<BoundField> fields = {
        field("test", c.test, read_bool),
        field("main_position", c.main_position, position),
        field("api_key", c.api_key, read_string),
        field("opacity", c.opacity, read_setting_f32),
        field("stealth", c.stealth, read_bool),
        field("always_on_top", c.always_on_top, read_bool),
        field("background", c.background, color),
        field("text_color", c.text_color, color),
        field("divider_color", c.divider_color, color),
        field("response_max_width", c.response_max_width, read_setting_f32),
        field("response_max_height", c.response_max_height, read_setting_f32),
        field("response_font_size", c.response_font_size, read_setting_f32),
        field("hotkeys", c.hotkeys, hotkeys),
        field("theme", c.theme, read_string),
        field("model", c.model, read_string),
        field("preferred_syntax", c.preferred_syntax, read_string),
    };
    if (auto s = read_fields<BoundField>(v, fields, "struct AppConfig"); !s) return fail(s.error());
    // A damaged or hand-edited file must not blank every answer (a font
    // size of 3e38) or hide the windows (opacity -5).
    clamp_to_setting_ranges(c);
    return c;
}

void indent(std::string& out, int level) { out.append(size_t(level) * 2, ' '); }

}  // namespace

// A string is passed on unread, and its meaning is settled in to_config_color. An object needs r,
// g and b, may leave out a, and may carry other keys, which are ignored.
Result<ColorConfigRepr> read_color_repr(const JsonValue& v) {
    if (v.kind == JsonValue::Kind::String) return ColorConfigRepr(v.text);
    if (v.kind != JsonValue::Kind::Object) return fail(std::string(kColorReprMismatch));
    ColorObject obj;
    bool seen[4] = {false, false, false, false};
    static constexpr std::string_view kNames[4] = {"r", "g", "b", "a"};
    for (const auto& [key, value] : v.members) {
        int index = -1;
        for (int i = 0; i < 4; ++i)
            if (key == kNames[i]) index = i;
        if (index < 0) continue;
        if (seen[index]) return fail("duplicate field " + quoted_field(key));
        // Marked before the null test, so a null alpha counts as the one allowed and a second one
        // is a duplicate.
        seen[index] = true;
        if (index == 3 && value.kind == JsonValue::Kind::Null) continue;  // null alpha means opaque
        // "-0" arrives as a signed zero; any other signed value is negative.
        bool in_range = (value.kind == JsonValue::Kind::Uint && value.uint_value <= 255) ||
                        (value.kind == JsonValue::Kind::Int && value.int_value == 0);
        // 256, a negative number and a value of the Float kind all end here with the same message.
        if (!in_range) return fail(std::string(kColorReprMismatch));
        // An Int that got this far is zero, so only the unsigned case needs its value.
        uint8_t channel = value.kind == JsonValue::Kind::Uint ? uint8_t(value.uint_value) : 0;
        switch (index) {
            case 0: obj.r = channel; break;
            case 1: obj.g = channel; break;
            case 2: obj.b = channel; break;
            default: obj.a = channel; break;
        }
    }
    // Stops before index 3, since alpha may be missing.
    for (int i = 0; i < 3; ++i)
        if (!seen[i]) return fail("missing field " + quoted_field(kNames[i]));
    return ColorConfigRepr(obj);
}

ConfigColor to_config_color(const ColorConfigRepr& repr) {
    // Text that makes no sense as a color cannot become an error on this path; color_from_text has
    // to give some color for it.
    if (const auto* text = std::get_if<std::string>(&repr)) return color_from_text(*text);
    const auto& obj = std::get<ColorObject>(repr);
    return ConfigColor{obj.r, obj.g, obj.b, obj.a.value_or(255)};
}

Result<ConfigColor> read_color(const JsonValue& value) {
    auto repr = read_color_repr(value);
    if (!repr) return fail(repr.error());
    return to_config_color(*repr);
}

// Bad syntax and a single bad field fail alike. load_config answers either with a backup of the
// file and the defaults, so one wrong type costs all the settings in it.
Result<AppConfig> parse_config(std::string_view text) {
    auto tree = parse_json(text);
    if (!tree) return fail(tree.error());
    return read_record(*tree);
}

std::string json_quote(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char ch : text) {
        // Plain char may be signed: the byte 0xC3 would then be -61 and pass the control character
        // test below. Unsigned, it goes through as it is, and so does other UTF-8 text.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    // Two hex digits are enough below 0x20: 0x1F gives 1 and f after the two fixed
                    // zeros.
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string format_f32(float value) {
    // JSON has no infinity or NaN. Null keeps the text valid, but the number readers above refuse
    // it.
    if (!std::isfinite(value)) return "null";
    if (value == 0.0f) return std::signbit(value) ? "-0.0" : "0.0";
    // Shortest round-trip digits and the decimal exponent, then laid out as
    // plain decimals for moderate magnitudes and as dEx beyond them.
    char buf[64];
    // The shortest digits that read back to the same float take far less than 64 bytes, so the
    // call cannot run out of room.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, size_t(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    size_t e_pos = sci.find('e');
    std::string digits;
    // Without the point the digits form one integer: 12.5 arrives as 1.25e+01 and leaves 125, with
    // exponent 1.
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    // from_chars does not accept a leading plus, and to_chars writes one for exponents from zero
    // up.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    const int length = int(digits.size());
    const int kk = exponent + 1;   // 10^(kk-1) <= |value| < 10^kk
    const int k = kk - length;     // value = digits * 10^k
    if (k >= 0 && kk <= 13) {
        // Whole numbers: 800 has digits 8, kk 3 and k 2, so two zeros and the closing .0 follow.
        // The limit of 13 makes 1e12 the last power of ten written out in full.
        out += digits;
        out.append(size_t(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 13) {
        // The point falls inside the digits: 12.5 has digits 125 and kk 2, so it is cut into 12
        // and 5.
        out += digits.substr(0, size_t(kk));
        out.push_back('.');
        out += digits.substr(size_t(kk));
    } else if (kk > -6 && kk <= 0) {
        // Below one, -kk zeros come before the digits: 0.05 has digit 5 and kk -1, which gives one
        // zero.
        out += "0.";
        out.append(size_t(-kk), '0');
        out += digits;
    } else {
        // Very large or small values: 1e13 has kk 14 and 1e-7 has kk -6, both just outside the
        // plain forms. The point is left out when there is a single digit.
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out += std::to_string(kk - 1);
    }
    return out;
}

namespace {

std::string render_config(const AppConfig& c, bool keep_key) {
    std::string out = "{\n";
    // The value goes in as it is, so it must already be JSON text; strings pass through json_quote
    // first. JSON allows no comma after the final member, hence the flag.
    auto member = [&](int level, std::string_view key, const std::string& value, bool last) {
        indent(out, level);
        out += json_quote(key);
        out += ": ";
        out += value;
        if (!last) out.push_back(',');
        out.push_back('\n');
    };
    auto boolean = [](bool b) { return std::string(b ? "true" : "false"); };

    member(1, "test", boolean(c.test), false);
    // A nested object is opened and closed by hand, because member writes a single line.
    if (c.main_position) {
        indent(out, 1);
        out += "\"main_position\": {\n";
        member(2, "x", format_f32(c.main_position->x), false);
        member(2, "y", format_f32(c.main_position->y), true);
        indent(out, 1);
        out += "},\n";
    } else {
        member(1, "main_position", "null", false);
    }
    // The member is written even when the key is held back, so the array order and the set of keys
    // stay the same.
    member(1, "api_key", keep_key ? json_quote(c.api_key) : std::string("\"\""), false);
    member(1, "opacity", format_f32(c.opacity), false);
    member(1, "stealth", boolean(c.stealth), false);
    member(1, "always_on_top", boolean(c.always_on_top), false);
    member(1, "background", json_quote(color_to_text(c.background)), false);
    member(1, "text_color", json_quote(color_to_text(c.text_color)), false);
    member(1, "divider_color", json_quote(color_to_text(c.divider_color)), false);
    member(1, "response_max_width", format_f32(c.response_max_width), false);
    member(1, "response_max_height", format_f32(c.response_max_height), false);
    member(1, "response_font_size", format_f32(c.response_font_size), false);
    indent(out, 1);
    out += "\"hotkeys\": {\n";
    for (size_t i = 0; i < std::size(kHotkeyFields); ++i)
        member(2, kHotkeyFields[i].name, json_quote(c.hotkeys.*(kHotkeyFields[i].member)),
               i + 1 == std::size(kHotkeyFields));
    indent(out, 1);
    out += "},\n";
    member(1, "theme", json_quote(c.theme), false);
    member(1, "model", json_quote(c.model), false);
    // The flag marks the end of the record; a setting added below has to take it over.
    member(1, "preferred_syntax", json_quote(c.preferred_syntax), true);
    out += "}";
    return out;
}

}  // namespace

std::string write_config(const AppConfig& config) { return render_config(config, false); }
std::string write_config_keeping_key(const AppConfig& config) { return render_config(config, true); }

}  // namespace zarvik::config
