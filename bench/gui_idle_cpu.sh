#!/usr/bin/env bash
# CPU time the program uses while idle: one window shown, nothing animating.
# Runs build/zarvik inside the private desktop session (Xvfb, openbox,
# compositor) and reads its user+system time from /proc over a window.
#
#   bench/gui_idle_cpu.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
seconds="${2:-20}"
binary="$build/zarvik"
[ -x "$binary" ] || { echo "gui_idle_cpu: $binary is not built" >&2; exit 1; }

measure() {
  cd "$here"
  "$binary" >/dev/null 2>&1 &
  pid=$!
  trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
  sleep 2  # start-up and first frames are not idle time
  tick=$(getconf CLK_TCK)
  cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
  before=$(cpu)
  sleep "$seconds"
  after=$(cpu)
  awk -v b="$before" -v a="$after" -v t="$tick" -v s="$seconds" 'BEGIN {
    used = (a - b) / t
    printf "gui_idle_cpu: %.3f s of CPU in %d s = %.2f %% of one core (goal: under 1 %%)\n", used, s, 100 * used / s
  }'
}
export -f measure
export here binary seconds
"$here/scripts/desktop-session.sh" bash -c measure
