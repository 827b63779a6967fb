/*
 * Wraps an upload in multipart/form-data framing. One function makes the text before and after the
 * upload, and the one-string form only joins those pieces around the bytes. The line break before
 * a delimiter belongs to the delimiter, not to the part's content, so the tail starts with one.
 * Head, tail and content type must carry the same boundary, which therefore travels with the
 * frame.
 */
#include "api/upload_form.h"

#include <cinttypes>
#include <cstdio>
#include <random>

#include "support/text.h"

namespace zarvik::api {

// Always 67 characters, 4 * 16 digits and 3 dashes, which stays within the 70 that multipart
// allows for a boundary.
std::string make_boundary() {
    std::random_device device;
    std::string out;
    for (int i = 0; i < 4; ++i) {
        uint64_t n = (uint64_t(device()) << 32) | uint64_t(device());
        char hex[17];
        // Zero padding keeps the length fixed: 0x2a gives 000000000000002a. The buffer holds 16
        // digits and the terminator.
        std::snprintf(hex, sizeof hex, "%016" PRIx64, n);
        if (i) out += '-';
        out += hex;
    }
    return out;
}

// The result is a view into `model`, so that string must outlive it and stay unchanged.
std::optional<std::string_view> form_model(const std::optional<std::string>& model) {
    if (!model) return std::nullopt;
    std::string_view v = support::trim(*model);
    if (v.empty()) return std::nullopt;
    return v;
}

std::optional<std::string_view> form_hint(const std::optional<std::string>& hint) {
    if (!hint) return std::nullopt;
    std::string_view v = support::trim(*hint);
    // " AutoDetect " is trimmed, matches in any case, and yields no part.
    if (v.empty() || support::equals_ignore_ascii_case(v, "autodetect")) return std::nullopt;
    return v;
}

namespace {

std::string part_head(std::string_view boundary, std::string_view name,
                      std::optional<std::string_view> file_name,
                      std::optional<std::string_view> content_type) {
    std::string h;
    h.append("--").append(boundary).append("\r\n");
    h.append("Content-Disposition: form-data; name=\"").append(name).append("\"");
    if (file_name) h.append("; filename=\"").append(*file_name).append("\"");
    h.append("\r\n");
    if (content_type) h.append("Content-Type: ").append(*content_type).append("\r\n");
    // The empty line ends the part's headers; content follows directly.
    h.append("\r\n");
    return h;
}

}  // namespace

UploadFormFrame frame_upload_form(std::string_view file_name, std::string_view content_type,
                                  const std::optional<std::string>& model,
                                  const std::optional<std::string>& hint, std::string boundary) {
    UploadFormFrame frame;
    frame.head = part_head(boundary, "file", file_name, content_type);
    std::string& tail = frame.tail;
    // The leading line break closes the part before it, here the upload's bytes.
    if (auto m = form_model(model)) tail.append("\r\n").append(part_head(boundary, "model", {}, {})).append(*m);
    if (auto s = form_hint(hint))
        tail.append("\r\n").append(part_head(boundary, "preferred_syntax", {}, {})).append(*s);
    // The two dashes after the boundary mark the end of the form. Without optional parts this is
    // the whole tail.
    tail.append("\r\n--").append(boundary).append("--\r\n");
    // Moved last, since the lines above still read it.
    frame.boundary = std::move(boundary);
    return frame;
}

UploadForm build_upload_form(std::span<const uint8_t> upload, std::string_view file_name,
                             std::string_view content_type,
                             const std::optional<std::string>& model,
                             const std::optional<std::string>& hint, std::string boundary) {
    UploadFormFrame frame = frame_upload_form(file_name, content_type, model, hint, std::move(boundary));
    UploadForm form;
    form.body.reserve(frame.head.size() + upload.size() + frame.tail.size());
    form.body.append(frame.head);
    // Appended by length, so zero bytes in the upload are kept.
    form.body.append(reinterpret_cast<const char*>(upload.data()), upload.size());
    form.body.append(frame.tail);
    form.boundary = std::move(frame.boundary);
    return form;
}

}  // namespace zarvik::api
