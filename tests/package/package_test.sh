#!/usr/bin/env bash
# Builds the Debian package from the build tree into a temporary folder and
# checks it: control data, a Depends line that names the package of every
# shared library the programs link and resolves on this machine, the exact
# file list, and the installed programs running from a temporary root.
#   package_test.sh BUILD_DIR PROJECT_VERSION
set -euo pipefail
build="$(cd "$1" && pwd)"; version="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail=0
check() { if ! "$@"; then echo "FAILED: $*" >&2; fail=1; fi; }

(cd "$build" && cpack -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; exit 1; }
arch="$(dpkg --print-architecture)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
deb="$tmp/out/zarvik_${version}_${arch}.deb"
[ -f "$deb" ] || { echo "no $deb; made: $(ls "$tmp/out")" >&2; exit 1; }

# Debian's own checks: no error and no warning (informational notes are
# printed). Skipped where lintian is not installed.
if command -v lintian >/dev/null; then
  lintian_out="$(lintian -I --tag-display-limit 0 "$deb" 2>&1)" || true
  [ -n "$lintian_out" ] && echo "$lintian_out"
  if grep -qE '^[EW]: ' <<<"$lintian_out"; then echo "FAILED: lintian reports errors or warnings" >&2; fail=1; fi
else
  echo "lintian not installed: package not linted"
fi

field() { dpkg-deb -f "$deb" "$1"; }
check test "$(field Package)" = zarvik
check test "$(field Version)" = "$version"
check test "$(field Architecture)" = "$arch"
check test -n "$(field Maintainer)"
# A summary line, then a long description whose lines start with one space
# (two would make dpkg show them as preformatted text).
check test "$(field Description | head -1)" = "ask about what is on the screen or what you say"
check test "$(field Description | sed -n '2,$p' | grep -c '^  ')" = 0
check test "$(field Description | sed -n '2,$p' | grep -c '^ ')" -ge 2
depends="$(field Depends)"
echo "Depends: $depends"
depends_names="$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//' | sort -u)"

# Every dependency group resolves against what is installed here.
satisfied() {  # "name (>= 1.2)" or "name"
  local name op want have
  name="$(sed 's/[ (].*//' <<<"$1")"
  have="$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null)" || return 1
  [ -n "$have" ] || return 1
  if [[ "$1" =~ \(([<>=]+)\ *([^\)]+)\) ]]; then
    op="${BASH_REMATCH[1]}"; want="${BASH_REMATCH[2]}"
    case "$op" in '>=') op=ge ;; '<=') op=le ;; '>>') op=gt ;; '<<') op=lt ;; '=') op=eq ;; esac
    dpkg --compare-versions "$have" "$op" "$want" || return 1
  fi
}
IFS=',' read -ra groups <<<"$depends"
for group in "${groups[@]}"; do
  ok=0
  IFS='|' read -ra alternatives <<<"$group"
  for alt in "${alternatives[@]}"; do
    alt="$(sed 's/^ *//; s/ *$//' <<<"$alt")"
    if satisfied "$alt"; then ok=1; break; fi
  done
  check test "$ok" = 1 || echo "  unresolved: $group" >&2
done

# The exact file list (symbolic links and folders aside).
dpkg-deb -c "$deb" | awk '$1 ~ /^-/ {print $6}' | sort >"$tmp/files"
{
  for p in bin/zarvik bin/zarvik-devservice \
           share/applications/app.zarvik.Zarvik.desktop \
           share/metainfo/app.zarvik.Zarvik.metainfo.xml \
           share/icons/hicolor/scalable/apps/app.zarvik.Zarvik.svg \
           share/man/man1/zarvik.1.gz share/man/man1/zarvik-devservice.1.gz \
           share/doc/zarvik/CREDITS.md \
           share/doc/zarvik/README.md share/doc/zarvik/copyright \
           share/doc/zarvik/changelog.gz; do
    echo "./usr/$p"
  done
  for module in audio highlight http; do
    echo "./usr/lib/$multiarch/zarvik/libzarvik-$module.so"
  done
  for size in 16x16 24x24 32x32 48x48 64x64 128x128 256x256 512x512; do
    echo "./usr/share/icons/hicolor/$size/apps/app.zarvik.Zarvik.png"
  done
} | sort >"$tmp/expected"
if ! diff -u "$tmp/expected" "$tmp/files" >&2; then echo "FAILED: file list" >&2; fail=1; fi

