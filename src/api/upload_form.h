#pragma once
// The multipart/form-data body of a question: the file part, then the
// optional "model" and "preferred_syntax" text parts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarvik::api {

struct UploadForm {
    std::string boundary;
    std::string body;
    std::string content_type() const { return "multipart/form-data; boundary=" + boundary; }
};

// Four random 64-bit numbers as 16 lower-case hex digits each, joined by "-".
std::string make_boundary();

// The model part is sent when the id is not blank; the hint when it is not
// blank and not "autodetect" in any case. Both are sent trimmed.
std::optional<std::string_view> form_model(const std::optional<std::string>& model);
std::optional<std::string_view> form_hint(const std::optional<std::string>& hint);

// The body around the upload: `head`, then the upload's bytes, then
// `tail`. Sent in three pieces, the upload is never copied.
struct UploadFormFrame {
    std::string boundary;
    std::string head;
    std::string tail;
    std::string content_type() const { return "multipart/form-data; boundary=" + boundary; }
};

UploadFormFrame frame_upload_form(std::string_view file_name, std::string_view content_type,
                                  const std::optional<std::string>& model,
                                  const std::optional<std::string>& hint, std::string boundary);

// The same body in one string, with its exact size reserved up front.
UploadForm build_upload_form(std::span<const uint8_t> upload, std::string_view file_name,
                             std::string_view content_type,
                             const std::optional<std::string>& model,
                             const std::optional<std::string>& hint, std::string boundary);

}  // namespace zarvik::api
