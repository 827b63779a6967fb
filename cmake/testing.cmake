# Test helpers. Every test is one GoogleTest binary registered with CTest.
#   zarvik_test(NAME SOURCES ... LIBS ... [LABEL unit|integration|desktop|wayland]
#               [SESSION_ARGS ...])   (options of the session script, before the test)
# Desktop tests run inside scripts/desktop-session.sh (Xvfb, openbox,
# compositor, D-Bus with an unlocked keyring, PulseAudio with a null sink);
# Wayland tests inside scripts/wayland-session.sh (headless sway with
# XWayland and two outputs, the desktop portal), one at a time: the wlroots
# portal writes every screenshot to the same file.
enable_testing()
include(GoogleTest)

# Every unit and integration test binary, so a sanitizer build can build
# just those (make sanitize).
add_custom_target(zarvik_unit_integration_tests)

function(zarvik_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;SESSION_ARGS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Sanitized programs start and run several times slower.
  if(ZARVIK_SANITIZE)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
      ZARVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZARVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(T_LABEL STREQUAL "desktop")
    add_test(NAME ${name}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/desktop-session.sh $<TARGET_FILE:${name}>)
  elseif(T_LABEL STREQUAL "wayland")
    add_test(NAME ${name}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/wayland-session.sh ${T_SESSION_ARGS} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wayland_screenshot_file)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_LABEL STREQUAL "unit" OR T_LABEL STREQUAL "integration")
    add_dependencies(zarvik_unit_integration_tests ${name})
  endif()
endfunction()

# The Wayland session itself: outputs, XWayland, the portal, and nothing
# left behind.
add_test(NAME wayland_session_test COMMAND ${PROJECT_SOURCE_DIR}/tests/wayland/session_test.sh)
set_tests_properties(wayland_session_test PROPERTIES LABELS wayland TIMEOUT 180
                     RESOURCE_LOCK wayland_screenshot_file)

#   zarvik_bench(NAME SOURCES ... LIBS ...): a Google Benchmark binary (not a test).
function(zarvik_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
endfunction()
