#!/usr/bin/env bash
# The one list of Debian packages the project needs to build, test and run.
# Installs whatever is missing; quiet when everything is there.
# deps.sh --desktop adds what the desktop tests need: a thumbnail service
# (tumbler) on a private D-Bus, Python's GLib bindings to talk to it, PIL to
# read the thumbnails, and dpkg-dev for the Debian package.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache lld
  libexpat1-dev zlib1g-dev libdeflate-dev libpng-dev libjpeg-dev libgif-dev libagg-dev
  libfreetype-dev libfontconfig-dev libharfbuzz-dev fonts-liberation2 fonts-dejavu-core fonts-vlgothic
  libgtest-dev libgmock-dev libbenchmark-dev
  duktape-dev
)
if [ "${1:-}" = "--desktop" ]; then
  PACKAGES+=(tumbler dbus-daemon dbus-session-bus-common python3 python3-gi gir1.2-glib-2.0 python3-pil dpkg-dev binutils)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >&2
fi
