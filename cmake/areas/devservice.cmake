# The local development service: build/zarvik-devservice.
# Debian's cpp-httplib is a compiled library; its flags must match.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_library(zarvik_devservice_core STATIC
    devservice/form_parser.cpp
    devservice/upload_facts.cpp
    devservice/dev_service.cpp)
target_include_directories(zarvik_devservice_core PUBLIC ${PROJECT_SOURCE_DIR}/devservice)
target_link_libraries(zarvik_devservice_core PUBLIC zarvik_api PkgConfig::HTTPLIB PkgConfig::SPNG)

add_executable(zarvik-devservice devservice/main.cpp)
target_link_libraries(zarvik-devservice PRIVATE zarvik_devservice_core zarvik_version CLI11::CLI11)
set_target_properties(zarvik-devservice PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

zarvik_test(api_devservice_form_test SOURCES tests/unit/api_devservice_form_test.cpp
    LIBS zarvik_devservice_core)

# The service client against a private development service over loopback.
if(TARGET zarvik_api_settings)
  zarvik_test(api_integration_test
      SOURCES tests/integration/devservice_process.cpp
              tests/integration/api_service_client_test.cpp
              tests/integration/api_settings_sync_test.cpp
              tests/integration/api_tls_test.cpp
      LIBS zarvik_api_settings PkgConfig::HTTPLIB PkgConfig::SPNG
      LABEL integration TIMEOUT 120)
  add_dependencies(api_integration_test zarvik-devservice)
endif()
