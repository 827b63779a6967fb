#pragma once
// The click-through window under the bar that shows the current answer,
// its status, or the error.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "markdown/markdown_view.h"
#include "markdown/syntax_highlight.h"
#include "support/channel.h"
#include "widgets/wrapped_text.h"

namespace zarvik::app {

// What the response window keeps from frame to frame: the syntax
// definitions, the answer's parsed and laid-out Markdown, the line
// measurements the sizing needs, and the error box's rows.
struct ResponseRender {
    // Code is highlighted unless `highlighting` is false.
    explicit ResponseRender(bool highlighting = true);

    bool highlighting = true;
    // The syntax definitions, loading off the GUI thread from the first
    // answer on; joined when this goes away.
    std::unique_ptr<SyntaxRepository> syntax;
    MarkdownView view;
    AnswerImages images;  // the answer's pictures; textures go back with the answer
    bool wake_installed = false;

    // The answer the cache follows, as it was last taken in: its serial
    // and its text so far (the next piece starts at source.size()).
    uint64_t source_serial = 0;
    std::string source;
    std::optional<std::string> source_syntax;
    ui::WidestLine answer_widest;
    std::string code;
    float code_widest = 0.0f;
    ui::FontMetrics measure_body, measure_mono;  // the fonts the widths were measured in
    float measure_size = 0.0f;

    // Long answers are parsed on a worker, at most once per four times the
    // cost of the last parse; the result comes back through `parsing`.
    struct Parsed {
        std::string text;  // the prepared text
        MarkdownDocument doc;
        std::chrono::steady_clock::duration cost{};
    };
    std::optional<support::Receiver<Parsed>> parsing;  // the parse running now
    bool view_behind = false;  // the answer moved on since the last parse began
    std::chrono::steady_clock::time_point last_sync{};
    std::chrono::steady_clock::duration last_sync_cost{};
    std::function<void()> wake;  // asks for a frame from any thread

    std::string error;
    float error_widest = 0.0f;
    ui::WrappedText error_box;
};

// Answers at least this long are parsed off the GUI thread.
inline constexpr size_t kPacedAnswerBytes = 256 * 1024;

// Installs the response window's draw and scroll steps into the state's
// hooks; the syntax definitions load with the first answer.
void install_response_window(AppState& state, bool highlighting = true);

// Forgets the answer: its parsed text, its measurements and its pictures.
void release_answer(ResponseRender& render);

// Draws the response window as a child of the main window's frame.
void draw_response_window(AppState& state, gui::Frame& frame);
// Applies this frame's scroll over the main window to the answer.
void scroll_response(AppState& state, gui::Frame& frame);

// Width the window asks for: at least the bar (and 470), at most the
// configured maximum; grows with the widest line of the error or answer.
float response_width(float natural, float main_width, float max_width);

// The natural width of an answer from its widest text line, its widest
// code line and the toolkit's item spacing.
float answer_natural_width(float widest_text, float widest_code, float item_spacing);

// Height of the window after drawing: content plus the rest of the panel,
// between 180 and the maximum.
float fitted_response_height(float content, float panel, float visible, float max_height);

}  // namespace zarvik::app
