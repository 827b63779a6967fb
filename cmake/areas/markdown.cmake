# The answer: text preparation, Markdown (md4c) laid out with Dear ImGui,
# code highlighting (KSyntaxHighlighting) and the answer's pictures. The
# window that shows it is in windows/.

find_package(KF5SyntaxHighlighting REQUIRED)

add_library(zarvik_markdown STATIC
  src/markdown/answer_text.cpp
  src/markdown/answer_images.cpp
  src/markdown/markdown_document.cpp
  src/markdown/markdown_view.cpp
  src/markdown/markdown_layout.cpp
  src/markdown/markdown_draw.cpp
  src/markdown/syntax_palette.cpp
  src/markdown/syntax_repository.cpp
  src/markdown/syntax_highlight.cpp)
target_link_libraries(zarvik_markdown
  PUBLIC zarvik_widgets PkgConfig::MD4C
  PRIVATE KF5::SyntaxHighlighting Threads::Threads PkgConfig::SPNG PkgConfig::LIBJPEG)

# The highlighter as a module loaded with the syntax definitions
# (markdown/highlight_module.h); the program links syntax_highlight_late.cpp
# in place of syntax_highlight.cpp.
zarvik_late_module(highlight SOURCES src/markdown/syntax_highlight.cpp src/markdown/highlight_module.cpp
                   LIBS zarvik_support KF5::SyntaxHighlighting)
add_library(zarvik_markdown_highlight_late OBJECT src/markdown/syntax_highlight_late.cpp)
target_link_libraries(zarvik_markdown_highlight_late PUBLIC zarvik_support zarvik_platform_modules)

# Layout, streaming and parse figures, headless.
zarvik_bench(response_markdown_bench SOURCES bench/response_markdown_bench.cpp
  LIBS zarvik_markdown KF5::SyntaxHighlighting PkgConfig::MD4C)
