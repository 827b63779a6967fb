# The platform layer: one header per facility under src/platform/, and here
# the implementation files and libraries of the platform being built. A port
# adds its own branch; nothing above the platform layer changes.
#
#   zarvik_platform_screen       screen capture (platform/screen_capture.h)
#   zarvik_platform_hotkeys      global hotkeys (platform/global_hotkeys.h)
#   zarvik_platform_audio        audio input (platform/audio_input.h)
#   zarvik_platform_credentials  credential store (platform/credential_store.h)
#   zarvik_platform_window       window-system extras (platform/window_extras.h)
#   zarvik_platform_browser      opening a link (platform/browser_launcher.h)
set(ZARVIK_PLATFORM "x11" CACHE STRING "Platform layer to build (x11: Linux desktop on X11)")

# The per-pixel loops (BGRX to RGBA, the PNG row filters) have run-time
# lengths, which g++'s -O2 cost model never vectorises: 3-4 times slower.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ZARVIK_PIXEL_LOOP_FLAGS -fvect-cost-model=dynamic)
endif()

# The hotkey facility's parser and interface: the same on every platform.
add_library(zarvik_hotkey_parse STATIC src/platform/global_hotkeys.cpp)
target_include_directories(zarvik_hotkey_parse PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zarvik_hotkey_parse PUBLIC zarvik_support)

# Modules loaded when first needed (platform/late_module.h): next to the
# program in a build tree, in the program's private library folder
# (lib/<multiarch triplet>/zarvik) once installed.
include(GNUInstallDirs)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(ZARVIK_MODULE_INSTALL_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/zarvik)
else()
  set(ZARVIK_MODULE_INSTALL_DIR lib/zarvik)
