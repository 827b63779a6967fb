# Every window: the control bar, the response window, settings (with the
# hotkey grid), key setup and the voice indicator. They draw the state and
# change it; the frame update calls them through the state's hooks.

add_library(zarvik_windows STATIC
  src/windows/control_bar.cpp
  src/windows/hotkey_grid.cpp
  src/windows/key_setup_window.cpp
  src/windows/response_window.cpp
  src/windows/settings_window.cpp
  src/windows/voice_indicator.cpp)
target_link_libraries(zarvik_windows PUBLIC zarvik_app zarvik_markdown zarvik_widgets zarvik_platform_browser)
set_source_files_properties(src/windows/key_setup_window.cpp PROPERTIES
  COMPILE_DEFINITIONS "ZARVIK_WEB_ORIGIN=\"${ZARVIK_WEB_ORIGIN}\"")

# Whole frames of the program on headless windows.
zarvik_test(app_frame_test SOURCES tests/unit/app_frame_test.cpp LIBS zarvik_windows)

# Folders include only the folders below them, src/app stays behind the
# facility headers, and the frame tests need no platform library.
add_test(NAME app_seams_test
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/layout/seams_test.sh ${PROJECT_SOURCE_DIR}
          $<TARGET_FILE:app_frame_test>)
set_tests_properties(app_seams_test PROPERTIES LABELS unit)

zarvik_test(ui_key_setup_test SOURCES tests/unit/ui_key_setup_test.cpp LIBS zarvik_windows)
zarvik_test(ui_settings_test SOURCES tests/unit/ui_settings_test.cpp LIBS zarvik_windows)

zarvik_test(response_markdown_test SOURCES tests/unit/response_markdown_test.cpp
  LIBS zarvik_windows KF5::SyntaxHighlighting)
zarvik_test(response_images_test SOURCES tests/unit/response_images_test.cpp
  LIBS zarvik_windows zarvik_png PkgConfig::LIBJPEG ZLIB::ZLIB)

# One headless settings-window frame, at rest and while a slider is dragged.
zarvik_bench(settings_frame_bench SOURCES bench/settings_frame_bench.cpp LIBS zarvik_windows)
