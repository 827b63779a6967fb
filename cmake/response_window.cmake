# The response window's answer: text preparation, Markdown (md4c) laid out
# with Dear ImGui, code highlighting (KSyntaxHighlighting), and long wrapped
# texts drawn a row at a time (shared with other windows).

find_package(KF5SyntaxHighlighting REQUIRED)

# Long texts drawn safely, for any window.
add_library(zarvik_wrapped_text STATIC src/ui/wrapped_text.cpp)
target_link_libraries(zarvik_wrapped_text PUBLIC zarvik_gui)

# The answer text as it goes to the renderer (no GUI; fuzzed).
add_library(zarvik_answer_text STATIC src/app/response_window/answer_text.cpp)
target_include_directories(zarvik_answer_text PUBLIC ${PROJECT_SOURCE_DIR}/src)

add_library(zarvik_markdown STATIC
  src/app/response_window/answer_images.cpp
  src/app/response_window/markdown_document.cpp
  src/app/response_window/markdown_view.cpp
  src/app/response_window/syntax_highlight.cpp)
target_link_libraries(zarvik_markdown
  PUBLIC zarvik_answer_text zarvik_wrapped_text zarvik_look PkgConfig::MD4C
  PRIVATE KF5::SyntaxHighlighting Threads::Threads PkgConfig::SPNG PkgConfig::LIBJPEG)

zarvik_test(response_markdown_test SOURCES tests/unit/response_markdown_test.cpp
  LIBS zarvik_markdown zarvik_app KF5::SyntaxHighlighting)

zarvik_test(response_images_test SOURCES tests/unit/response_images_test.cpp
  LIBS zarvik_markdown zarvik_app zarvik_png PkgConfig::LIBJPEG ZLIB::ZLIB)

# The real program draws a Markdown answer of the development service.
zarvik_test(response_render_test
  SOURCES tests/desktop/response_render_test.cpp tests/integration/devservice_process.cpp
  LIBS nlohmann_json::nlohmann_json PkgConfig::HTTPLIB PkgConfig::X11
  LABEL desktop TIMEOUT 120)
add_dependencies(response_render_test zarvik zarvik-devservice)

# Layout, streaming and parse figures, headless.
zarvik_bench(response_markdown_bench SOURCES bench/response_markdown_bench.cpp
  LIBS zarvik_markdown KF5::SyntaxHighlighting PkgConfig::MD4C)