endif()
file(RELATIVE_PATH _module_dir_from_bin /${CMAKE_INSTALL_BINDIR} /${ZARVIK_MODULE_INSTALL_DIR})
add_library(zarvik_platform_modules STATIC src/platform/late_module_posix.cpp)
target_include_directories(zarvik_platform_modules PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zarvik_platform_modules PUBLIC zarvik_support PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(zarvik_platform_modules PRIVATE ZARVIK_MODULE_DIR_FROM_BIN="${_module_dir_from_bin}")

# zarvik_late_module(NAME SOURCES ... LIBS ...): libzarvik-NAME.so, a module
# of the program: its symbols hidden but for its entry, built with the
# program and installed in the module folder.
function(zarvik_late_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(zarvik-${name} MODULE ${M_SOURCES})
  target_include_directories(zarvik-${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(zarvik-${name} PRIVATE ${M_LIBS})
  set_target_properties(zarvik-${name} PROPERTIES PREFIX lib CXX_VISIBILITY_PRESET hidden
                        VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(zarvik-${name} PRIVATE LINKER:--as-needed)
  # Every symbol resolved at link time (sanitizer runtimes are not linked
  # into shared objects by every compiler, so not with those).
  if(NOT ZARVIK_SANITIZE AND NOT ZARVIK_TSAN AND NOT ZARVIK_FUZZ)
    target_link_options(zarvik-${name} PRIVATE LINKER:--no-undefined)
  endif()
  install(TARGETS zarvik-${name} LIBRARY DESTINATION ${ZARVIK_MODULE_INSTALL_DIR})
endfunction()

# The control channel of the running program: a Unix socket of the user's own.
add_library(zarvik_platform_control STATIC src/platform/control_socket.cpp)
target_include_directories(zarvik_platform_control PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zarvik_platform_control PUBLIC zarvik_support)

if(ZARVIK_PLATFORM STREQUAL "x11")
  # X11 + XRandR + MIT-SHM; one shared connection for the run.
  add_library(zarvik_platform_screen STATIC
      src/platform/screen_capture_x11.cpp
      src/platform/x11_screen.cpp)
  target_link_libraries(zarvik_platform_screen PUBLIC zarvik_support PRIVATE PkgConfig::X11)
  target_compile_options(zarvik_platform_screen PRIVATE ${ZARVIK_PIXEL_LOOP_FLAGS})

  # The process-wide X error handler and per-connection error traps.
  add_library(zarvik_platform_x11_errors STATIC src/platform/x11_errors.cpp)
  target_include_directories(zarvik_platform_x11_errors PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(zarvik_platform_x11_errors PRIVATE PkgConfig::X11)

  # Passive key grabs on the root window; create_global_hotkey_manager lives here.
  add_library(zarvik_platform_hotkeys STATIC src/platform/x11_hotkeys.cpp)
  target_link_libraries(zarvik_platform_hotkeys PUBLIC zarvik_hotkey_parse zarvik_platform_x11_errors
                        PRIVATE PkgConfig::X11)

  # RtAudio (PulseAudio or ALSA).
  add_library(zarvik_platform_audio STATIC src/platform/audio_input_rtaudio.cpp)
  target_link_libraries(zarvik_platform_audio PUBLIC zarvik_support PRIVATE PkgConfig::RTAUDIO)
  # The same as a module loaded by the first recording (platform/audio_input_module.h);
  # the program links audio_input_late.cpp in its place.
  zarvik_late_module(audio SOURCES src/platform/audio_input_rtaudio.cpp src/platform/audio_input_module.cpp
                     LIBS zarvik_support PkgConfig::RTAUDIO)
  add_library(zarvik_platform_audio_late OBJECT src/platform/audio_input_late.cpp)
  target_link_libraries(zarvik_platform_audio_late PUBLIC zarvik_support zarvik_platform_modules)

  # The Secret Service through libsecret.
  add_library(zarvik_platform_credentials STATIC src/platform/credential_store_secret.cpp)
  target_link_libraries(zarvik_platform_credentials PUBLIC zarvik_support PRIVATE PkgConfig::SECRET)

  # A Wayland session: the desktop portal's screenshot over GDBus, and the
  # compositor's outputs (xdg-output) for the monitor under the bar.
  set(_xdg_output_xml ${WAYLAND_PROTOCOLS_DIR}/unstable/xdg-output/xdg-output-unstable-v1.xml)
  set(_protocol_dir ${PROJECT_BINARY_DIR}/wayland-protocols)
  file(MAKE_DIRECTORY ${_protocol_dir})
  add_custom_command(
    OUTPUT ${_protocol_dir}/xdg-output-unstable-v1-client-protocol.h ${_protocol_dir}/xdg-output-unstable-v1-protocol.c
    COMMAND ${WAYLAND_SCANNER} client-header ${_xdg_output_xml} ${_protocol_dir}/xdg-output-unstable-v1-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} private-code ${_xdg_output_xml} ${_protocol_dir}/xdg-output-unstable-v1-protocol.c
    DEPENDS ${_xdg_output_xml})
  add_library(zarvik_platform_portal STATIC
      src/platform/screenshot_portal_gio.cpp
      src/platform/portal_dbus_gio.cpp
      src/platform/shortcuts_portal_gio.cpp
      src/platform/wayland_outputs.cpp
      ${_protocol_dir}/xdg-output-unstable-v1-protocol.c)
  target_include_directories(zarvik_platform_portal PUBLIC ${PROJECT_SOURCE_DIR}/src PRIVATE ${_protocol_dir})
  target_link_libraries(zarvik_platform_portal PUBLIC zarvik_support zarvik_hotkey_parse
                        PRIVATE PkgConfig::GIO PkgConfig::WAYLAND_CLIENT)

  # The system's fonts through fontconfig: which installed font draws a character.
  add_library(zarvik_platform_fonts STATIC src/platform/system_fonts_fontconfig.cpp)
  target_include_directories(zarvik_platform_fonts PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(zarvik_platform_fonts PRIVATE PkgConfig::FONTCONFIG)

  # EWMH window states, move requests and XShape input regions.
  add_library(zarvik_platform_window STATIC src/platform/window_extras_x11.cpp)
  target_include_directories(zarvik_platform_window PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(zarvik_platform_window PRIVATE PkgConfig::X11)

  # xdg-open started with an argument vector.
  add_library(zarvik_platform_browser STATIC src/platform/browser_launcher_posix.cpp)
  target_include_directories(zarvik_platform_browser PUBLIC ${PROJECT_SOURCE_DIR}/src)
else()
  message(FATAL_ERROR "No platform layer for ZARVIK_PLATFORM=${ZARVIK_PLATFORM}")
endif()
