#pragma once
// A strict reader of multipart/form-data bodies: the service refuses a
// form that is not laid out exactly as the format requires, so a client
// that gets a byte wrong finds out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace zarvik::devservice {

struct FormPart {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    std::string_view content;  // points into the body
};

// The boundary parameter of a "multipart/form-data; boundary=..." value.
Result<std::string> form_boundary(std::string_view content_type);

// Parts in order. No preamble, no epilogue, CR LF everywhere.
Result<std::vector<FormPart>> parse_form(std::string_view body, std::string_view boundary);

// A question form: "file" (with file name and type), then optionally
// "model" and "preferred_syntax", each at most once, nothing else.
struct QuestionForm {
    FormPart file;
    std::optional<std::string> model;
    std::optional<std::string> preferred_syntax;
};
Result<QuestionForm> read_question_form(std::vector<FormPart> parts);

}  // namespace zarvik::devservice
