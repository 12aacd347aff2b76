#!/usr/bin/env bash
# thumbnail.sh IN.svg OUT.png [--size N | --width W --height H] [--viewport]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
in="${1:?usage: thumbnail.sh IN.svg OUT.png [--size N]}"
out="${2:?usage: thumbnail.sh IN.svg OUT.png [--size N]}"
shift 2
exec "$root/build/morvane-thumb" "$@" "$in" "$out"