# Installed into a temporary root, the programs find every library and run
# without a display.
root="$tmp/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/zarvik usr/bin/zarvik-devservice usr/lib/$multiarch/zarvik/libzarvik-{audio,highlight,http}.so; do
  program="$(basename "$file")"
  missing="$(ldd "$root/$file" | grep 'not found' || true)"
  check test -z "$missing" || echo "  $program: $missing" >&2
  # Every linked library's package is named in Depends.
  for lib in $(objdump -p "$root/$file" | awk '/NEEDED/ {print $2}'); do
    # "name => path (address)", or "path (address)" for the dynamic loader.
    path="$(ldd "$root/$file" | awk -v l="$lib" '$1 == l {print $3} $1 ~ ("/" l "$") {print $1}' | head -1)"
    pkg="$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -1 | cut -d: -f1)" || true
    [ -n "$pkg" ] || pkg="$(dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1)" || true
    if [ -z "$pkg" ]; then echo "FAILED: no package owns $lib ($path)" >&2; fail=1; continue; fi
    grep -qxF "$pkg" <<<"$depends_names" || { echo "FAILED: $pkg ($lib) not in Depends" >&2; fail=1; }
  done
done
# The HTTP client, the audio system and the highlighter come with the
# modules, when first needed: the program itself links none of them, and
# finds its modules where the package puts them.
heavy="$(objdump -p "$root/usr/bin/zarvik" | awk '/NEEDED/ {print $2}' | grep -E '^lib(curl|rtaudio|pulse|KF5|Qt5|icu)' || true)"
check test -z "$heavy" || echo "  zarvik links $heavy" >&2
out="$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/zarvik" --doctor || true)"
check grep -qE "^  modules +HTTP client, microphone, code highlighter in $root/usr/lib/$multiarch/zarvik\$" <<<"$out" ||
  echo "$out" >&2
for program in zarvik zarvik-devservice; do
  out="$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$program" --version)"
  check grep -q "^$program $version" <<<"$out"
done
# Installed, the settings live in the user's configuration folder; --help
# names it without creating anything.
mkdir -p "$tmp/home"
out="$(cd "$tmp" && env -u DISPLAY XDG_CONFIG_HOME="$tmp/xdg" HOME="$tmp/home" "$root/usr/bin/zarvik" --help)"
check grep -qF "settings  $tmp/xdg/zarvik/config.json (the user's configuration folder)" <<<"$out"
out="$(cd "$tmp" && env -u DISPLAY -u XDG_CONFIG_HOME HOME="$tmp/home" "$root/usr/bin/zarvik" --help)"
check grep -qF "settings  $tmp/home/.config/zarvik/config.json (the user's configuration folder)" <<<"$out"
check test ! -e "$tmp/xdg"
check test ! -e "$tmp/home/.config"
# Started without a display, the installed program still reads its settings
# first: the defaults land in ~/.config/zarvik, its folders owner-only, and
# nothing in the working folder. Then it stops with status 1.
mkdir -p "$tmp/cwd"
status=0
(cd "$tmp/cwd" && env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME -u DBUS_SESSION_BUS_ADDRESS \
   HOME="$tmp/home" timeout 60 "$root/usr/bin/zarvik" >/dev/null 2>"$tmp/start.err") || status=$?
check test "$status" = 1
check grep -q '^Error: ' "$tmp/start.err"
check test -s "$tmp/home/.config/zarvik/config.json"
check test "$(stat -c %a "$tmp/home/.config")" = 700
check test "$(stat -c %a "$tmp/home/.config/zarvik")" = 700
check test -z "$(ls -A "$tmp/cwd")"
check desktop-file-validate "$root/usr/share/applications/app.zarvik.Zarvik.desktop"

if [ "$fail" -ne 0 ]; then exit 1; fi
echo "package: ok ($(basename "$deb"))"
