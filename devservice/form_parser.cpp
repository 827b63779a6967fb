/*
 * Turns a multipart/form-data request into a checked question form, in steps that feed each other:
 * form_boundary takes the separator from the Content-Type value, parse_form cuts the body at it,
 * and read_question_form checks which parts came and in what order. Each step returns a Result,
 * and the first departure from the layout ends it with a message saying what was wrong. Part
 * contents are views into the request body, so the body has to outlive both the parts and the
 * finished form's file.
 */
#include "form_parser.h"

#include "support/text.h"

namespace zarvik::devservice {
namespace {

using support::equals_ignore_ascii_case;
using support::starts_with;
constexpr auto trim = support::trim_ascii;

bool boundary_char(char c) {
    // RFC 2046 bchars (space allowed, but not last).
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

// Reads name="value" from a parameter list like `; name="file"; filename="x"`.
Result<std::string> quoted_param(std::string_view text, std::string_view key, bool required,
                                 bool& found) {
    found = false;
    // The leading "; " keeps a search for name from matching inside filename="x", where the text
    // before name=" is "file".
    std::string needle = "; " + std::string(key) + "=\"";
    size_t at = text.find(needle);
    if (at == std::string_view::npos) {
        if (required) return fail("Content-Disposition has no " + std::string(key));
        // An absent optional parameter is a success with an empty value, so the caller must look
        // at found to tell it from filename="".
        return std::string();
    }
    size_t start = at + needle.size();
    size_t end = text.find('"', start);
    if (end == std::string_view::npos) return fail("unterminated " + std::string(key));
    found = true;
    return std::string(text.substr(start, end - start));
}

}  // namespace

Result<std::string> form_boundary(std::string_view content_type) {
    std::string_view ct = trim(content_type);
    constexpr std::string_view kPrefix = "multipart/form-data;";
    if (!starts_with(ct, kPrefix)) return fail("Content-Type is not multipart/form-data");
    std::string_view rest = trim(ct.substr(kPrefix.size()));
    if (!starts_with(rest, "boundary=")) return fail("Content-Type has no boundary");
    std::string_view b = rest.substr(9);
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
    if (b.empty() || b.size() > 70 || b.back() == ' ') return fail("bad boundary length");
    // The boundary runs to the end of the header, so a further parameter after it fails here: ';'
    // is not an allowed character.
    for (char c : b)
        if (!boundary_char(c)) return fail("bad character in boundary");
    return std::string(b);
}

Result<std::vector<FormPart>> parse_form(std::string_view body, std::string_view boundary) {
    const std::string open = "--" + std::string(boundary);
    // The CR LF before a boundary belongs to the delimiter, not to the content, so a file that
    // ends in its own newline keeps it.
    const std::string delimiter = "\r\n" + open;
    if (!starts_with(body, open + "\r\n")) return fail("body does not begin with the boundary line");
    size_t pos = open.size() + 2;

    std::vector<FormPart> parts;
    while (true) {
        FormPart part;
        bool have_disposition = false;
        // Header lines up to the empty line.
        while (true) {
            size_t eol = body.find("\r\n", pos);
            if (eol == std::string_view::npos) return fail("part headers do not end");
            std::string_view line = body.substr(pos, eol - pos);
            pos = eol + 2;
            // pos is already past the empty line here, so it stands on the first byte of the
            // content.
            if (line.empty()) break;
            size_t colon = line.find(':');
            if (colon == std::string_view::npos) return fail("malformed part header");
            std::string_view name = line.substr(0, colon);
            std::string_view value = trim(line.substr(colon + 1));
            if (equals_ignore_ascii_case(name, "Content-Disposition")) {
                if (have_disposition) return fail("Content-Disposition given twice");
                if (!starts_with(value, "form-data;")) return fail("disposition is not form-data");
                // Nine characters drop "form-data" but keep its semicolon, which quoted_param
                // needs to find the first parameter.
                std::string_view params = value.substr(9);
                bool found = false;
                auto part_name = quoted_param(params, "name", true, found);
                if (!part_name) return fail(part_name.error());
                part.name = *part_name;
                auto filename = quoted_param(params, "filename", false, found);
                if (!filename) return fail(filename.error());
                if (found) part.filename = *filename;
                have_disposition = true;
            } else if (equals_ignore_ascii_case(name, "Content-Type")) {
                if (part.content_type) return fail("Content-Type given twice in a part");
                part.content_type = std::string(value);
            } else {
                return fail("unexpected part header " + std::string(name));
            }
        }
        if (!have_disposition) return fail("part without Content-Disposition");

        // The first delimiter ends the part, so the client must choose a boundary that its content
        // does not contain. Empty content gives end == pos.
        size_t end = body.find(delimiter, pos);
        if (end == std::string_view::npos) return fail("part content does not end with the boundary");
        part.content = body.substr(pos, end - pos);
        parts.push_back(std::move(part));
        pos = end + delimiter.size();

        std::string_view after = body.substr(pos);
        // This exact match has to come before the prefix test below, which would otherwise refuse
        // a proper ending as well.
        if (after == "--\r\n") return parts;
        if (starts_with(after, "--")) return fail("bytes after the closing boundary");
        if (!starts_with(after, "\r\n")) return fail("boundary line not followed by CR LF");
        pos += 2;
    }
}

Result<QuestionForm> read_question_form(std::vector<FormPart> parts) {
    if (parts.empty() || parts[0].name != "file") return fail("the first part must be \"file\"");
    if (!parts[0].filename || !parts[0].content_type)
        return fail("the file part needs a file name and a Content-Type");
    QuestionForm form{std::move(parts[0]), std::nullopt, std::nullopt};
    // The text parts follow in this order, each at most once.
    size_t i = 1;
    // i moves on only at a match, which enforces the order: after file, preferred_syntax, model
    // the loop stops at i = 2 of 3 parts, and model is reported as unexpected.
    for (const char* name : {"model", "preferred_syntax"}) {
        if (i < parts.size() && parts[i].name == name) {
            if (parts[i].filename || parts[i].content_type)
                return fail(std::string("\"") + name + "\" must be a plain text part");
            std::string value(parts[i].content);
            // Trimming serves the emptiness test alone; the value is stored with its spaces as
            // sent.
            if (trim(value).empty()) return fail(std::string("\"") + name + "\" is empty");
            (std::string_view(name) == "model" ? form.model : form.preferred_syntax) = std::move(value);
            ++i;
        }
    }
    if (i != parts.size()) return fail("unexpected part \"" + parts[i].name + "\"");
    return form;
}

}  // namespace zarvik::devservice
