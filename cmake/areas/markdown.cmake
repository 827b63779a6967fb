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
  src/markdown/syntax_highlight.cpp)
target_link_libraries(zarvik_markdown
  PUBLIC zarvik_widgets PkgConfig::MD4C
  PRIVATE KF5::SyntaxHighlighting Threads::Threads PkgConfig::SPNG PkgConfig::LIBJPEG)

# Layout, streaming and parse figures, headless.
zarvik_bench(response_markdown_bench SOURCES bench/response_markdown_bench.cpp
  LIBS zarvik_markdown KF5::SyntaxHighlighting PkgConfig::MD4C)
