add_library(zarvik_support INTERFACE)
target_include_directories(zarvik_support INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zarvik_support INTERFACE Threads::Threads)

zarvik_test(support_test SOURCES tests/unit/support_test.cpp LIBS zarvik_support)
