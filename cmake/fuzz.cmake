# Fuzz targets for every parser of outside input. The ordinary build makes
# a replay binary per target that runs the checked-in seed corpus as a unit
# test; a build with ZARVIK_FUZZ=ON (clang, see `make fuzz`) makes the
# libFuzzer binaries instead.
#   zarvik_fuzz(NAME SOURCES ... LIBS ...): corpus in tests/fuzz/corpus/NAME
function(zarvik_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(ZARVIK_FUZZ)
    set(target fuzz_${name})
    add_executable(${target} ${F_SOURCES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    add_dependencies(zarvik_fuzzers ${target})
  else()
    set(target fuzz_${name}_replay)
    add_executable(${target} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    add_test(NAME ${target} COMMAND ${target} ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
    set_tests_properties(${target} PROPERTIES LABELS unit TIMEOUT 120)
    add_dependencies(zarvik_unit_integration_tests ${target})
  endif()
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
endfunction()

if(ZARVIK_FUZZ)
  add_custom_target(zarvik_fuzzers)
endif()

set(_fuzz ${PROJECT_SOURCE_DIR}/tests/fuzz)
if(TARGET zarvik_config)
  zarvik_fuzz(config SOURCES ${_fuzz}/config_fuzz.cpp LIBS zarvik_config)
  zarvik_fuzz(color SOURCES ${_fuzz}/color_fuzz.cpp LIBS zarvik_config)
endif()
if(TARGET zarvik_config)
  # The key texts alone: the rest of the application layer is not outside input.
  zarvik_fuzz(hotkey SOURCES ${_fuzz}/hotkey_fuzz.cpp ${PROJECT_SOURCE_DIR}/src/app/hotkey_strings.cpp
              LIBS zarvik_hotkey_parse zarvik_config)
endif()
if(TARGET zarvik_api)
  zarvik_fuzz(reply_records SOURCES ${_fuzz}/reply_records_fuzz.cpp LIBS zarvik_api)
  zarvik_fuzz(event_stream SOURCES ${_fuzz}/event_stream_fuzz.cpp LIBS zarvik_api)
endif()
if(TARGET zarvik_devservice_core)
  # The form reader alone: the rest of the service is not outside input here.
  zarvik_fuzz(form_parser SOURCES ${_fuzz}/form_parser_fuzz.cpp ${PROJECT_SOURCE_DIR}/devservice/form_parser.cpp
              LIBS zarvik_support zarvik_json)
  if(ZARVIK_FUZZ)
    target_include_directories(fuzz_form_parser PRIVATE ${PROJECT_SOURCE_DIR}/devservice)
  else()
    target_include_directories(fuzz_form_parser_replay PRIVATE ${PROJECT_SOURCE_DIR}/devservice)
  endif()
endif()
# The answer text as it goes to the renderer and the Markdown blocks of it:
# the two sources alone, without the window that draws them.
zarvik_fuzz(answer_text SOURCES ${_fuzz}/answer_text_fuzz.cpp
            ${PROJECT_SOURCE_DIR}/src/markdown/answer_text.cpp
            ${PROJECT_SOURCE_DIR}/src/markdown/markdown_document.cpp
            LIBS zarvik_support PkgConfig::MD4C)
# An answer's picture bytes through the PNG and JPEG decoders (limits on
# pixels and scans) and the scaling to the drawn size.
if(TARGET zarvik_markdown)
  zarvik_fuzz(image_decoder SOURCES ${_fuzz}/image_decoder_fuzz.cpp LIBS zarvik_markdown)
endif()
