# The configuration record and its file. The file code sees the credential
# store through its interface; the platform's store is linked by the program.

# The strict JSON reader shared by the configuration file, the service's
# replies and the development service.
add_library(zarvik_json STATIC src/support/strict_json.cpp)
target_link_libraries(zarvik_json PUBLIC zarvik_support PRIVATE nlohmann_json::nlohmann_json)

add_library(zarvik_config STATIC
    src/config/app_config.cpp
    src/config/config_json.cpp
    src/config/config_file.cpp
    src/config/config_autosave.cpp
    src/config/config_writer.cpp)
target_include_directories(zarvik_config PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zarvik_config PUBLIC zarvik_support zarvik_json Threads::Threads)

zarvik_test(config_record_test SOURCES tests/unit/config_record_test.cpp LIBS zarvik_config)
zarvik_test(config_file_test SOURCES tests/unit/config_file_test.cpp LIBS zarvik_config)
zarvik_test(config_writer_test SOURCES tests/unit/config_writer_test.cpp LIBS zarvik_config)
zarvik_test(config_credential_fallback_test
    SOURCES tests/unit/config_credential_fallback_test.cpp
    LIBS zarvik_config zarvik_platform_credentials)
zarvik_test(credential_store_keyring_test
    SOURCES tests/desktop/credential_store_keyring_test.cpp
    LIBS zarvik_config zarvik_platform_credentials LABEL desktop)

zarvik_bench(config_bench SOURCES bench/config_bench.cpp LIBS zarvik_config zarvik_platform_credentials)
