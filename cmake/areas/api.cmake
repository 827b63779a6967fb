# The service client: request frame, reply records, key check, questions
# with streamed answers, settings mirror.
add_library(zarvik_api STATIC
    src/api/service_endpoints.cpp
    src/api/reply_records.cpp
    src/api/request_frame.cpp
    src/api/account_info.cpp
    src/api/upload_form.cpp
    src/api/event_stream.cpp
    src/api/http_post.cpp
    src/api/service_client.cpp)
target_include_directories(zarvik_api PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zarvik_api PUBLIC zarvik_support zarvik_json nlohmann_json::nlohmann_json
                      PRIVATE CURL::libcurl)
target_compile_definitions(zarvik_api PRIVATE
    ZARVIK_SERVICE_BASE="${ZARVIK_SERVICE_BASE}"
    ZARVIK_REQUEST_TIMEOUT="${ZARVIK_REQUEST_TIMEOUT}")

# The HTTP client as a module loaded by the first request (api/http_module.h);
# the program links http_post_late.cpp in place of http_post.cpp.
zarvik_late_module(http SOURCES src/api/http_post.cpp src/api/http_module.cpp
                   LIBS zarvik_support CURL::libcurl)
add_library(zarvik_http_late OBJECT src/api/http_post_late.cpp)
target_link_libraries(zarvik_http_late PUBLIC zarvik_support zarvik_platform_modules)

# The settings payload is built from the configuration record.
if(TARGET zarvik_config)
  add_library(zarvik_api_settings STATIC src/api/settings_sync.cpp)
  target_link_libraries(zarvik_api_settings PUBLIC zarvik_api zarvik_config)
endif()

zarvik_test(api_unit_test
    SOURCES tests/unit/api_endpoints_test.cpp tests/unit/api_records_test.cpp
            tests/unit/api_event_stream_test.cpp tests/unit/api_request_frame_test.cpp
    LIBS zarvik_api)

zarvik_bench(api_bench SOURCES bench/api_bench.cpp LIBS zarvik_api)
