#!/usr/bin/env bash
# Runs one command inside a private desktop: Xvfb, openbox, the xcompmgr
# compositor, a D-Bus session bus with gnome-keyring's secret service
# unlocked, and a PulseAudio server whose default source is the monitor of
# a null sink. Everything started here is stopped by PID when the command
# ends, also when it fails. The command's exit status is returned.
#
#   scripts/desktop-session.sh [--size WxH] [--no-compositor] COMMAND [ARGS...]
#
# Inside, the command sees DISPLAY, DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER,
# ZARVIK_SESSION_DIR (a private scratch folder) and ZARVIK_NULL_SINK.
set -uo pipefail

size="1920x1080"
compositor=1
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --no-compositor) compositor=0; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: $0 [--size WxH] [--no-compositor] COMMAND [ARGS...]" >&2
  exit 2
fi

session="$(mktemp -d "${TMPDIR:-/tmp}/zarvik-session.XXXXXX")"
chmod 700 "$session"
pids=()

log() { echo "desktop-session: $*" >&2; }

cmd_group=""
cleanup() {
  local i
  # The command and whatever it started and left running.
  if [ -n "$cmd_group" ] && kill -0 -- "-$cmd_group" 2>/dev/null; then
    kill -TERM -- "-$cmd_group" 2>/dev/null
    sleep 0.2
    kill -KILL -- "-$cmd_group" 2>/dev/null
  fi
  for ((i=${#pids[@]}-1; i>=0; i--)); do
    kill "${pids[$i]}" 2>/dev/null
  done
  for ((i=${#pids[@]}-1; i>=0; i--)); do
    # Give each a moment, then insist.
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      kill -0 "${pids[$i]}" 2>/dev/null || break
      sleep 0.05
    done
    kill -9 "${pids[$i]}" 2>/dev/null
    wait "${pids[$i]}" 2>/dev/null
  done
  rm -rf "$session"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$(( $1 * 20 )); shift
  for ((n=0; n<limit; n++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

export HOME="$session/home"
export XDG_RUNTIME_DIR="$session/run"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
export ZARVIK_SESSION_DIR="$session"

# X server on a free display number that it picks itself.
exec 3>"$session/display"
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset +extension RANDR \
  >"$session/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
if ! wait_for 10 test -s "$session/display"; then
  log "Xvfb did not start"; cat "$session/xvfb.log" >&2; exit 1
fi
export DISPLAY=":$(head -n1 "$session/display")"
wait_for 10 xdpyinfo || { log "display $DISPLAY not answering"; exit 1; }

openbox --sm-disable >"$session/openbox.log" 2>&1 &
pids+=($!)
wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' \
  || log "openbox did not announce itself"

if [ "$compositor" = 1 ]; then
  xcompmgr >"$session/xcompmgr.log" 2>&1 &
  pids+=($!)
fi

# D-Bus session bus.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" \
  >"$session/dbus.log" 2>&1 &
pids+=($!)
wait_for 10 test -S "$XDG_RUNTIME_DIR/bus" || { log "dbus-daemon did not start"; exit 1; }

# gnome-keyring with its secret service, the login keyring created and
# unlocked with a throwaway password.
printf 'session-password' | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$session/keyring.env" 2>"$session/keyring.log" &
pids+=($!)
wait_for 10 sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q true' \
  || log "secret service did not appear"

# PulseAudio in user mode, private to this session.
pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
  --load="module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse/native auth-anonymous=1" \
  --load="module-null-sink sink_name=zarvik_null sink_properties=device.description=ZarvikNull" \
  --load="module-always-sink" \
  >"$session/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
export ZARVIK_NULL_SINK="zarvik_null"
if wait_for 10 pactl info; then
  pactl set-default-sink zarvik_null >/dev/null 2>&1
  pactl set-default-source zarvik_null.monitor >/dev/null 2>&1
  # A null sink renders in large blocks unless a low-latency stream runs.
  pacat --playback --latency-msec=10 /dev/zero >/dev/null 2>&1 &
  pids+=($!)
else
  log "pulseaudio did not start"; cat "$session/pulse.log" >&2
fi

# The command in a process group of its own, so that everything it starts
# stops with the session; waited for in the background, so a TERM (a test
# runner's time limit) reaches the cleanup at once.
setsid "$@" <&0 &
cmd_group=$!
wait "$cmd_group"
status=$?
exit $status
