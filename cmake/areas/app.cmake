# Application state and rules: the state, the frame update, the ask
# workflow, hotkey texts, registration, the forwarder and the key capture,
# window placement and the capture question. No window is drawn here (the
# windows install their draw steps into the state's hooks), and the
# platform is seen only through the facility headers, so the frame tests
# link it without any window system, audio or credential library.

add_library(zarvik_app STATIC
  src/app/app_state.cpp
  src/app/ask_workflow.cpp
  src/app/capture_question.cpp
  src/app/answer_copy.cpp
  src/app/control_commands.cpp
  src/app/frame_update.cpp
  src/app/hotkey_editor.cpp
  src/app/hotkey_forwarder.cpp
  src/app/hotkey_path.cpp
  src/app/hotkey_registration.cpp
  src/app/hotkey_strings.cpp
  src/app/portal_capture.cpp
  src/app/screenshot_permission.cpp
  src/app/shortcut_notice.cpp
  src/app/window_control.cpp)
target_link_libraries(zarvik_app PUBLIC
  zarvik_api zarvik_api_settings zarvik_config zarvik_hotkey_parse zarvik_png zarvik_platform_texts
  zarvik_gui zarvik_widgets)

zarvik_test(hotkey_unit_test
    SOURCES tests/unit/hotkey_strings_test.cpp tests/unit/hotkey_registration_test.cpp
    LIBS zarvik_app)

zarvik_test(hotkey_x11_test
    SOURCES tests/desktop/hotkey_x11_test.cpp
    LIBS zarvik_app zarvik_platform_hotkeys PkgConfig::X11
    LABEL desktop TIMEOUT 120)

zarvik_bench(hotkey_bench SOURCES bench/hotkey_bench.cpp
    LIBS zarvik_app zarvik_platform_hotkeys PkgConfig::X11)

# The capture question over the screen facility (the platform's own is
# linked here as the program links it): picture, PNG, capture file.
zarvik_test(capture_png_test SOURCES tests/unit/capture_png_test.cpp
            LIBS zarvik_app zarvik_platform_screen PkgConfig::SPNG)
zarvik_test(capture_screen_test SOURCES tests/desktop/capture_screen_test.cpp
            LIBS zarvik_app zarvik_platform_screen PkgConfig::SPNG PkgConfig::X11
            LABEL desktop)
# The Wayland path: the monitor cut on a fake portal, and the real portal's
# failures against a fake portal on a private session bus.
zarvik_test(portal_capture_test SOURCES tests/unit/portal_capture_test.cpp
            LIBS zarvik_app PkgConfig::SPNG)
zarvik_test(shortcuts_portal_test SOURCES tests/unit/shortcuts_portal_test.cpp
            LIBS zarvik_platform_portal)
zarvik_test(portal_screenshot_test SOURCES tests/integration/portal_screenshot_test.cpp
            LIBS zarvik_app zarvik_platform_portal LABEL integration)

# A helper for bench/capture_compare.sh.
add_executable(capture_once bench/capture_once.cpp)
target_link_libraries(capture_once PRIVATE zarvik_app zarvik_platform_screen)

# The hotkey editor against the real X server's key grabs.
zarvik_test(hotkey_editor_x11_test SOURCES tests/desktop/hotkey_editor_x11_test.cpp
  LIBS zarvik_app zarvik_platform_hotkeys PkgConfig::X11 LABEL desktop TIMEOUT 120)
