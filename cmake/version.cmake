# The version both programs print (src/support/version.h): the project
# version, plus the git description refreshed at every build.
set(_version_cpp ${PROJECT_BINARY_DIR}/generated/support/version.cpp)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/generated/support)
add_custom_target(zarvik_version_text
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT=${_version_cpp}
          -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/version/write_version.cmake
  BYPRODUCTS ${_version_cpp}
  COMMENT ""
  VERBATIM)
add_library(zarvik_version STATIC ${_version_cpp})
add_dependencies(zarvik_version zarvik_version_text)
target_include_directories(zarvik_version PUBLIC ${PROJECT_SOURCE_DIR}/src)
