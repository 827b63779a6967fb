# The program itself: the wiring builds the real services over this
# platform's facilities and starts the loop. Then the tests and benchmarks
# that run the real binary.

add_executable(zarvik src/main.cpp src/program/program.cpp src/program/command_line.cpp
  src/program/instance.cpp)
target_link_libraries(zarvik PRIVATE zarvik_version CLI11::CLI11
  zarvik_windows zarvik_gui_glfw zarvik_voice_capture zarvik_platform_control
  zarvik_platform_screen zarvik_platform_portal zarvik_platform_hotkeys zarvik_platform_credentials
  zarvik_platform_fonts)
# Libraries that only modules need are loaded with them, when first needed:
# the program's objects define what the modules do (an object is always
# linked, so the archives' own definitions are never pulled in), and a
# library nothing in the program calls is left off its list.
target_link_libraries(zarvik PRIVATE zarvik_http_late zarvik_platform_audio_late zarvik_markdown_highlight_late)
target_link_options(zarvik PRIVATE LINKER:--as-needed)
add_dependencies(zarvik zarvik-http zarvik-audio zarvik-highlight)

# zarvik --doctor: the session's facts, over this platform's facilities.
add_library(zarvik_doctor STATIC src/program/doctor.cpp)
target_link_libraries(zarvik_doctor PUBLIC zarvik_api zarvik_app zarvik_platform_screen zarvik_platform_portal
                      zarvik_platform_modules)
target_link_libraries(zarvik PRIVATE zarvik_doctor)
zarvik_test(doctor_test SOURCES tests/unit/doctor_test.cpp LIBS zarvik_doctor)

# The program's modules as the program finds them: beside it in the build tree.
zarvik_test(late_module_test SOURCES tests/unit/late_module_test.cpp LIBS zarvik_platform_modules zarvik_api)
add_dependencies(late_module_test zarvik-http)

# The control channel over a real socket, with `zarvik --send` as the sender.
zarvik_test(control_channel_test SOURCES tests/integration/control_channel_test.cpp
  LIBS zarvik_app zarvik_platform_control LABEL integration TIMEOUT 120)
add_dependencies(control_channel_test zarvik)

# Screenshots through the real portal on the headless sway session.
zarvik_test(portal_session_test SOURCES tests/wayland/portal_session_test.cpp
            LIBS zarvik_app zarvik_platform_portal LABEL wayland TIMEOUT 180)
add_dependencies(portal_session_test zarvik)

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

# The key setup and settings windows of the real binary against the development service.
zarvik_test(ui_windows_e2e_test
  SOURCES tests/desktop/ui_windows_e2e_test.cpp tests/integration/devservice_process.cpp
  LIBS nlohmann_json::nlohmann_json PkgConfig::HTTPLIB PkgConfig::X11 zarvik_platform_credentials
  LABEL desktop TIMEOUT 120)
add_dependencies(ui_windows_e2e_test zarvik zarvik-devservice)

# The real program draws a Markdown answer of the development service.
zarvik_test(response_render_test
  SOURCES tests/desktop/response_render_test.cpp tests/integration/devservice_process.cpp
  LIBS nlohmann_json::nlohmann_json PkgConfig::HTTPLIB PkgConfig::X11
  LABEL desktop TIMEOUT 120)
add_dependencies(response_render_test zarvik zarvik-devservice)

# Holding the voice hotkey in the real program shows the indicator under the bar.
zarvik_test(voice_indicator_e2e_test
  SOURCES tests/desktop/voice_indicator_e2e_test.cpp tests/integration/devservice_process.cpp
  LIBS nlohmann_json::nlohmann_json PkgConfig::HTTPLIB PkgConfig::X11
  LABEL desktop TIMEOUT 120)
add_dependencies(voice_indicator_e2e_test zarvik zarvik-devservice)

# CPU of the program while the voice indicator shows, beside the loading
# placeholder (bench/voice_indicator_bench.sh).
zarvik_bench(voice_indicator_bench
  SOURCES bench/voice_indicator_bench.cpp tests/integration/devservice_process.cpp
  LIBS nlohmann_json::nlohmann_json PkgConfig::HTTPLIB PkgConfig::X11)
target_include_directories(voice_indicator_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(voice_indicator_bench PRIVATE ZARVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(voice_indicator_bench zarvik zarvik-devservice)

# sway's bindsym lines running `zarvik --send`, typed with wtype while a
# native Wayland window has the keyboard.
zarvik_test(hotkeys_sway_test
  SOURCES tests/wayland/hotkeys_sway_test.cpp tests/integration/devservice_process.cpp
  LIBS nlohmann_json::nlohmann_json PkgConfig::HTTPLIB PkgConfig::X11 LABEL wayland TIMEOUT 180)
add_dependencies(hotkeys_sway_test zarvik zarvik-devservice)

# The desktop portal's GlobalShortcuts: the real frontend with a fake
# desktop backend behind it, whose signals press and release the keys.
zarvik_test(hotkeys_portal_test
  SOURCES tests/wayland/hotkeys_portal_test.cpp tests/integration/devservice_process.cpp
  LIBS nlohmann_json::nlohmann_json PkgConfig::HTTPLIB PkgConfig::X11 LABEL wayland TIMEOUT 240
  SESSION_ARGS --one-output --portal-file ${PROJECT_SOURCE_DIR}/tests/fakes/fake_shortcuts.portal
               --service "/usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/fakes/fake_shortcuts_backend.py")
add_dependencies(hotkeys_portal_test zarvik zarvik-devservice)

# The real binary on the headless sway session: the upload is the output under the bar.
zarvik_test(app_wayland_e2e_test
  SOURCES tests/wayland/app_wayland_e2e_test.cpp tests/integration/devservice_process.cpp
  LIBS nlohmann_json::nlohmann_json PkgConfig::HTTPLIB PkgConfig::X11 PkgConfig::X11
  LABEL wayland TIMEOUT 180)
add_dependencies(app_wayland_e2e_test zarvik zarvik-devservice)
