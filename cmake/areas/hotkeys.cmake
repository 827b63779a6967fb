# Global hotkeys: key texts, registration and the forwarder.

# Key texts, registration logic and the forwarder over the facility's
# interface (zarvik_hotkey_parse); the platform's manager is
# zarvik_platform_hotkeys.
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
    LIBS zarvik_hotkeys zarvik_platform_hotkeys PkgConfig::X11
    LABEL desktop TIMEOUT 120)

zarvik_bench(hotkey_bench SOURCES bench/hotkey_bench.cpp
    LIBS zarvik_hotkeys zarvik_platform_hotkeys PkgConfig::X11)
