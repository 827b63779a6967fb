// The answer text on its way to the renderer: fence rewriting, the
// long-answer rule, and the Markdown blocks md4c makes of the result. The
// first byte picks the preferred syntax, the rest is the answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "markdown/answer_text.h"
#include "markdown/markdown_document.h"

namespace {

using namespace zarvik::app;

std::string_view line_at(std::string_view text, size_t& start) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    return line;
}

void check_prepared(std::string_view text, std::optional<std::string_view> syntax, const std::string& out) {
    if (!syntax && !is_long_answer(text)) {
        FUZZ_CHECK(out == text);
        return;
    }
    // One line out for every line in, each ending in a line feed; only
    // fence lines change.
    FUZZ_CHECK(answer_line_count(out) == answer_line_count(text));
    FUZZ_CHECK(out.empty() || out.back() == '\n');
    size_t at_in = 0, at_out = 0, fences = 0;
    while (at_out < out.size()) {
        std::string_view in = line_at(text, at_in);
        std::string_view got = line_at(out, at_out);
        if (!in.empty() && in.back() == '\r') in.remove_suffix(1);
        if (!is_fence_line(in)) {
            FUZZ_CHECK(got == in);
            continue;
        }
        FUZZ_CHECK(is_fence_line(got));
        std::string_view tag = got.substr(got.find("```") + 3);
        FUZZ_CHECK(tag == (syntax && fences % 2 == 0 ? *syntax : std::string_view()));
        ++fences;
    }
    // Preparing again changes nothing (a line's last carriage return goes
    // each time, so only without them).
    if (out.find('\r') == std::string::npos) FUZZ_CHECK(prepare_answer_text(out, syntax) == out);
}

void check_document(const MarkdownDocument& doc) {
    for (const Block& block : doc.blocks) {
        const InlineText& c = block.content;
        uint32_t last = 0;
        for (const InlineSpan& span : c.spans) {
            FUZZ_CHECK(span.end >= last && span.end <= c.text.size());
            last = span.end;
        }
        if (!c.spans.empty()) FUZZ_CHECK(c.spans.back().end == c.text.size());
        if (block.kind == BlockKind::Heading) FUZZ_CHECK(block.level >= 1 && block.level <= 6);
        if (block.kind == BlockKind::Table) {
            FUZZ_CHECK(block.columns > 0 && block.aligns.size() == block.columns);
            FUZZ_CHECK(block.cell_ends.size() % block.columns == 0);
            uint32_t cell = 0;
            for (uint32_t end : block.cell_ends) {
                FUZZ_CHECK(end >= cell && end <= c.text.size());
                cell = end;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr std::string_view kSyntaxes[] = {"python", "cpp", "js"};
    std::optional<std::string_view> syntax;
    if (size > 0) {
        if (data[0] % 4 < 3) syntax = kSyntaxes[data[0] % 4];
        ++data;
        --size;
    }
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string out = prepare_answer_text(text, syntax);
    check_prepared(text, syntax, out);
    check_document(parse_markdown(out));
    return 0;
}
