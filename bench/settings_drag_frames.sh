#!/usr/bin/env bash
# Frame times of the real program's GUI thread while the settings window's
# opacity slider is dragged back and forth for a few seconds with the mouse,
# on the private desktop. The program writes one line per frame when
# ZARVIK_FRAME_TIMES names a file; the frames that began during the drag
# are summarised: count, median, 99th percentile and worst (goal: 99th
# percentile under 20 ms). Every change writes config.json through the
# autosave, so a frame that waited on the disk or the keyring shows here.
#   bench/settings_drag_frames.sh [BUILD_DIR] [SECONDS]
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
seconds="${2:-2}"
if [ -z "${ZARVIK_DRAG_BENCH_INSIDE:-}" ]; then
  cmake --build "$build" --target zarvik zarvik-devservice >/dev/null || exit 1
  ZARVIK_DRAG_BENCH_INSIDE=1 exec "$here/scripts/desktop-session.sh" --size 1280x800 "$0" "$build" "$seconds"
fi

work="$ZARVIK_SESSION_DIR/drag-bench"
mkdir -p "$work"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done; }
trap cleanup EXIT

"$build/zarvik-devservice" --port 0 --pace-ms 0 >"$work/devservice.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/devservice.log" ] && break; sleep 0.05; done
url="$(head -1 "$work/devservice.log" | sed 's/.* on //')"

shown() { xwininfo -name "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
wait_shown() {
  for _ in $(seq 1 150); do shown "$1" && return 0; sleep 0.1; done
  echo "settings_drag_frames: no window \"$1\"" >&2; cat "$work/zarvik.log" >&2; exit 1
}
geometry() {
  xwininfo -name "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
                             /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}

printf '{"api_key": "zarvik-dev-key", "main_position": {"x": 600.0, "y": 100.0}}' >"$work/config.json"
(cd "$work" && ZARVIK_FRAME_TIMES="$work/frames.txt" exec "$build/zarvik" --service "$url" \
  --config "$work/config.json") 2>"$work/zarvik.log" &
program=$!
pids+=($program)
wait_shown Zarvik
sleep 1.5  # the bar fades in
read -r x y w h < <(geometry Zarvik)
xdotool mousemove $((x + w - 52)) $((y + h / 2)) click 1  # the gear
wait_shown Settings
sleep 1
read -r sx sy sw sh < <(geometry Settings)
# The opacity slider: the first row of the visibility grid, right column.
slider_y=$((sy + 191))
left=$((sx + 150)); right=$((sx + 290))
xdotool mousemove $(((left + right) / 2)) $slider_y
sleep 0.3
start=$(date +%s.%N)
xdotool mousedown 1
end_at=$(awk -v s="$start" -v d="$seconds" 'BEGIN {printf "%.6f", s + d}')
pos=$left; step=7
while awk -v t="$(date +%s.%N)" -v e="$end_at" 'BEGIN {exit !(t < e)}'; do
  pos=$((pos + step))
  if [ $pos -ge $right ] || [ $pos -le $left ]; then step=$((-step)); fi
  xdotool mousemove $pos $slider_y
  sleep 0.008
done
xdotool mouseup 1
end=$(date +%s.%N)
sleep 3.5  # the autosave writes the last change
xdotool key ctrl+p  # quit: the program writes its frame times out
for _ in $(seq 1 50); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done

awk -v s="$start" -v e="$end" '$1 >= s && $1 <= e {print $2}' "$work/frames.txt" | sort -n >"$work/drag.txt"
n=$(wc -l <"$work/drag.txt")
if [ "$n" -eq 0 ]; then echo "settings_drag_frames: no frames recorded" >&2; exit 1; fi
pick() { sed -n "$1p" "$work/drag.txt"; }
median=$(pick $(((n + 1) / 2)))
p99=$(pick $(( (n * 99 + 99) / 100 )))
worst=$(pick "$n")
awk -v d="$seconds" -v n="$n" -v m="$median" -v p="$p99" -v w="$worst" 'BEGIN {
  printf "opacity drag %ss: %d frames; median %.2f ms, p99 %.2f ms, worst %.2f ms (goal: p99 < 20 ms)\n",
         d, n, m / 1000, p / 1000, w / 1000 }'
awk -v s="$start" -v e="$end" '$1 >= s && $1 <= e {print $3}' "$work/frames.txt" | sort -n >"$work/cpu.txt"
awk -v n="$n" '{v[NR] = $1} END {
  printf "GUI thread CPU per frame: median %.2f ms, p99 %.2f ms, worst %.2f ms\n",
         v[int((n + 1) / 2)] / 1000, v[int((n * 99 + 99) / 100)] / 1000, v[n] / 1000 }' "$work/cpu.txt"
# The slowest frames, with their start relative to the drag's start and
# the CPU the GUI thread used in them.
awk -v s="$start" -v e="$end" '$1 >= s && $1 <= e {printf "%.3f s: %.2f ms (CPU %.2f ms)\n", $1 - s, $2 / 1000, $3 / 1000}' \
  "$work/frames.txt" | sort -t: -k2 -rn | head -3 | sed 's/^/  slowest at /'
echo "load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

grep -o '"opacity": [0-9.]*' "$work/config.json" | sed 's/^/config.json after the drag: /'
