#!/usr/bin/env bash
# hot_functions.sh BUILD_DIR SVG... > cli/hot_functions.txt
# The functions one-file runs of BUILD_DIR/morvane-thumb execute, one
# mangled name a line, first seen first: the order in which the link lays
# them side by side (see MORVANE_HOT_ORDER in CMakeLists.txt). Each file is
# drawn once at 256 px under valgrind's callgrind, following a hand-over to
# morvane-thumb-full, so that text and the font library count too. Give it
# a few icons of each kind (flat, gradients, symbolic) and one with text;
# rerun it when the code has moved a lot. Needs valgrind.
set -euo pipefail
usage="usage: tools/hot_functions.sh BUILD_DIR SVG..."
build="${1:?$usage}"
shift
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "hot_functions.sh: valgrind is missing (Debian package valgrind)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
i=0
for svg in "$@"; do
  i=$((i + 1))
  valgrind --tool=callgrind --demangle=no --trace-children=yes --callgrind-out-file="$work/run.$i.%p" \
    "$build/morvane-thumb" --size 256 "$svg" "$work/out.png" >/dev/null 2>&1 ||
    { echo "hot_functions.sh: $svg: the run failed" >&2; exit 1; }
done
# fn= and cfn= lines name each function once per file (later lines refer to
# it by number); recursion levels ("'2") are the same function.
cat "$work"/run.* | sed -nE "s/^c?fn=\([0-9]+\) ([^ ]+).*/\1/p" | sed -E "s/'[0-9]+$//" |
  grep -v '^0x' | awk '!seen[$0]++'
