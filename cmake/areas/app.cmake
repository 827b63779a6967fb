# The program core: application state, frame loop, ask workflow, control
# bar. It sees the platform only through the facility headers, so the frame
# tests link it without any window system, audio or credential library.

add_library(zarvik_app STATIC
  src/app/app_state.cpp
  src/app/ask_workflow.cpp
  src/app/control_bar.cpp
  src/app/control_commands.cpp
  src/app/hotkey_path.cpp
  src/app/frame_update.cpp
  src/app/shortcut_notice.cpp
  src/app/voice_indicator.cpp
  src/app/hotkey_editor.cpp
  src/app/response_window/response_window.cpp)
target_link_libraries(zarvik_app PUBLIC
  zarvik_api zarvik_api_settings zarvik_config zarvik_hotkeys
  zarvik_screen_capture zarvik_look zarvik_window_control zarvik_gui)
target_link_libraries(zarvik_app PUBLIC zarvik_markdown)

# The program itself: the wiring builds the real services over this
# platform's facilities and starts the loop.
target_sources(zarvik PRIVATE src/program/program.cpp src/program/command_line.cpp
  src/program/instance.cpp)

# zarvik --doctor: the session's facts, over this platform's facilities.
add_library(zarvik_doctor STATIC src/program/doctor.cpp)
target_link_libraries(zarvik_doctor PUBLIC zarvik_api zarvik_app zarvik_platform_screen zarvik_platform_portal)
target_link_libraries(zarvik PRIVATE zarvik_doctor)
zarvik_test(doctor_test SOURCES tests/unit/doctor_test.cpp LIBS zarvik_doctor)
target_link_libraries(zarvik PRIVATE zarvik_version CLI11::CLI11
  zarvik_app zarvik_gui_glfw zarvik_voice_capture zarvik_platform_control
  zarvik_platform_screen zarvik_platform_portal zarvik_platform_hotkeys zarvik_platform_credentials
  zarvik_platform_fonts)

zarvik_test(app_frame_test SOURCES tests/unit/app_frame_test.cpp LIBS zarvik_app)

# The control channel over a real socket, with `zarvik --send` as the sender.
zarvik_test(control_channel_test SOURCES tests/integration/control_channel_test.cpp
  LIBS zarvik_app zarvik_platform_control LABEL integration TIMEOUT 120)
add_dependencies(control_channel_test zarvik)

# sway's bindsym lines running `zarvik --send`, typed with wtype while a
# native Wayland window has the keyboard.
zarvik_test(hotkeys_sway_test
  SOURCES tests/wayland/hotkeys_sway_test.cpp tests/integration/devservice_process.cpp
  LIBS nlohmann_json::nlohmann_json PkgConfig::HTTPLIB PkgConfig::X11 LABEL wayland TIMEOUT 180)
add_dependencies(hotkeys_sway_test zarvik zarvik-devservice)

# src/app stays behind the facility headers and the frame tests need no
# platform library.
add_test(NAME app_seams_test
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/layout/seams_test.sh ${PROJECT_SOURCE_DIR}
          $<TARGET_FILE:app_frame_test>)
set_tests_properties(app_seams_test PROPERTIES LABELS unit)

# The real binary against the development service on a private desktop.
zarvik_test(app_e2e_test
  SOURCES tests/desktop/app_e2e_test.cpp tests/integration/devservice_process.cpp
  LIBS nlohmann_json::nlohmann_json PkgConfig::HTTPLIB PkgConfig::X11
  LABEL desktop TIMEOUT 120)
add_dependencies(app_e2e_test zarvik zarvik-devservice)

# Start-up time, idle CPU and peak memory of the real program (bench/program_bench.sh).
zarvik_bench(program_bench
  SOURCES bench/program_bench.cpp tests/integration/devservice_process.cpp
  LIBS nlohmann_json::nlohmann_json PkgConfig::HTTPLIB PkgConfig::X11)
