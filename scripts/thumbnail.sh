#!/usr/bin/env bash
# thumbnail.sh IN.svg OUT.png [--size N | --width W --height H]
# Installs missing packages, configures once, builds only the module and the
# command-line program, then makes the thumbnail.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usage="usage: thumbnail.sh IN.svg OUT.png [--size N | --width W --height H]"
in="${1:?$usage}"
out="${2:?$usage}"
shift 2
"$root/scripts/deps.sh"
if [ ! -f "$root/build/build.ninja" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$root/build" --target morvane-thumb >/dev/null
exec "$root/build/morvane-thumb" "$@" "$in" "$out"
