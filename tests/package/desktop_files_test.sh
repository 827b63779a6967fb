#!/usr/bin/env bash
# The launcher, the AppStream metainfo and the man pages are valid, and they
# agree with each other and with the build.
#   desktop_files_test.sh SOURCE_DIR BUILD_DIR PROJECT_VERSION
set -euo pipefail
src="$1"; build="$2"; version="$3"
linux="$src/assets/linux"
id="app.zarvik.Zarvik"
fail=0
check() { if ! "$@"; then echo "FAILED: $*" >&2; fail=1; fi; }

check desktop-file-validate "$linux/$id.desktop"
check appstreamcli validate --no-net "$linux/$id.metainfo.xml"

# The launcher's icon exists in every hicolor size we ship, and the launcher
# starts the installed program by name.
icon="$(sed -n 's/^Icon=//p' "$linux/$id.desktop")"
check test "$icon" = "$id"
check test "$(sed -n 's/^Exec=//p' "$linux/$id.desktop")" = "zarvik"
for size in 16x16 24x24 32x32 48x48 64x64 128x128 256x256 512x512; do
  png="$linux/icons/$size/$icon.png"
  check test -f "$png"
  dims="$(file -b "$png" | grep -o '[0-9]* x [0-9]*' | tr -d ' ')"
  check test "$dims" = "$size"
done
check test -f "$linux/icons/scalable/$icon.svg"

# The newest release the metainfo names is this build's version.
newest="$(grep -o '<release version="[^"]*"' "$linux/$id.metainfo.xml" | head -1 | cut -d'"' -f2)"
check test "$newest" = "$version"

# Man pages render without a warning.
for page in zarvik.1 zarvik-devservice.1; do
  out="$(groff -man -Tutf8 -ww -z "$build/generated/linux/$page" 2>&1)"
  check test -z "$out"
  check grep -q "Zarvik $version" "$build/generated/linux/$page"
done

if [ "$fail" -ne 0 ]; then exit 1; fi
echo "desktop files: ok"
