# The program core: application state, frame loop, ask workflow, control bar,
# and the program's start-up.

add_library(zarvik_app STATIC
  src/app/app_state.cpp
  src/app/ask_workflow.cpp
  src/app/control_bar.cpp
  src/app/frame_update.cpp
  src/app/program.cpp
  src/app/response_window/response_window.cpp)
target_link_libraries(zarvik_app PUBLIC
  zarvik_api zarvik_api_settings zarvik_config zarvik_credential_store zarvik_hotkeys
  zarvik_screen_capture zarvik_voice_capture zarvik_look zarvik_window_control zarvik_gui zarvik_gui_glfw zarvik_x11_screen zarvik_x11_hotkeys)

# The program itself.
target_link_libraries(zarvik PRIVATE zarvik_app)

zarvik_test(app_frame_test SOURCES tests/unit/app_frame_test.cpp LIBS zarvik_app)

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
