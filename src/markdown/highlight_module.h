#pragma once
// The code highlighter as a module of its own (libzarvik-highlight.so):
// KSyntaxHighlighting, Qt and ICU are loaded with the first answer, on the
// thread that loads the syntax definitions, not by the dynamic loader at
// start. The program's SyntaxRepository and
// HighlightedCode (syntax_highlight_late.cpp) forward to the module's.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/syntax_highlight.h"

namespace zarvik::app {

// Raised whenever what crosses between the program and the module changes.
inline constexpr uint32_t kHighlightModuleInterface = 1;
inline constexpr const char* kHighlightModuleEntry = "zarvik_highlight_module";

// `code` is the module's own HighlightedCode, made by make_code.
struct HighlightModule {
    uint32_t interface = kHighlightModuleInterface;
    size_t token_size = sizeof(CodeToken);
    // Loads the syntax definitions (blocking); the caller frees them.
    KSyntaxHighlighting::Repository* (*load_repository)() = nullptr;
    void (*free_repository)(KSyntaxHighlighting::Repository* repository) = nullptr;
    std::string (*definition_name_for_tag)(const KSyntaxHighlighting::Repository& repository,
                                           std::string_view tag) = nullptr;
    void* (*make_code)() = nullptr;
    void (*free_code)(void* code) = nullptr;
    bool (*update)(void* code, const KSyntaxHighlighting::Repository* repository, std::string_view tag,
                   std::string_view text) = nullptr;
    const std::vector<CodeToken>& (*tokens)(const void* code) = nullptr;
    bool (*highlighted)(const void* code) = nullptr;
    uint64_t (*work_bytes)(const void* code) = nullptr;
};

}  // namespace zarvik::app
