#!/usr/bin/env bash
# The folders of src/ are layers: each includes only the folders its row of
# the table below names (the ones beneath it), so no include runs upward and
# none goes round in a circle. The build mirrors the table (one library per
# folder, linking only the libraries below it). Besides: window-system,
# audio and keyring headers stay in the platform layer (and GLFW in the
# GUI layer's real backend); the toolkit's headers stay out of the layers
# that decide rather than draw; and the frame tests link without the
# platform libraries.
# Usage: seams_test.sh SOURCE_DIR FRAME_TEST_BINARY
set -u
src=${1:?source dir}
bin=${2:?frame test binary}
status=0

# Each folder and the folders it may include (besides itself).
declare -A allowed=(
    [support]=""
    [platform]="support"
    [png]="support platform"
    [voice_capture]="support platform"
    [config]="support platform"
    [api]="support platform config"
    [gui]="support platform"
    [widgets]="support platform config gui"
    [markdown]="support platform gui widgets"
    [app]="support platform png voice_capture config api gui widgets markdown"
    [windows]="support platform png voice_capture config api gui widgets markdown app"
    [program]="support platform png voice_capture config api gui widgets markdown app windows"
)
# Folders that may include the toolkit (<imgui.h> and its backends): the
# ones that draw.
drawing="gui widgets markdown windows"

for dir in "$src"/src/*/; do
    folder=$(basename "$dir")
    if [ -z "${allowed[$folder]+set}" ]; then
        echo "src/$folder is not in the layer table of $(basename "$0")"
        status=1
        continue
    fi
    # "folder/name.h" includes naming another folder of src/.
    while IFS=: read -r file line text; do
        target=$(sed -E 's@.*#include *"([a-z_]+)/.*@\1@' <<<"$text")
        [ "$target" = "$folder" ] && continue
        [ -d "$src/src/$target" ] || continue
        if ! grep -qw -- "$target" <<<"${allowed[$folder]}"; then
            echo "${file#"$src"/}:$line: src/$folder includes src/$target, which is not below it"
            status=1
        fi
    done < <(grep -rnE '^ *# *include *"[a-z_]+/' "$dir")
    if ! grep -qw -- "$folder" <<<"$drawing"; then
        if hits=$(grep -rnE '#include *<(imgui|imgui_[a-z_]+|backends/imgui[a-z_]*)\.h>' "$dir"); then
            echo "src/$folder decides and does not draw, yet includes the toolkit:"
            echo "$hits"
            status=1
        fi
    fi
    if [ "$folder" != platform ]; then
        system='#include *<(X11/|libsecret/|pulse/|rtaudio/|RtAudio)'
        [ "$folder" = gui ] || system='#include *<(X11/|GL/|GLFW/|libsecret/|pulse/|rtaudio/|RtAudio)'
        if hits=$(grep -rnE "$system" "$dir" | grep -v '^.*src/gui/glfw_backend\.cpp:'); then
            echo "src/$folder includes a platform header outside src/platform:"
            echo "$hits"
            status=1
        fi
    fi
done

# X11 names (Xlib's types and calls, the X11 capture class) have no place
# in the application layer either.
pattern='\bX11Screen\b|\bX[A-Z][a-z]+[A-Za-z]*\b|\bDisplay *\*|\b(Window|Atom|KeySym|Drawable|Visual) +[a-z_]+ *[=;,)]'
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
