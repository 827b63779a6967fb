#pragma once
// Code highlighting of fenced blocks: the syntax repository, loaded once off
// the GUI thread; the lookup of a fence tag; incremental highlighting of a
// block that grows while the answer streams; and the two palettes, named
// "base16-ocean.dark" and "base16-ocean.light".

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace KSyntaxHighlighting {
class Repository;
}

namespace zarvik::app {

// The highlighter's text styles (the order of its style table), kept as a byte.
enum class CodeStyle : uint8_t {
    Normal, Keyword, Function, Variable, ControlFlow, Operator, BuiltIn, Extension, Preprocessor,
    Attribute, Char, SpecialChar, String, VerbatimString, SpecialString, Import, DataType, DecVal,
    BaseN, Float, Constant, Comment, Documentation, Annotation, CommentVar, RegionMarker,
    Information, Warning, Alert, Error, Others,
};
inline constexpr size_t kCodeStyleCount = 31;

// Straight-alpha RGBA packed as Dear ImGui draws it (IM_COL32).
using PackedColour = uint32_t;

struct SyntaxPalette {
    std::string_view name;
    PackedColour background;  // the code block
    std::array<PackedColour, kCodeStyleCount> styles;
};

inline constexpr std::string_view kDarkSyntaxTheme = "base16-ocean.dark";
inline constexpr std::string_view kLightSyntaxTheme = "base16-ocean.light";

const SyntaxPalette& syntax_palette(bool light);

// The syntax definitions, loaded on a thread of their own from construction
// on. Never blocks the caller except in wait() and the destructor, which
// joins the loader.
class SyntaxRepository {
public:
    SyntaxRepository();
    ~SyntaxRepository();
    SyntaxRepository(const SyntaxRepository&) = delete;
    SyntaxRepository& operator=(const SyntaxRepository&) = delete;

    // The loaded repository, or null while it is still loading (or when
    // the highlighter could not be loaded: code is then shown plain).
    const KSyntaxHighlighting::Repository* ready() const;
    // Whether the loader is still at work.
    bool loading() const;
    // Waits until loading has finished (tests and benchmarks); null when
    // the highlighter could not be loaded.
    const KSyntaxHighlighting::Repository* wait();

private:
    KSyntaxHighlighting::Repository* repository_ = nullptr;  // owned; freed by the destructor
    std::atomic<bool> done_{false};
    std::thread loader_;
};

// Loads the syntax definitions (blocking): the highlighter's own repository,
// or null when the highlighter cannot be loaded. The program's build asks
// its module (syntax_highlight_late.cpp), every other build the linked
// highlighter (syntax_highlight.cpp). SyntaxRepository calls these.
KSyntaxHighlighting::Repository* load_syntax_definitions();
void free_syntax_definitions(KSyntaxHighlighting::Repository* repository);

// Name of the definition a fence tag selects ("" when none): by file
// extension first ("py" is Python), then by name, ignoring case.
std::string definition_name_for_tag(const KSyntaxHighlighting::Repository& repository, std::string_view tag);

// A piece of a code block in one style; offsets are bytes of the code text.
struct CodeToken {
    uint32_t begin = 0;
    uint32_t end = 0;
    CodeStyle style = CodeStyle::Normal;
    friend bool operator==(const CodeToken&, const CodeToken&) = default;
};

// The highlighting of one code block, kept while its text only grows:
// complete lines are highlighted once, and a longer text continues from the
// state after the last complete line.
class HighlightedCode {
public:
    HighlightedCode();
    ~HighlightedCode();
    HighlightedCode(HighlightedCode&&) noexcept;
    HighlightedCode& operator=(HighlightedCode&&) noexcept;

    // Brings the tokens up to `code` in the language of `tag`. A null
    // repository or a tag without a definition leaves no tokens (plain text).
    // True when the tokens changed.
    bool update(const KSyntaxHighlighting::Repository* repository, std::string_view tag, std::string_view code);

    const std::vector<CodeToken>& tokens() const;
    bool highlighted() const;
    // Bytes handed to the highlighter so far (work done, for measurements).
    uint64_t work_bytes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zarvik::app
