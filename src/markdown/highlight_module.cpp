// The entry of libzarvik-highlight.so: syntax_highlight.cpp behind plain functions.
#include <KSyntaxHighlighting/Repository>

#include "markdown/highlight_module.h"

namespace {

using zarvik::app::HighlightedCode;
namespace ksh = KSyntaxHighlighting;

// Nothing checks the pointer: it must come from make_code and not yet have gone to free_code.
HighlightedCode& code_of(void* code) { return *static_cast<HighlightedCode*>(code); }
const HighlightedCode& code_of(const void* code) { return *static_cast<const HighlightedCode*>(code); }

}  // namespace

// C linkage keeps the symbol's name unmangled, so it can be looked up by the text in
// kHighlightModuleEntry.
extern "C" [[gnu::visibility("default")]] const zarvik::app::HighlightModule* zarvik_highlight_module() {
    // Static, so the returned pointer stays good while the library is loaded. interface and
    // token_size keep the defaults compiled into this module, which a caller can compare with its
    // own. Allocation and deletion of the code object both happen in here.
    static const zarvik::app::HighlightModule module{
        .load_repository = &zarvik::app::load_syntax_definitions,
        .free_repository = &zarvik::app::free_syntax_definitions,
        .definition_name_for_tag = &zarvik::app::definition_name_for_tag,
        .make_code = []() -> void* { return new HighlightedCode(); },
        .free_code = [](void* code) { delete static_cast<HighlightedCode*>(code); },
        .update = [](void* code, const ksh::Repository* repository, std::string_view tag, std::string_view text) {
            return code_of(code).update(repository, tag, text);
        },
        .tokens = [](const void* code) -> const std::vector<zarvik::app::CodeToken>& { return code_of(code).tokens(); },
        .highlighted = [](const void* code) { return code_of(code).highlighted(); },
        .work_bytes = [](const void* code) { return code_of(code).work_bytes(); },
    };
    return &module;
}
