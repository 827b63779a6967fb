#!/usr/bin/env bash
# Runs one command inside a private, headless Wayland desktop: sway (pixman
# renderer, no input devices) with XWayland, two outputs (the second at
# scale 2, each a solid colour), a private D-Bus session bus with an
# unlocked gnome-keyring, pipewire and wireplumber, xdg-permission-store and
# xdg-desktop-portal with its wlroots and GTK backends. Everything started
# here is stopped by PID when the command ends, also when it fails. The
# command's exit status is returned.
#
#   scripts/wayland-session.sh [--size WxH] [--one-output]
#       [--portal-file FILE.portal]... [--service 'COMMAND LINE']... COMMAND [ARGS...]
#
# --portal-file adds a backend description beside the installed ones
# (the frontend reads them from a private XDG_DESKTOP_PORTAL_DIR), and
# --service starts a further service (a shell command line, for example a
# test's fake portal backend) before the portal frontend; the frontend
# starts once every added backend's DBusName is on the bus.
#
# sway refuses to run as root. Started as root, the script runs the whole
# session and the command as an unprivileged user (ZARVIK_SESSION_USER,
# default nobody) with a session folder of its own; when that user cannot
# reach the command (a checkout under /root), the command alone gets the
# capability to read and search every folder, so nothing on disk changes.
#
# Inside, the command sees WAYLAND_DISPLAY, DISPLAY (XWayland), SWAYSOCK,
# DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, XDG_CURRENT_DESKTOP=sway,
# XDG_SESSION_TYPE=wayland, ZARVIK_SESSION_DIR (a private scratch folder),
# and per output ZARVIK_OUTPUTS: "NAME X Y WIDTH HEIGHT SCALE RRGGBB" lines
# (position in layout coordinates, size in pixels).
#
# The wlroots portal always writes its screenshots to /tmp/out.png, so two
# sessions of one user must not take screenshots at the same time: CTest
# runs the Wayland tests under one resource lock.
set -uo pipefail

size="1280x720"
second=1
portal_files=()
services=()
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --one-output) second=0; shift ;;
    --portal-file) portal_files+=("$(realpath "$2")"); shift 2 ;;
    --service) services+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: $0 [--size WxH] [--one-output] [--portal-file FILE]... [--service CMD]... COMMAND [ARGS...]" >&2
  exit 2
fi

log() { echo "wayland-session: $*" >&2; }

for tool in sway swaymsg Xwayland dbus-daemon pipewire wireplumber xdpyinfo \
            /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr \
            /usr/libexec/xdg-desktop-portal-gtk /usr/libexec/xdg-permission-store; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    log "missing $tool (run scripts/setup.sh)"; exit 1
  fi
done

session="$(mktemp -d "${TMPDIR:-/tmp}/zarvik-wayland.XXXXXX")"
pids=()

# Running, and not just a child that has ended and waits to be reaped.
alive() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  [ "${stat%% *}" != Z ]
}

