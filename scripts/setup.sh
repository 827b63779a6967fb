#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12.
# Idempotent: a second run with everything present only checks and returns.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  libimgui-dev libglfw3-dev libgl-dev libfreetype-dev
  libmd4c-dev libkf5syntaxhighlighting-dev qtbase5-dev
  libcurl4-openssl-dev libssl-dev openssl nlohmann-json3-dev libcpp-httplib-dev
  libspng-dev libpng-dev libjpeg62-turbo-dev libdeflate-dev zlib1g-dev
  libsecret-1-dev librtaudio-dev
  libx11-dev libxext-dev libxrandr-dev libxtst-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb openbox xdotool x11-utils x11-xserver-utils xcompmgr
  dbus dbus-x11 gnome-keyring libsecret-tools
  pulseaudio pulseaudio-utils espeak-ng sox
  sway swaybg xwayland pipewire wireplumber grim foot wtype
  xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk
  libwayland-dev wayland-protocols python3-dbus python3-gi
  fonts-roboto-unhinted libfontconfig-dev fonts-dejavu-core fonts-noto-cjk
  libcli11-dev desktop-file-utils appstream dpkg-dev file groff-base lintian
)

# `setup.sh --fuzz` adds the compiler of the libFuzzer targets (make fuzz).
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang-19 libclang-rt-19-dev)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# npm fetches the icon font; a machine without any Node.js gets Debian's.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The icon font comes from the npm registry, pinned and checksummed, into a
# cache outside the repository. The build embeds it from there, and reads the
# package's style sheet to learn which code point draws which named icon.
PHOSPHOR_VERSION="2.1.2"
PHOSPHOR_SHA256="06b91e022b7ee899a63efced879392a74f0bacbda54e4467e9f663220d173a10"
PHOSPHOR_CSS_SHA256="873761b8711147dc516b6102936e9ad005f3a3015349efcde1a496f0326f1051"
cache="${ZARVIK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zarvik}"
font="$cache/Phosphor.ttf"
css="$cache/Phosphor.css"
sha_of() { sha256sum "$1" | cut -d' ' -f1; }
if [ ! -f "$font" ] || [ "$(sha_of "$font")" != "$PHOSPHOR_SHA256" ] \
   || [ ! -f "$css" ] || [ "$(sha_of "$css")" != "$PHOSPHOR_CSS_SHA256" ]; then
  echo "setup: fetching @phosphor-icons/web@$PHOSPHOR_VERSION"
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent "@phosphor-icons/web@$PHOSPHOR_VERSION" >/dev/null)
  tar -xzf "$tmp"/phosphor-icons-web-"$PHOSPHOR_VERSION".tgz -C "$tmp" \
    package/src/regular/Phosphor.ttf package/src/regular/style.css
  for pair in "Phosphor.ttf:$PHOSPHOR_SHA256" "style.css:$PHOSPHOR_CSS_SHA256"; do
    name="${pair%%:*}"; want="${pair#*:}"
    got="$(sha_of "$tmp/package/src/regular/$name")"
    if [ "$got" != "$want" ]; then
      echo "setup: $name checksum mismatch ($got)" >&2
      exit 1
    fi
  done
  mkdir -p "$cache"
  cp "$tmp/package/src/regular/Phosphor.ttf" "$font.part"
  cp "$tmp/package/src/regular/style.css" "$css.part"
  mv "$font.part" "$font"
  mv "$css.part" "$css"
fi
echo "setup: ready"
