// The development service's strict form reader: it is what proves the
// client's multipart bytes right, so it must refuse near misses.

#include <gtest/gtest.h>

#include "api/upload_form.h"
#include "form_parser.h"

namespace zarvik::devservice {
namespace {

const std::vector<uint8_t> kBytes{'P', 'N', 'G', '\r', '\n', '-', '-', 'x'};

std::string good_form(std::optional<std::string> model = "m", std::optional<std::string> hint = "py") {
    return api::build_upload_form(kBytes, "screenshot.png", "image/png", model, hint, "B").body;
}

std::string replaced(std::string s, std::string_view from, std::string_view to) {
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
}

TEST(DevServiceForm, AcceptsTheClientsForms) {
    for (auto [model, hint] : {std::pair<std::optional<std::string>, std::optional<std::string>>{"m", "py"},
                               {std::nullopt, "py"}, {"m", std::nullopt}, {std::nullopt, std::nullopt}}) {
        const std::string body = good_form(model, hint);
        auto parts = parse_form(body, "B");
        ASSERT_TRUE(parts) << parts.error();
        auto form = read_question_form(*parts);
        ASSERT_TRUE(form) << form.error();
        EXPECT_EQ(form->file.content, std::string(kBytes.begin(), kBytes.end()));
        EXPECT_EQ(form->file.filename, "screenshot.png");
        EXPECT_EQ(form->file.content_type, "image/png");
        EXPECT_EQ(form->model, model);
        EXPECT_EQ(form->preferred_syntax, hint);
    }
}

TEST(DevServiceForm, RefusesNearMisses) {
    const std::string good = good_form();
    const std::pair<const char*, std::string> bad_layout[] = {
        {"preamble", "x\r\n" + good},
        {"no CR LF after the closing line", good.substr(0, good.size() - 2)},
        {"epilogue", good + "more"},
        {"bare LF after a header", replaced(good, "image/png\r\n", "image/png\n")},
        {"no empty line", replaced(good, "image/png\r\n\r\n", "image/png\r\n")},
        {"unknown part header", replaced(good, "Content-Type: image/png", "X-Thing: 1")},
        {"not form-data", replaced(good, "form-data; name=\"file\"", "attachment; name=\"file\"")},
        {"no closing boundary", good.substr(0, good.rfind("--B--"))},
        {"junk after a boundary", replaced(good, "\r\n--B\r\nContent-Disposition: form-data; name=\"model\"",
                                           "\r\n--Bx\r\nContent-Disposition: form-data; name=\"model\"")},
    };
    for (const auto& [name, body] : bad_layout) {
        SCOPED_TRACE(name);
        auto parts = parse_form(body, "B");
        EXPECT_FALSE(parts && read_question_form(*parts));
    }

    auto part = [](std::string name, std::optional<std::string> file = {}) {
        return FormPart{std::move(name), file, file ? std::optional<std::string>("image/png") : std::nullopt, "v"};
    };
    const std::pair<const char*, std::vector<FormPart>> bad_parts[] = {
        {"no parts", {}},
        {"file not first", {part("model"), part("file", "a.png")}},
        {"file without a name", {part("file")}},
        {"model twice", {part("file", "a.png"), part("model"), part("model")}},
        {"wrong order", {part("file", "a.png"), part("preferred_syntax"), part("model")}},
        {"unknown part", {part("file", "a.png"), part("extra")}},
        {"model as a file", {part("file", "a.png"), part("model", "m.txt")}},
    };
    for (const auto& [name, parts] : bad_parts) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(read_question_form(parts));
    }
}

TEST(DevServiceForm, Boundary) {
    EXPECT_EQ(form_boundary("multipart/form-data; boundary=abc-123"), "abc-123");
    EXPECT_EQ(form_boundary("multipart/form-data; boundary=\"a b\""), "a b");
    EXPECT_FALSE(form_boundary("multipart/mixed; boundary=abc"));
    EXPECT_FALSE(form_boundary("multipart/form-data"));
    EXPECT_FALSE(form_boundary("multipart/form-data; boundary=" + std::string(71, 'a')));
    EXPECT_FALSE(form_boundary("multipart/form-data; boundary=a\x01"));
}

}  // namespace
}  // namespace zarvik::devservice
