# Widgets: the shared look, fonts, icon glyphs, wrapped text, key caps,
# chips and fields. They take fonts, colours and values, never the
# application state: nothing here links the layers above.

set(_gen ${PROJECT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${_gen}/widgets)

# Icon names of the icon font, from its style sheet.
add_custom_command(
  OUTPUT ${_gen}/widgets/icon_names.inc
  COMMAND ${CMAKE_COMMAND} -DCSS=${ZARVIK_FONT_CACHE}/Phosphor.css -DOUT=${_gen}/widgets/icon_names.inc
          -P ${PROJECT_SOURCE_DIR}/cmake/gui/icon_names.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/gui/icon_names.cmake ${ZARVIK_FONT_CACHE}/Phosphor.css
  COMMENT "Reading icon names"
  VERBATIM)

add_library(zarvik_widgets STATIC
  src/widgets/look_and_feel.cpp
  src/widgets/fonts.cpp
  src/widgets/icons.cpp
  src/widgets/wrapped_text.cpp
  src/widgets/window_widgets.cpp
  src/widgets/key_field.cpp
  src/widgets/key_cap.cpp
  src/widgets/panel.cpp
  ${_gen}/widgets/icon_names.inc)
target_include_directories(zarvik_widgets PRIVATE ${_gen}/widgets)
target_link_libraries(zarvik_widgets PUBLIC zarvik_gui zarvik_config zarvik_platform_texts)