target_include_directories(program_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(program_bench PRIVATE ZARVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(program_bench zarvik zarvik-devservice)

# What the user waits for (bench/question_speed.py): the time to a visible
# window, and the floor it is held against, a bare GLFW window with a GL
# context (the team's reference program, kept as it is).
add_executable(window_timer bench/window_timer.cpp)
target_link_libraries(window_timer PRIVATE PkgConfig::X11)
add_executable(bare_window bench/bare_window.cpp)
target_link_libraries(bare_window PRIVATE PkgConfig::GLFW OpenGL::GL)

# The real binary on the headless sway session: the upload is the output under the bar.
zarvik_test(app_wayland_e2e_test
  SOURCES tests/wayland/app_wayland_e2e_test.cpp tests/integration/devservice_process.cpp
  LIBS nlohmann_json::nlohmann_json PkgConfig::HTTPLIB PkgConfig::X11 PkgConfig::X11
  LABEL wayland TIMEOUT 180)
add_dependencies(app_wayland_e2e_test zarvik zarvik-devservice)

# The key setup window and the settings window draw from the application state.
target_sources(zarvik_app PRIVATE
  src/ui/hotkey_grid.cpp
  src/ui/key_field.cpp
  src/ui/key_setup_window.cpp
  src/ui/settings_window.cpp
  src/ui/web_link.cpp
  src/ui/window_widgets.cpp)
set_source_files_properties(src/ui/web_link.cpp PROPERTIES
  COMPILE_DEFINITIONS "ZARVIK_WEB_ORIGIN=\"${ZARVIK_WEB_ORIGIN}\"")

zarvik_test(ui_key_setup_test SOURCES tests/unit/ui_key_setup_test.cpp LIBS zarvik_app)
zarvik_test(ui_settings_test SOURCES tests/unit/ui_settings_test.cpp LIBS zarvik_app)

# The answer's rendering, its tests and benchmarks.
include(cmake/response_window.cmake)

# The key setup and settings windows of the real binary against the development service.
zarvik_test(ui_windows_e2e_test
  SOURCES tests/desktop/ui_windows_e2e_test.cpp tests/integration/devservice_process.cpp
  LIBS nlohmann_json::nlohmann_json PkgConfig::HTTPLIB PkgConfig::X11 zarvik_platform_credentials
  LABEL desktop TIMEOUT 120)
add_dependencies(ui_windows_e2e_test zarvik zarvik-devservice)

# One headless settings-window frame, at rest and while a slider is dragged.
zarvik_bench(settings_frame_bench SOURCES bench/settings_frame_bench.cpp LIBS zarvik_app)

# Holding the voice hotkey in the real program shows the indicator under the bar.
zarvik_test(voice_indicator_e2e_test
  SOURCES tests/desktop/voice_indicator_e2e_test.cpp tests/integration/devservice_process.cpp
  LIBS nlohmann_json::nlohmann_json PkgConfig::HTTPLIB PkgConfig::X11
  LABEL desktop TIMEOUT 120)
add_dependencies(voice_indicator_e2e_test zarvik zarvik-devservice)

# The hotkey editor against the real X server's key grabs.
zarvik_test(hotkey_editor_x11_test SOURCES tests/desktop/hotkey_editor_x11_test.cpp
  LIBS zarvik_app zarvik_platform_hotkeys PkgConfig::X11 LABEL desktop TIMEOUT 120)

# CPU of the program while the voice indicator shows, beside the loading
# placeholder (bench/voice_indicator_bench.sh).
zarvik_bench(voice_indicator_bench
  SOURCES bench/voice_indicator_bench.cpp tests/integration/devservice_process.cpp
  LIBS nlohmann_json::nlohmann_json PkgConfig::HTTPLIB PkgConfig::X11)
target_include_directories(voice_indicator_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(voice_indicator_bench PRIVATE ZARVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(voice_indicator_bench zarvik zarvik-devservice)
