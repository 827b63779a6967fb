#!/usr/bin/env bash
# The application layer sees the platform only through the facility headers
# in src/platform/, and the frame tests link without the platform libraries.
# Usage: seams_test.sh SOURCE_DIR FRAME_TEST_BINARY
set -u
src=${1:?source dir}
bin=${2:?frame test binary}
status=0

# Window-system, audio and keyring headers, and X11 names (Xlib's types and
# calls, the X11 capture class) have no place in the application layer.
pattern='#include *<(X11/|GL/|GLFW/|libsecret/|pulse/|rtaudio/|RtAudio)|\bX11Screen\b|\bX[A-Z][a-z]+[A-Za-z]*\b|\bDisplay *\*|\b(Window|Atom|KeySym|Drawable|Visual) +[a-z_]+ *[=;,)]'
if hits=$(grep -rnE "$pattern" "$src/src/app"); then
    echo "src/app reaches past the facility headers:"
    echo "$hits"
    status=1
fi

# What the frame test binary needs at run time.
needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ -z "$needed" ]; then
    echo "cannot read the dynamic section of $bin"
    exit 1
fi
for lib in libX11 libXext libXrandr libXtst libglfw libGL libOpenGL librtaudio libpulse libasound libsecret; do
    if grep -q "^$lib[.-]" <<<"$needed"; then
        echo "$(basename "$bin") links $lib"
        status=1
    fi
done
exit $status
