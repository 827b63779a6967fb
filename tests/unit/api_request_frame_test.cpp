/*
 * Checks the text-level pieces around a service request: reading the timeout setting, wording a
 * status code, decoding reply bytes and building the multipart upload body. Most rules are input
 * and output pairs, while the upload form is checked once byte for byte with a fixed boundary and
 * then by length with a generated one.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "api/request_frame.h"
#include "support/utf8.h"
#include "api/upload_form.h"

namespace zarvik::api {
namespace {

TEST(RequestFrame, TimeoutSetting) {
    // Surrounding blanks and one plus sign are allowed. Zero and unusable text give the fallback,
    // 30; 18446744073709551616, one past the 64-bit maximum, does so too instead of wrapping to 0.
    const std::pair<std::optional<std::string_view>, uint64_t> rows[] = {
        {"180", 180}, {" 42\n", 42}, {"+7", 7}, {"18446744073709551615", 18446744073709551615ull},
        {std::nullopt, 30}, {"", 30}, {"  ", 30}, {"+", 30}, {"-", 30}, {"-5", 30}, {"0", 30},
        {"+000", 30}, {"12a", 30}, {"1 2", 30}, {"++1", 30}, {"18446744073709551616", 30}, {"1.5", 30},
    };
    for (const auto& [text, want] : rows) {
        SCOPED_TRACE(text ? std::string(*text) : "(absent)");
        EXPECT_EQ(parse_timeout_setting(text, 30), want);
    }
    EXPECT_EQ(request_timeout_secs(30), 180u);  // the shipped setting
}

TEST(RequestFrame, StatusLineText) {
    EXPECT_EQ(status_line_text(404), "404 Not Found");
    EXPECT_EQ(status_line_text(500), "500 Internal Server Error");
    EXPECT_EQ(status_line_text(429), "429 Too Many Requests");
    EXPECT_EQ(status_line_text(599), "599 <unknown status code>");
    EXPECT_EQ(status_line_text(299), "299 <unknown status code>");
}

TEST(RequestFrame, ReplyTextReplacesEachInvalidSequence) {
    // EF BF BD is the replacement character U+FFFD. A cut-off but so far valid sequence becomes
    // one of them, whereas in ED A0 80 no byte can join another, giving three. Literals are split
    // before "a" and "b" because a hex escape would swallow those letters as digits.
    const std::pair<std::string, std::string> rows[] = {
        {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82" "a", "\xEF\xBF\xBD" "a"},                               // truncated: one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},           // surrogate: three
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                           // overlong
        {"end \xF0\x9F\x98", "end \xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : rows) {
        EXPECT_EQ(decode_reply_text(in), out);
        // Holds because replacing always alters an invalid text, so unchanged means valid.
        EXPECT_EQ(support::is_valid_utf8(in), in == out);
    }
}

TEST(UploadForm, BoundaryIsFreshRandomHex) {
    std::regex shape("[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}");
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::string b = make_boundary();
        EXPECT_TRUE(std::regex_match(b, shape)) << b;
        seen.insert(b);
    }
    // The set drops duplicates, so 20 entries mean that no boundary came twice.
    EXPECT_EQ(seen.size(), 20u);
}

TEST(UploadForm, ExactBytes) {
    // The zero byte and the final CR LF show that content is copied by length and untrimmed; the
    // form's own CR LF follows it.
    const std::vector<uint8_t> png{0x89, 'P', 'N', 'G', 0x00, '\r', '\n'};
    // The model and the syntax are sent trimmed, as the expected text shows.
    UploadForm form = build_upload_form(png, "screenshot.png", "image/png", " gpt-5.4 ", "  py ", "B");
    const std::string want =
        "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"screenshot.png\"\r\n"
        "Content-Type: image/png\r\n\r\n" + std::string(png.begin(), png.end()) + "\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\ngpt-5.4\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"preferred_syntax\"\r\n\r\npy\r\n"
        "--B--\r\n";
    EXPECT_EQ(form.body, want);
    EXPECT_EQ(form.content_type(), "multipart/form-data; boundary=B");
}

TEST(UploadForm, OptionalPartsAndLength) {
    struct Row {
        std::optional<std::string> model, hint;
        bool model_sent, hint_sent;
    };
    // A blank value sends no part, and neither does the hint "autodetect" in any letter case, with
    // or without blanks around it.
    const Row rows[] = {
        {std::nullopt, std::nullopt, false, false}, {"  ", "AutoDetect", false, false},
        {"m", " autodetect ", true, false},        {"", "rs", false, true},
        {"m", "\t", true, false},
    };
    const std::string boundary = make_boundary();
    const std::vector<uint8_t> wav(1000, 7);
    for (const auto& row : rows) {
        UploadForm form = build_upload_form(wav, "voice.wav", "audio/wav", row.model, row.hint, boundary);
        EXPECT_EQ(form.body.find("name=\"model\"") != std::string::npos, row.model_sent);
        EXPECT_EQ(form.body.find("name=\"preferred_syntax\"") != std::string::npos, row.hint_sent);
        // Per part: header lines with their CR LF + content + boundary + 8
        // ("--", CR LF after the boundary, the empty line, CR LF after the
        // content); closing line: boundary + 6.
        size_t length = std::string("Content-Disposition: form-data; name=\"file\"; filename=\"voice.wav\"\r\n"
                                    "Content-Type: audio/wav\r\n").size() + wav.size() + boundary.size() + 8;
        // The 1 is the length of "m", the model in each row that sends one. With a 67-character
        // boundary this part takes 46 + 1 + 67 + 8 = 122 bytes.
        if (row.model_sent)
            length += std::string("Content-Disposition: form-data; name=\"model\"\r\n").size() + 1 + boundary.size() + 8;
        // The 2 is the length of "rs"; a row with another hint needs this changed.
        if (row.hint_sent)
            length += std::string("Content-Disposition: form-data; name=\"preferred_syntax\"\r\n").size() + 2 +
                      boundary.size() + 8;
        EXPECT_EQ(form.body.size(), length + boundary.size() + 6);
    }
}

}  // namespace
}  // namespace zarvik::api
