# The two commands a newcomer needs: `make run` and `make test`.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all setup configure build test run bench sanitize tsan fuzz clean install package

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j2

# Builds only the two programs it starts, not the tests and benchmarks.
run: configure
	@cmake --build $(BUILD) --target zarvik zarvik-devservice
	@bash scripts/run.sh $(BUILD)

bench: build
	@bash bench/run_all.sh $(BUILD)

# Unit and integration tests under AddressSanitizer and UBSan, then
# quitting at random moments of a recording (a desktop test: it needs the
# session's PulseAudio).
sanitize: setup
	@cmake -S . -B build-asan -G Ninja -DZARVIK_SANITIZE=ON >/dev/null
	@cmake --build build-asan --target zarvik_unit_integration_tests voice_record_test
	@cd build-asan && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j2 -L 'unit|integration'
	@cd build-asan && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  GTEST_FILTER='VoiceRecord.QuitAtRandomMomentsOfARecording' \
	  ctest --output-on-failure -R '^voice_record_test$$'

# The threaded parts under ThreadSanitizer: the channel, the workers of the
# frame loop, the stream reader with cancellation, the hotkey thread, the
# microphone recorder and the font bakes beside the frames.
TSAN_TESTS = support_test app_frame_test api_integration_test hotkey_x11_test voice_record_test png_writer_test \
  gui_headless_test
tsan: setup
	@cmake -S . -B build-tsan -G Ninja -DZARVIK_TSAN=ON >/dev/null
	@cmake --build build-tsan --target $(TSAN_TESTS)
	@cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	  setarch -R ctest --output-on-failure -j2 -R '^($(shell echo $(TSAN_TESTS) | tr ' ' '|'))$$'

# libFuzzer targets (clang-19) for every parser of outside input, each run
# for FUZZ_SECONDS; the seeds in tests/fuzz/corpus are replayed by `make test`.
FUZZ_SECONDS ?= 60
fuzz:
	@bash scripts/setup.sh --fuzz
	@CC=clang-19 CXX=clang++-19 cmake -S . -B build-fuzz -G Ninja -DZARVIK_FUZZ=ON \
	  "-DZARVIK_LAYERS=support;config;api;devservice" >/dev/null
	@cmake --build build-fuzz --target zarvik_fuzzers
	@bash scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz

# Installs the built programs and their desktop files under PREFIX
# (default /usr/local); DESTDIR stages the tree elsewhere.
PREFIX ?= /usr/local
install: build
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, in $(BUILD)/package/, checked by lintian when it is
# installed.
package: build
	@cd $(BUILD) && cpack -G DEB -B package
	@if command -v lintian >/dev/null; then lintian -I --tag-display-limit 0 $(BUILD)/package/*.deb; \
	 else echo "lintian not installed: package not linted"; fi
