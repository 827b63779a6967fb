# Screen capture to PNG, microphone capture and voice clip encoding.

add_library(zarvik_platform_texts STATIC src/platform/platform_texts.cpp)
target_include_directories(zarvik_platform_texts PUBLIC ${PROJECT_SOURCE_DIR}/src)

add_library(zarvik_voice_clip STATIC src/voice_capture/voice_clip.cpp)
target_link_libraries(zarvik_voice_clip PUBLIC zarvik_support zarvik_platform_texts)
# The resampler's float steps are bit-exact only without fused multiply-add.
target_compile_options(zarvik_voice_clip PRIVATE -ffp-contract=off)

zarvik_test(voice_clip_test SOURCES tests/unit/voice_clip_test.cpp LIBS zarvik_voice_clip)

# The PNG writer of captures.
find_package(ZLIB REQUIRED)
add_library(zarvik_png STATIC src/png/png_writer.cpp src/png/png_reader.cpp src/png/run_deflate.cpp)
target_include_directories(zarvik_png PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zarvik_png PUBLIC zarvik_support
                      PRIVATE ZLIB::ZLIB PkgConfig::LIBDEFLATE PkgConfig::SPNG Threads::Threads)
target_compile_options(zarvik_png PRIVATE ${ZARVIK_PIXEL_LOOP_FLAGS})
zarvik_test(png_writer_test SOURCES tests/unit/png_writer_test.cpp LIBS zarvik_png PkgConfig::SPNG)
zarvik_bench(png_writer_bench SOURCES bench/png_writer_bench.cpp
             LIBS zarvik_png PkgConfig::SPNG PkgConfig::LIBPNG PkgConfig::LIBDEFLATE ZLIB::ZLIB)

# The microphone worker over the audio input facility.
add_library(zarvik_voice_capture STATIC src/voice_capture/voice_recorder.cpp)
target_link_libraries(zarvik_voice_capture PUBLIC zarvik_voice_clip zarvik_platform_audio Threads::Threads)
zarvik_test(voice_record_test SOURCES tests/desktop/voice_record_test.cpp
            LIBS zarvik_voice_capture LABEL desktop)

zarvik_bench(voice_clip_bench SOURCES bench/voice_clip_bench.cpp LIBS zarvik_voice_clip)

# Helpers for bench/capture_compare.sh (capture_once is in app.cmake).
add_executable(capture_fill_screen bench/capture_fill_screen.cpp)
target_include_directories(capture_fill_screen PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(capture_fill_screen PRIVATE PkgConfig::X11)
add_executable(voice_encode_file bench/voice_encode_file.cpp)
target_link_libraries(voice_encode_file PRIVATE zarvik_voice_clip)
