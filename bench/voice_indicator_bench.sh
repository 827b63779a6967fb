#!/usr/bin/env bash
# CPU of the real program while the voice hotkey is held, idle after the
# release, and beside it the response window's loading placeholder at the
# same frame rate. Usage: bench/voice_indicator_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
seconds="${2:-5}"
cmake --build "$build" --target voice_indicator_bench zarvik zarvik-devservice >/dev/null
exec "$here/scripts/desktop-session.sh" "$build/voice_indicator_bench" "$build/zarvik" "$seconds"
