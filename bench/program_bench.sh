#!/usr/bin/env bash
# Start-up time, idle CPU (20 s) and peak memory over one screenshot question
# of the real program on a 3840x2160 virtual screen with the development
# service. Usage: bench/program_bench.sh [BUILD_DIR] [IDLE_SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
idle="${2:-20}"
cmake --build "$build" --target program_bench >/dev/null
exec "$here/scripts/desktop-session.sh" --size 3840x2160 "$build/program_bench" "$build/zarvik" "$idle"
