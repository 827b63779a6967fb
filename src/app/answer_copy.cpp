/*
 * Finds the text to copy and hands it to the clipboard hook. The block search goes through the
 * Markdown once, line by line, holding the block being read and the last one finished. Both copy
 * functions return false and leave the clipboard alone when there is no answer or no hook.
 */
#include "app/answer_copy.h"

#include <vector>

#include "app/app_state.h"

namespace zarvik::app {

namespace {

// A fence line: up to three spaces, then at least three ` or ~. Returns the
// fence character and its run length, or 0.
std::pair<char, size_t> fence_of(std::string_view line) {
    // Skips at most three spaces; with four, the character tested next is itself a space, so the
    // line is no fence.
    size_t i = 0;
    while (i < line.size() && i < 3 && line[i] == ' ') ++i;
    if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return {0, 0};
    const char c = line[i];
    size_t n = 0;
    while (i + n < line.size() && line[i + n] == c) ++n;
    return n >= 3 ? std::pair{c, n} : std::pair<char, size_t>{0, 0};
}

}  // namespace

std::optional<std::string> last_code_block(std::string_view markdown) {
    std::optional<std::string> last;
    std::optional<std::string> open;
    char open_char = 0;
    size_t open_length = 0;
    size_t at = 0;
    while (at <= markdown.size()) {
        size_t end = markdown.find('\n', at);
        if (end == std::string_view::npos) end = markdown.size();
        std::string_view line = markdown.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto [c, n] = fence_of(line);
        if (!open) {
            // The rest of an opening line, such as a language name, is dropped.
            if (c) {
                open = std::string();
                open_char = c;
                open_length = n;
            }
        } else if (c == open_char && n >= open_length &&
                   line.find_first_not_of(std::string(1, c) + " ", line.find(c)) == std::string_view::npos) {
            // A closing fence has the same character, at least the opening length, and nothing
            // else but spaces. Inside a block opened with four backticks, a line of three is
            // therefore content.
            last = std::move(*open);
            open.reset();
        } else {
            *open += line;
            *open += '\n';
        }
        if (end == markdown.size()) break;
        at = end + 1;
    }
    // An unfinished block comes after any finished one, so it wins.
    if (open) last = std::move(*open);
    return last;
}

bool copy_answer(AppState& s) {
    if (!s.answer || s.answer->text.empty()) return false;
    if (!s.hooks.set_clipboard) return false;
    s.hooks.set_clipboard(s.answer->text);
    return true;
}

bool copy_last_code_block(AppState& s) {
    if (!s.answer) return false;
    std::optional<std::string> code = last_code_block(s.answer->text);
    // The answer's separate code is used only when its text has no fenced block; an empty fenced
    // block still counts as found.
    if (!code && !s.answer->code.empty()) code = s.answer->code;
    if (!code) return false;
    if (!s.hooks.set_clipboard) return false;
    s.hooks.set_clipboard(*code);
    return true;
}

}  // namespace zarvik::app
