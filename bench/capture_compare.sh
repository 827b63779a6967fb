#!/usr/bin/env bash
# Side-by-side timings on one machine, in one run:
#  - a whole screenshot to a PNG file on a private Xvfb screen showing a
#    busy photo-like picture, at 1920x1080 and 3840x2160: our capture
#    (grab, encode, capture-file round trip, written out) against scrot,
#    maim and ImageMagick's `import -window root`;
#  - a minute of 48 kHz stereo to the 16 kHz mono clip: our encoder
#    against `sox in.wav -r 16000 -c 1 out.wav`.
# Every tool runs as its own process; the table shows medians and ratios.
# The peers are installed with apt-get here when missing, so the normal
# set-up does not pay for them.
#
#   bench/capture_compare.sh [BUILD_DIR] [RUNS]
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
runs="${2:-7}"

if [ -z "${CAPTURE_COMPARE_INSIDE:-}" ]; then
  missing=()
  for pkg in scrot maim imagemagick; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    echo "capture_compare: installing ${missing[*]}" >&2
    $SUDO apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
  fi
  cmake --build "$build" -j2 --target capture_once capture_fill_screen voice_encode_file >/dev/null
  echo "# $(date -u +%FT%TZ) $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $runs runs (import: fewer)"
  for size in 1920x1080 3840x2160; do
    CAPTURE_COMPARE_INSIDE=1 CAPTURE_COMPARE_SIZE="$size" \
      "$here/scripts/desktop-session.sh" --size "$size" "$0" "$build" "$runs"
  done
  CAPTURE_COMPARE_INSIDE=voice "$0" "$build" "$runs"
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

median_ms() {  # median_ms RUNS COMMAND... : prints the median wall time in ms
  local n="$1"; shift
  local times=() s e
  for ((i = 0; i < n; i++)); do
    s=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "capture_compare: failed: $*" >&2; return 1; }
    e=$(date +%s%N)
    times+=($(((e - s) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

row() {  # row NAME MS BYTES BASE_MS BASE_BYTES
  awk -v n="$1" -v t="$2" -v b="$3" -v bt="$4" -v bb="$5" \
    'BEGIN {printf "%-28s %9d ms  x%5.2f   %10d bytes  x%5.2f\n", n, t, t / bt, b, (bb > 0 ? b / bb : 0)}'
}

if [ "${CAPTURE_COMPARE_INSIDE}" = voice ]; then
  sox -n -r 48000 -c 2 -b 16 "$work/in.wav" synth 60 pinknoise vol 0.5 2>/dev/null
  t_sox=$(median_ms "$runs" sox "$work/in.wav" -r 16000 -c 1 "$work/sox.wav")
  t_ours=$(median_ms "$runs" "$build/voice_encode_file" "$work/in.wav" "$work/ours.wav")
  echo
  echo "## 60 s of 48 kHz stereo to a 16 kHz mono WAV (median of $runs, ratio to sox)"
  row "sox" "$t_sox" "$(stat -c %s "$work/sox.wav")" "$t_sox" "$(stat -c %s "$work/sox.wav")"
  row "encode_voice_clip (process)" "$t_ours" "$(stat -c %s "$work/ours.wav")" "$t_sox" "$(stat -c %s "$work/sox.wav")"
  exit 0
fi

"$build/capture_fill_screen"
sleep 1  # let the compositor repaint with the new background
export TMPDIR="$work"
slow_runs=$(( runs < 3 ? runs : 3 ))
t_scrot=$(median_ms "$runs" scrot -o "$work/scrot.png")
t_ours=$(median_ms "$runs" "$build/capture_once" "$work/ours.png")
t_maim=$(median_ms "$runs" maim "$work/maim.png")
t_import=$(median_ms "$slow_runs" import -window root "$work/import.png")
# In a running program the X connection and its shared memory stay set up:
# the median of the captures after the first in one process.
t_warm=$("$build/capture_once" "$work/warm.png" $((runs + 1)) | tail -n +2 | sort -n |
  awk '{a[NR]=$1} END {printf "%d", a[int((NR+1)/2)]}')
b_scrot=$(stat -c %s "$work/scrot.png")
echo
echo "## ${CAPTURE_COMPARE_SIZE} photo-like screen to a PNG file (median, ratio to scrot)"
row "scrot" "$t_scrot" "$b_scrot" "$t_scrot" "$b_scrot"
row "zarvik capture (process)" "$t_ours" "$(stat -c %s "$work/ours.png")" "$t_scrot" "$b_scrot"
row "zarvik capture (running)" "$t_warm" "$(stat -c %s "$work/warm.png")" "$t_scrot" "$b_scrot"
row "maim" "$t_maim" "$(stat -c %s "$work/maim.png")" "$t_scrot" "$b_scrot"
row "import -window root" "$t_import" "$(stat -c %s "$work/import.png")" "$t_scrot" "$b_scrot"
