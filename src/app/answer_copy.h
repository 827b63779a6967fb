#pragma once
// What the bar's menu copies: the answer's Markdown text, or its last code
// block.

#include <optional>
#include <string>
#include <string_view>

namespace zarvik::app {

class AppState;

// Copies the answer's Markdown text, or its last code block, to the
// clipboard (the program's, kept while it runs); false when there is
// nothing to copy.
bool copy_answer(AppState& state);
bool copy_last_code_block(AppState& state);

// The text of the last fenced code block of `markdown` (``` or ~~~), without
// its fences; a block still open at the end (an answer that streams) counts.
// None when the text has no code block.
std::optional<std::string> last_code_block(std::string_view markdown);

}  // namespace zarvik::app
