# Global hotkeys: key texts, the X11 facility, registration and the forwarder.

# The facility's parser and interface (no X11).
add_library(zarvik_hotkey_parse STATIC src/platform/global_hotkeys.cpp)
target_include_directories(zarvik_hotkey_parse PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zarvik_hotkey_parse PUBLIC zarvik_support)

# The X11 manager: create_global_hotkey_manager lives here.
add_library(zarvik_x11_hotkeys STATIC src/platform/x11_hotkeys.cpp)
target_link_libraries(zarvik_x11_hotkeys PUBLIC zarvik_hotkey_parse PRIVATE PkgConfig::X11)

# Key texts, registration logic and the forwarder; link a manager next to it.
add_library(zarvik_hotkeys STATIC
    src/app/hotkey_strings.cpp
    src/app/hotkey_registration.cpp
    src/app/hotkey_forwarder.cpp)
target_link_libraries(zarvik_hotkeys PUBLIC zarvik_hotkey_parse zarvik_config)

zarvik_test(hotkey_unit_test
    SOURCES tests/unit/hotkey_strings_test.cpp tests/unit/hotkey_registration_test.cpp
    LIBS zarvik_hotkeys)

zarvik_test(hotkey_x11_test
    SOURCES tests/desktop/hotkey_x11_test.cpp
    LIBS zarvik_hotkeys zarvik_x11_hotkeys PkgConfig::X11
    LABEL desktop TIMEOUT 120)

zarvik_bench(hotkey_bench SOURCES bench/hotkey_bench.cpp
    LIBS zarvik_hotkeys zarvik_x11_hotkeys PkgConfig::X11)
