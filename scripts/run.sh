#!/usr/bin/env bash
# `make run`: starts the development service (unless one already answers on
# 127.0.0.1:3005), makes sure the development key is stored, and starts the
# program from the repository folder. Everything started here stops when
# the program ends. On a machine without a display the program runs on a
# private virtual display.
set -uo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
case "$build" in /*) ;; *) build="$here/$build" ;; esac
cd "$here"

dev_url="http://127.0.0.1:3005"
dev_key="zarvik-dev-key"

if [ -z "${DISPLAY:-}" ] && [ -z "${ZARVIK_RUN_INSIDE_SESSION:-}" ]; then
  echo "run: no display found; starting the program on a private virtual display (Xvfb)."
  export ZARVIK_RUN_INSIDE_SESSION=1
  exec "$here/scripts/desktop-session.sh" bash -c 'echo "run: virtual display is $DISPLAY (see it with: import -display $DISPLAY -window root shot.png)"; exec "$0" "$1"' "$0" "$build"
fi

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

answers() { curl -s -m 1 -o /dev/null "$dev_url/" ; }

if answers; then
  echo "run: a service already answers at $dev_url; using it."
else
  "$build/zarvik-devservice" --port 3005 >"$build/devservice.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do answers && break; sleep 0.05; done
  if ! answers; then
    echo "run: the development service did not start; see $build/devservice.log" >&2
    exit 1
  fi
  echo "run: development service on $dev_url (log: $build/devservice.log)"
fi

# The program keeps its key in the system keyring and config.json holds ""
# for it. A key written into config.json is picked up and moved into the
# keyring at start, so the development key goes there when none is stored.
stored="$(timeout 3 secret-tool lookup application zarvik kind api-key 2>/dev/null || true)"
if [ -z "$stored" ]; then
  if [ ! -f config.json ]; then
    printf '{"api_key": "%s"}' "$dev_key" > config.json
    echo "run: wrote the development key into a new config.json"
  elif grep -q '"api_key": ""' config.json; then
    sed -i "s/\"api_key\": \"\"/\"api_key\": \"$dev_key\"/" config.json
    echo "run: wrote the development key into config.json"
  fi
fi

# The program names its hotkeys itself ("Hotkeys: ..."), as config.json
# has them now.
echo "run: starting Zarvik"
"$build/zarvik"
status=$?
exit $status