cmd_group=""
cleanup() {
  local i
  # The command and whatever it started and left running (a test stopped
  # for its time leaves its helpers): its own process group.
  if [ -n "$cmd_group" ] && kill -0 -- "-$cmd_group" 2>/dev/null; then
    kill -TERM -- "-$cmd_group" 2>/dev/null
    sleep 0.2
    kill -KILL -- "-$cmd_group" 2>/dev/null
  fi
  for ((i=${#pids[@]}-1; i>=0; i--)); do
    kill "${pids[$i]}" 2>/dev/null
  done
  for ((i=${#pids[@]}-1; i>=0; i--)); do
    # Give each a moment (sway ends XWayland and swaybg), then insist.
    for _ in $(seq 40); do
      alive "${pids[$i]}" || break
      sleep 0.05
    done
    kill -9 "${pids[$i]}" 2>/dev/null
    wait "${pids[$i]}" 2>/dev/null
  done
  rm -rf "$session"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Who runs the session.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  user="${ZARVIK_SESSION_USER:-nobody}"
  uid="$(id -u "$user")" && gid="$(id -g "$user")" || { log "no user $user"; exit 1; }
  if [ "$uid" -eq 0 ]; then log "ZARVIK_SESSION_USER must not be root"; exit 1; fi
  as_user=(setpriv --reuid="$uid" --regid="$gid" --clear-groups)
  # Such a user often has no login shell (nologin): a terminal opened in
  # the session would close at once.
  export SHELL=/bin/sh
fi
run_user() { "${as_user[@]}" "$@"; }
# The command and the added services run from where they were given. When
# the session's user cannot reach the command, those alone may read and
# search every folder (CAP_DAC_READ_SEARCH), nothing more.
reach=()
if [ ${#as_user[@]} -gt 0 ] && ! run_user sh -c \
    'command -v "$1" >/dev/null && { [ ! -e "$1" ] || [ -x "$1" ]; } && [ -r "$PWD" ]' sh "$1" 2>/dev/null; then
  reach=(--inh-caps=+dac_read_search --ambient-caps=+dac_read_search)
fi
# start LOG COMMAND...: a service of the session, from the session folder,
# its PID kept for the end.
start() {
  local logfile="$session/$1"; shift
  ( cd "$session" && exec "${as_user[@]}" "$@" ) >"$logfile" 2>&1 &
  pids+=($!)
}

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
export XDG_CURRENT_DESKTOP=sway
export XDG_SESSION_TYPE=wayland
export XDG_SESSION_DESKTOP=sway
export ZARVIK_SESSION_DIR="$session"
export TMPDIR="$session/tmp"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
chmod 700 "$session" "$XDG_RUNTIME_DIR"
if [ ${#as_user[@]} -gt 0 ]; then chown -R "$uid:$gid" "$session"; fi
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK DBUS_SESSION_BUS_ADDRESS PULSE_SERVER

# D-Bus session bus that starts nothing by itself: every service below is
# started here, so each one has a PID to stop.
cat >"$session/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$XDG_RUNTIME_DIR/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
start dbus.log dbus-daemon --config-file="$session/bus.conf" --nofork --nopidfile
wait_for 10 test -S "$XDG_RUNTIME_DIR/bus" || { log "dbus-daemon did not start"; cat "$session/dbus.log" >&2; exit 1; }

has_name() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q true
}
need_name() {  # need_name NAME WHAT LOG
  if ! wait_for 15 run_user sh -c "$(declare -f has_name); has_name $1"; then
    log "$2 did not appear on the bus"; cat "$3" >&2; exit 1
  fi
}

# gnome-keyring's secret service, the login keyring unlocked with a
# throwaway password.
printf 'session-password' | ( cd "$session" && exec "${as_user[@]}" gnome-keyring-daemon \
  --foreground --unlock --components=secrets ) >"$session/keyring.log" 2>&1 &
pids+=($!)

start pipewire.log pipewire
wait_for 10 test -S "$XDG_RUNTIME_DIR/pipewire-0" || { log "pipewire did not start"; cat "$session/pipewire.log" >&2; exit 1; }
start wireplumber.log wireplumber

start permission-store.log /usr/libexec/xdg-permission-store

# sway, headless, with XWayland started at once.
colour1="3355aa"
colour2="aa3333"
cat >"$session/sway.conf" <<EOF
output HEADLESS-1 resolution $size position 0 0 scale 1 bg #$colour1 solid_color
xwayland force
default_border none
default_floating_border none
focus_follows_mouse no
# The settings and key windows float; the bar and the panels beside it are
# X11 windows no window manager handles (the program places them itself).
for_window [class="(?i)zarvik"] floating enable, sticky enable, border none
EOF
export WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1
start sway.log sway --config "$session/sway.conf"
sway_pid=${pids[-1]}
if ! wait_for 15 sh -c "ls '$XDG_RUNTIME_DIR' | grep -q '^sway-ipc\\..*\\.sock$' && ls '$XDG_RUNTIME_DIR' | grep -q '^wayland-[0-9]*$'"; then
  log "sway did not start"; cat "$session/sway.log" >&2; exit 1
fi
export SWAYSOCK="$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -n1)"
export WAYLAND_DISPLAY="$(ls "$XDG_RUNTIME_DIR" | grep '^wayland-[0-9]*$' | head -n1)"
wait_for 10 run_user swaymsg -t get_version || { log "sway does not answer"; cat "$session/sway.log" >&2; exit 1; }

w1="${size%x*}"; h1="${size#*x}"
ZARVIK_OUTPUTS="HEADLESS-1 0 0 $w1 $h1 1 $colour1"
if [ "$second" = 1 ]; then
  run_user swaymsg create_output >/dev/null || { log "no second output"; exit 1; }
  run_user swaymsg output HEADLESS-2 resolution 1920x1080 position "$w1" 0 scale 2 \
    bg "#$colour2" solid_color >/dev/null || { log "second output refused its mode"; exit 1; }
  ZARVIK_OUTPUTS+=$'\n'"HEADLESS-2 $w1 0 1920 1080 2 $colour2"
fi
export ZARVIK_OUTPUTS
# Focus starts on the first output, where new windows open.
run_user swaymsg focus output HEADLESS-1 >/dev/null

# XWayland's display, as sway gives it to the programs it starts.
run_user swaymsg exec "echo \$DISPLAY > '$session/display'" >/dev/null
wait_for 10 test -s "$session/display" || { log "sway did not tell its X display"; exit 1; }
export DISPLAY="$(head -n1 "$session/display")"
wait_for 15 run_user xdpyinfo || { log "XWayland $DISPLAY not answering"; cat "$session/sway.log" >&2; exit 1; }

# The portal's backends, then its frontend. GTK keeps its settings in
# memory (no dconf service here) and never asks a portal itself.
start portal-wlr.log /usr/libexec/xdg-desktop-portal-wlr
GSETTINGS_BACKEND=memory GTK_USE_PORTAL=0 GDK_BACKEND=wayland \
  start portal-gtk.log /usr/libexec/xdg-desktop-portal-gtk
need_name org.freedesktop.impl.portal.desktop.wlr "xdg-desktop-portal-wlr" "$session/portal-wlr.log"
need_name org.freedesktop.impl.portal.desktop.gtk "xdg-desktop-portal-gtk" "$session/portal-gtk.log"
need_name org.freedesktop.impl.portal.PermissionStore "xdg-permission-store" "$session/permission-store.log"
if [ ${#portal_files[@]} -gt 0 ] || [ ${#services[@]} -gt 0 ]; then
  export XDG_DESKTOP_PORTAL_DIR="$session/portals"
  mkdir -p "$XDG_DESKTOP_PORTAL_DIR"
  cp /usr/share/xdg-desktop-portal/portals/*.portal "${portal_files[@]}" "$XDG_DESKTOP_PORTAL_DIR/"
  chmod -R a+rX "$XDG_DESKTOP_PORTAL_DIR"
  for ((k=0; k<${#services[@]}; k++)); do
    "${as_user[@]}" "${reach[@]}" sh -c "${services[$k]}" >"$session/service-$k.log" 2>&1 &
    pids+=($!)
  done
  for f in "${portal_files[@]}"; do
    name="$(sed -n 's/^DBusName=//p' "$f" | head -n1)"
    [ -n "$name" ] && need_name "$name" "the backend of $(basename "$f")" "$session/service-0.log"
  done
fi
start portal.log /usr/libexec/xdg-desktop-portal
need_name org.freedesktop.portal.Desktop "xdg-desktop-portal" "$session/portal.log"

# The command, as the session's user (with the reach worked out above).
# In a process group of its own, so that everything it starts can be
# stopped with it; waited for in the background, so a TERM (a test runner's
# time limit) reaches the cleanup at once.
cmd=("${as_user[@]}" "${reach[@]}" "$@")
setsid "${cmd[@]}" &
cmd_group=$!
wait "$cmd_group"
status=$?
if [ "$status" -ne 0 ] && [ -n "${ZARVIK_SESSION_LOGS:-}" ]; then
  for f in "$session"/*.log; do echo "== $f" >&2; tail -n 20 "$f" >&2; done
fi
kill -0 "$sway_pid" 2>/dev/null || log "sway ended during the command"
exit $status
