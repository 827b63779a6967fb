# Writes the version source: cmake -DSOURCE_DIR=... -DOUT=... -DVERSION=... -P
# Run at every build; the file is rewritten only when its text changes, so an
# unchanged checkout relinks nothing.
set(description "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --always --dirty --tags --abbrev=12
    OUTPUT_VARIABLE description
    ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(description "")
  endif()
endif()
# Only characters that need no escaping in a C++ string literal.
string(REGEX REPLACE "[^A-Za-z0-9._+~-]" "" description "${description}")
set(text "// Generated at build time by cmake/version/write_version.cmake.
#include \"support/version.h\"

namespace zarvik::support {
std::string_view project_version() { return \"${VERSION}\"; }
std::string_view git_description() { return \"${description}\"; }
}  // namespace zarvik::support
")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
