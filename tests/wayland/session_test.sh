#!/usr/bin/env bash
# The Wayland test session gives what the tests inside it rely on (two
# outputs of the stated sizes, scales and colours, XWayland, the portal's
# Screenshot interface) and leaves nothing running or on disk behind, also
# when the command fails.
set -uo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
session="$here/scripts/wayland-session.sh"
failures=0
check() {  # check WHAT COMMAND...
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

# Inside: what the session says about itself, and what it really shows.
inside="$(cat <<'PROBE'
set -u
{
  echo "session=$ZARVIK_SESSION_DIR"
  echo "outputs=$(echo "$ZARVIK_OUTPUTS" | tr "\n" ";")"
  echo "sway_outputs=$(swaymsg -p -t get_outputs | awk '
    /^Output/ { printf "%s%s", sep, $2; sep = ";" }
    /Current mode:/ { printf " %s", $3 }
    /Position:/ { printf " %s", $2 }
    /Scale factor:/ { printf " %s", $3 }')"
  for name in HEADLESS-1 HEADLESS-2; do
    # A binary PPM: "P6", "W H", "255", then RGB rows. The pixel at the centre.
    grim -o "$name" -t ppm "$TMPDIR/$name.ppm"
    size="$(sed -n 2p "$TMPDIR/$name.ppm")"
    w="${size% *}"; h="${size#* }"
    header="$(head -n3 "$TMPDIR/$name.ppm" | wc -c)"
    centre="$(tail -c +$((header + ((h / 2) * w + w / 2) * 3 + 1)) "$TMPDIR/$name.ppm" | head -c 3 | od -An -tx1 | tr -d " \n")"
    echo "$name=$w $h $centre"
  done
  xdpyinfo >/dev/null 2>&1 && echo "x11=yes"
  dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.Screenshot string:version \
    | grep -q "uint32" && echo "screenshot_portal=yes"
  echo "uid=$(id -u)"
  # Every process of this session (they all share its runtime folder).
  for p in /proc/[0-9]*; do
    grep -qsz "^XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR\$" "$p/environ" && echo "pid=${p#/proc/}"
  done
}
exit 7
PROBE
)"
report="$("$session" sh -c "$inside")"
status=$?
check "the command's exit status is returned" test "$status" -eq 7
get() { echo "$report" | grep "^$1=" | head -n1 | cut -d= -f2-; }
check "two outputs are announced" test "$(get outputs)" = "HEADLESS-1 0 0 1280 720 1 3355aa;HEADLESS-2 1280 0 1920 1080 2 aa3333;"
check "sway lays them out side by side, the second at scale 2" \
  test "$(get sway_outputs)" = "HEADLESS-1 1280x720 0,0 1.000000;HEADLESS-2 1920x1080 1280,0 2.000000"
check "the first output shows its colour" test "$(get HEADLESS-1)" = "1280 720 3355aa"
check "the second output shows its colour at full pixel size" test "$(get HEADLESS-2)" = "1920 1080 aa3333"
check "XWayland answers" test "$(get x11)" = yes
check "the portal offers Screenshot" test "$(get screenshot_portal)" = yes
if [ "$(id -u)" -eq 0 ]; then
  check "the session runs unprivileged" test "$(get uid)" != 0
fi
pids="$(echo "$report" | grep '^pid=' | cut -d= -f2)"
check "the session's processes were seen" test "$(echo "$pids" | wc -w)" -ge 8
left=""
for p in $pids; do
  if [ -e "/proc/$p" ] && grep -qsz "^ZARVIK_SESSION_DIR=$(get session)\$" "/proc/$p/environ"; then left+=" $p"; fi
done
check "nothing of the session is still running" test -z "$left"
check "the session folder is gone" test ! -e "$(get session)"

[ "$failures" -eq 0 ]
