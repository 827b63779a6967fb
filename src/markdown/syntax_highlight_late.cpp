// SyntaxRepository and HighlightedCode for the program: the module
// libzarvik-highlight.so highlights. The repository's loader loads it, off
// the GUI thread; without it code is shown plain and the reason is said
// once on standard error. Linked into the program in place of
// syntax_highlight.cpp, which the module holds.
#include <cstdio>

#include "markdown/highlight_module.h"
#include "platform/late_module.h"
#include "support/trace.h"

namespace zarvik::app {
namespace {

bool usable(const HighlightModule& module) {
    const HighlightModule expected;
    return module.interface == expected.interface && module.token_size == expected.token_size &&
           module.load_repository && module.free_repository && module.definition_name_for_tag && module.make_code &&
           module.free_code && module.update && module.tokens && module.highlighted && module.work_bytes;
}

const Result<const HighlightModule*>& highlight_module() {
    static const Result<const HighlightModule*> module = [] {
        auto loaded = platform::module_table<HighlightModule>("highlight", kHighlightModuleEntry, usable);
        if (loaded) ZARVIK_TRACE("highlight module loaded");
        else std::fprintf(stderr, "Code is shown without colours: %s\n", loaded.error().c_str());
        return loaded;
    }();
    return module;
}

// Only a repository the module made is ever handed in, so the module is there.
const HighlightModule& loaded_module() { return **highlight_module(); }

const std::vector<CodeToken> kNoTokens;

}  // namespace

KSyntaxHighlighting::Repository* load_syntax_definitions() {
    const auto& module = highlight_module();
    return module ? (*module)->load_repository() : nullptr;
}

void free_syntax_definitions(KSyntaxHighlighting::Repository* repository) {
    if (repository) loaded_module().free_repository(repository);
}

std::string definition_name_for_tag(const KSyntaxHighlighting::Repository& repository, std::string_view tag) {
    return loaded_module().definition_name_for_tag(repository, tag);
}

// The module's HighlightedCode, made by the first update with definitions.
struct HighlightedCode::Impl {
    void* code = nullptr;
    ~Impl() {
        if (code) loaded_module().free_code(code);
    }
};

HighlightedCode::HighlightedCode() : impl_(std::make_unique<Impl>()) {}
HighlightedCode::~HighlightedCode() = default;
HighlightedCode::HighlightedCode(HighlightedCode&&) noexcept = default;
HighlightedCode& HighlightedCode::operator=(HighlightedCode&&) noexcept = default;

bool HighlightedCode::update(const KSyntaxHighlighting::Repository* repository, std::string_view tag,
                             std::string_view code) {
    if (!impl_->code) {
        if (!repository) return false;  // no tokens yet, none to drop
        impl_->code = loaded_module().make_code();
    }
    return loaded_module().update(impl_->code, repository, tag, code);
}

const std::vector<CodeToken>& HighlightedCode::tokens() const {
    return impl_->code ? loaded_module().tokens(impl_->code) : kNoTokens;
}

bool HighlightedCode::highlighted() const { return impl_->code && loaded_module().highlighted(impl_->code); }

uint64_t HighlightedCode::work_bytes() const { return impl_->code ? loaded_module().work_bytes(impl_->code) : 0; }

}  // namespace zarvik::app
