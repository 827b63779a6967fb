// The development service's form reader: the first line is the request's
// Content-Type, the rest is the body.

#include <cstdint>
#include <string_view>

#include "form_parser.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zarvik::devservice;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t eol = input.find('\n');
    std::string_view header = input.substr(0, eol);
    std::string_view body = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
    auto boundary = form_boundary(header);
    if (!boundary) return 0;
    auto parts = parse_form(body, *boundary);
    if (!parts) return 0;
    for (const auto& part : *parts) {
        // Every part's content lies inside the body.
        FUZZ_CHECK(part.content.data() >= body.data());
        FUZZ_CHECK(part.content.data() + part.content.size() <= body.data() + body.size());
    }
    (void)read_question_form(std::move(*parts));
    return 0;
}
