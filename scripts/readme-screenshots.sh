#!/usr/bin/env bash
# Remakes the README's pictures from the real program: starts the development
# service and the program on a private display, asks a screenshot question,
# and saves a picture of the bar and one of the finished answer.
#
#   scripts/readme-screenshots.sh [BUILD_DIR]     (default: build)
#
# Writes docs/screenshots/bar.png and docs/screenshots/answer.png. Run it again
# whenever the look changes. Needs ImageMagick (installed here when missing).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
out="$here/docs/screenshots"

if [ -z "${README_SHOTS_INSIDE:-}" ]; then
  if ! command -v import >/dev/null 2>&1; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    echo "readme-screenshots: installing imagemagick" >&2
    $SUDO apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends imagemagick >/dev/null
  fi
  cmake --build "$build" --target zarvik zarvik-devservice >/dev/null
  README_SHOTS_INSIDE=1 exec "$here/scripts/desktop-session.sh" --size 1600x900 "$0" "$build"
fi

# Inside the private desktop from here on.
work="$ZARVIK_SESSION_DIR/readme"
mkdir -p "$work" "$out"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done; }
trap cleanup EXIT

"$build/zarvik-devservice" --port 0 --pace-ms 15 >"$work/devservice.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/devservice.log" ] && break; sleep 0.05; done
url="$(head -1 "$work/devservice.log" | sed 's/.* on //')"
requests() { curl -s -m 2 "$url/_control/requests"; }
count() { requests | grep -o "\"path\":\"$1\"" | wc -l; }

# The development key, moved into the session's keyring at start; the bar
# placed where the pictures expect it.
printf '{"api_key": "zarvik-dev-key", "main_position": {"x": 640.0, "y": 140.0}}' >"$work/config.json"
# The first-start line about the hotkeys is not part of these pictures.
touch "$work/hotkeys-seen"
(cd "$work" && exec "$build/zarvik" --service "$url" --config "$work/config.json") 2>"$work/zarvik.log" &
pids+=($!)

wait_until() {  # wait_until SECONDS COMMAND...
  local limit=$(( $1 * 10 )); shift
  for ((n=0; n<limit; n++)); do "$@" && return 0; sleep 0.1; done
  echo "readme-screenshots: gave up waiting for: $*" >&2
  cat "$work/zarvik.log" >&2
  exit 1
}
key_checked() { [ "$(count /v1/app/key-check)" -ge 1 ]; }
answered() { [ "$(count /v1/image-stream)" -ge 1 ] && [ "$(count /v1/app/key-check)" -ge 2 ]; }
window_shown() { xwininfo -name "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# geometry NAME: "x y width height" of a window on the root.
geometry() {
  xwininfo -name "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
                             /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}
# shoot FILE NAME...: the part of the screen that holds the named windows,
# with a margin.
shoot() {
  local file="$1"; shift
  local x0=100000 y0=100000 x1=0 y1=0 x y w h margin=24
  for name in "$@"; do
    read -r x y w h < <(geometry "$name")
    (( x < x0 )) && x0=$x; (( y < y0 )) && y0=$y
    (( x + w > x1 )) && x1=$((x + w)); (( y + h > y1 )) && y1=$((y + h))
  done
  x0=$((x0 > margin ? x0 - margin : 0)); y0=$((y0 > margin ? y0 - margin : 0))
  import -window root -crop "$((x1 - x0 + margin))x$((y1 - y0 + margin))+$x0+$y0" +repage "$file"
  echo "readme-screenshots: wrote $file"
}

wait_until 20 key_checked
wait_until 10 window_shown Zarvik
sleep 1.5  # the bar fades in once the key is valid
shoot "$out/bar.png" Zarvik

xdotool key ctrl+q
wait_until 30 answered
wait_until 5 window_shown "Zarv Response"
sleep 1.5  # the last frames of the answer
shoot "$out/answer.png" Zarvik "Zarv Response"

xdotool key ctrl+p
