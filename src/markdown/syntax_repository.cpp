// The syntax definitions' loader thread, over load_syntax_definitions():
// the same for the program (whose definitions come from its module) and
// for every build that links the highlighter.
#include "markdown/syntax_highlight.h"

namespace zarvik::app {

SyntaxRepository::SyntaxRepository()
    : loader_([this] {
          repository_ = load_syntax_definitions();
          done_.store(true, std::memory_order_release);
      }) {}

SyntaxRepository::~SyntaxRepository() {
    if (loader_.joinable()) loader_.join();
    if (repository_) free_syntax_definitions(repository_);
}

const KSyntaxHighlighting::Repository* SyntaxRepository::ready() const {
    return done_.load(std::memory_order_acquire) ? repository_ : nullptr;
}

bool SyntaxRepository::loading() const { return !done_.load(std::memory_order_acquire); }

const KSyntaxHighlighting::Repository* SyntaxRepository::wait() {
    if (loader_.joinable()) loader_.join();
    return repository_;
}

}  // namespace zarvik::app
