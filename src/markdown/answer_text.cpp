/*
 * Rewrites the code fences of an answer before it is rendered, and passes every other line
 * through. The walk goes line by line: is_fence_line picks out the fences, and a running count of
 * them tells an opening fence from a closing one. A short text without a preferred syntax skips
 * the walk and is returned as a plain copy.
 */
#include "markdown/answer_text.h"

namespace zarvik::app {

namespace {

size_t leading_blanks(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i;
}

// Calls `each` with every line, without its line feed (and a '\r' before it).
template <class F>
void for_each_line(std::string_view text, F&& each) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        each(line);
        start = next;
    }
}

}  // namespace

bool is_fence_line(std::string_view line) {
    return line.substr(leading_blanks(line)).starts_with("```");
}

size_t answer_line_count(std::string_view text) {
    size_t count = 0;
    for (char c : text) count += c == '\n';
    // Counts a last line that has no line feed yet: "a\nb" and "a\nb\n" both give 2, and an empty
    // text gives 0.
    if (!text.empty() && text.back() != '\n') ++count;
    return count;
}

bool is_long_answer(std::string_view text) {
    return text.size() > kLongAnswerBytes || answer_line_count(text) > kLongAnswerLines;
}

std::string prepare_answer_text(std::string_view text, std::optional<std::string_view> preferred_syntax) {
    if (!preferred_syntax && !is_long_answer(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 64);
    size_t fences = 0;
    for_each_line(text, [&](std::string_view line) {
        if (is_fence_line(line)) {
            out.append(line.substr(0, leading_blanks(line)));
            out.append("```");
            // Fences pair up by parity: with 0, 2, 4 seen before it a fence opens, with 1, 3, 5 it
            // closes.
            if (preferred_syntax && fences % 2 == 0) out.append(*preferred_syntax);
            ++fences;
        } else {
            out.append(line);
        }
        out.push_back('\n');
    });
    return out;
}

}  // namespace zarvik::app
