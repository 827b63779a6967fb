#!/usr/bin/env bash
# `make bench`: every benchmark, one after the other. The Google Benchmarks
# that need a desktop run inside the private desktop session.
#   bench/run_all.sh [BUILD_DIR]
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
session="$here/scripts/desktop-session.sh"
cmake --build "$build" --target api_bench config_bench gui_frame_bench hotkey_bench \
  png_writer_bench voice_clip_bench program_bench >/dev/null || exit 1

section() { printf '\n== %s ==\n' "$*"; }

section "event-stream reader and upload form";  "$build/api_bench"
section "configuration file";                   "$session" "$build/config_bench"
section "one headless frame";                   "$build/gui_frame_bench"
section "hotkeys";                              "$session" "$build/hotkey_bench"
section "PNG encoder choices";                  "$build/png_writer_bench"
section "voice clip encoder";                   "$build/voice_clip_bench"
section "what the user waits for: the screenshot question against scrot, start-up against a bare window"
python3 "$here/bench/question_speed.py" --build "$build"
section "the screenshot question on sway through the desktop portal, against grim"
/usr/bin/python3 "$here/bench/wayland_question_speed.py" --build "$build"
section "screenshot and clip against peers";    "$here/bench/capture_compare.sh" "$build"
section "idle CPU of the program";              "$here/bench/gui_idle_cpu.sh" "$build" 20
section "the program: start-up, idle, memory";  "$here/bench/program_bench.sh" "$build" 20
section "settings window: frames while dragging"; "$here/bench/settings_drag_frames.sh" "$build" 2
