#pragma once
// The answer text as it goes to the Markdown renderer: code fences carry the
// user's preferred language, and long answers lose their fence languages so
// that highlighting cost stays bounded.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zarvik::app {

inline constexpr size_t kLongAnswerBytes = 12000;
inline constexpr size_t kLongAnswerLines = 400;

// A line whose text after leading blanks starts with three backquotes.
bool is_fence_line(std::string_view line);

// Lines as the answer counts them: split at line feeds, a final line feed
// does not start another line.
size_t answer_line_count(std::string_view text);

// More than kLongAnswerBytes bytes or more than kLongAnswerLines lines.
bool is_long_answer(std::string_view text);

// The text to render. With a preferred syntax every opening fence names it
// and every closing fence is bare; without one, a long answer has every
// fence bare; otherwise the text is unchanged. Rebuilt texts end each line
// with a line feed.
std::string prepare_answer_text(std::string_view text, std::optional<std::string_view> preferred_syntax);

}  // namespace zarvik::app
