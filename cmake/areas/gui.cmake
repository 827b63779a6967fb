# The GUI layer: viewports over GLFW + Dear ImGui (and a headless variant),
# window commands and embedded assets.

find_file(ZARVIK_ROBOTO_TTF Roboto-Regular.ttf
  PATHS /usr/share/fonts/truetype/roboto/unhinted/RobotoTTF
        /usr/share/fonts/truetype/roboto/unhinted
        /usr/share/fonts/truetype/roboto
  NO_DEFAULT_PATH
  DOC "Roboto Regular, embedded as Roboto-font.ttf")

set(_gen ${PROJECT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${_gen}/gui)

# Embedded assets, looked up by their path inside the assets folder.
set(_assets
  "icon.ico=${PROJECT_SOURCE_DIR}/assets/icon.ico"
  "icon.png=${PROJECT_SOURCE_DIR}/assets/icon.png"
  "macos/Info.plist.ext=${PROJECT_SOURCE_DIR}/assets/macos/Info.plist.ext")
if(ZARVIK_EMBED_ROBOTO)
  if(NOT ZARVIK_ROBOTO_TTF)
    message(FATAL_ERROR "Roboto-Regular.ttf not found: run scripts/setup.sh (fonts-roboto-unhinted)")
  endif()
  list(PREPEND _assets "Roboto-font.ttf=${ZARVIK_ROBOTO_TTF}")
endif()
set(_icon_font ${ZARVIK_FONT_CACHE}/Phosphor.ttf)
set(_asset_files)
foreach(_a ${_assets})
  string(REGEX REPLACE "^[^=]*=" "" _f "${_a}")
  list(APPEND _asset_files "${_f}")
endforeach()
string(REPLACE ";" "\\;" _assets_arg "${_assets}")
add_custom_command(
  OUTPUT ${_gen}/gui/embedded_assets_data.cpp
  COMMAND ${CMAKE_COMMAND} -DOUT=${_gen}/gui/embedded_assets_data.cpp
          "-DASSETS=${_assets_arg}" -DICON_FONT=${_icon_font}
          -P ${PROJECT_SOURCE_DIR}/cmake/gui/embed_assets.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/gui/embed_assets.cmake ${_asset_files} ${_icon_font}
  COMMENT "Embedding assets"
  VERBATIM)
set_source_files_properties(${_gen}/gui/embedded_assets_data.cpp PROPERTIES
  OBJECT_DEPENDS "${_asset_files};${_icon_font}")

# Everything that needs no screen: the layer, headless windows, the icon
# decoder, embedded assets.
add_library(zarvik_gui STATIC
  src/gui/gui.cpp
  src/gui/headless_backend.cpp
  src/gui/window_icon.cpp
  ${_gen}/gui/embedded_assets_data.cpp)
target_include_directories(zarvik_gui PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zarvik_gui PUBLIC zarvik_support PkgConfig::IMGUI PkgConfig::FREETYPE
  PkgConfig::SPNG ${CMAKE_DL_LIBS})

# The real windows: GLFW, OpenGL, and the window-system extras.
add_library(zarvik_gui_glfw STATIC src/gui/glfw_backend.cpp)
target_link_libraries(zarvik_gui_glfw PUBLIC zarvik_gui PkgConfig::GLFW OpenGL::GL
  PRIVATE zarvik_platform_window PkgConfig::X11)

zarvik_test(gui_look_test SOURCES tests/unit/gui_look_test.cpp LIBS zarvik_widgets)
zarvik_test(gui_headless_test SOURCES tests/unit/gui_headless_test.cpp
  LIBS zarvik_widgets zarvik_app)
zarvik_test(gui_fonts_test SOURCES tests/unit/gui_fonts_test.cpp LIBS zarvik_widgets zarvik_platform_fonts)
zarvik_test(gui_window_test SOURCES tests/desktop/gui_window_test.cpp
  LIBS zarvik_gui_glfw zarvik_platform_window zarvik_app zarvik_widgets PkgConfig::X11 LABEL desktop)

zarvik_bench(gui_frame_bench SOURCES bench/gui_frame_bench.cpp LIBS zarvik_widgets)
target_compile_definitions(gui_fonts_test PRIVATE
  ZARVIK_EMBED_ROBOTO=$<BOOL:${ZARVIK_EMBED_ROBOTO}>)
