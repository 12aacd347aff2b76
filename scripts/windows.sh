#!/usr/bin/env bash
# windows.sh: builds the thumbnail module as a real Windows DLL (MorvaneWS.dll)
# with MinGW-w64 and proves it under Wine, whose COM runtime, registry and GDI
# are real implementations of Windows':
#
#   1. installs the cross toolchain and Wine (Debian packages) when missing;
#   2. builds Expat, libpng, libjpeg-turbo, giflib and AGG at pinned releases
#      from local git clones (cmake/windows-deps), then the DLL and its COM
#      client (build-win/);
#   3. in a fresh Wine prefix: registers the DLL with regsvr32, checks the
#      registry keys, makes thumbnails of tests/fixtures/windows (as .svg and
#      gzipped .svgz) through CoCreateInstance -> Load -> GetLocation ->
#      Extract, compares them with the Linux build's pixels for the same files
#      and sizes, unregisters with regsvr32 /u and checks the keys are gone.
#
# The clones are looked for in $MORVANE_WIN_DEPS_SRC (default
# ~/.cache/morvane-win-src); cmake/windows-deps/CMakeLists.txt says how they
# may be laid out. Exit status: 0 passed, 1 failed, 3 no dependency sources.
# Wine steps run under a time limit, and the Wine phase is tried twice with a
# fresh prefix each time: a Wine start-up hiccup is not a failure of the module.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

src="${MORVANE_WIN_DEPS_SRC:-$HOME/.cache/morvane-win-src}"
out="$root/build-win"
# Pictures must match the Linux build's exactly, except text, whose outlines
# come from two font engines (FreeType here, GDI there): glyph edges may
# differ by a few levels of anti-aliasing coverage.
tolerance=0
text_tolerance="${MORVANE_WIN_TEXT_TOLERANCE:-8}"
sizes=("96 96" "200 120")

log() { echo "== $*"; }

if [ ! -d "$src" ]; then
  echo "windows.sh: no dependency sources in $src (set MORVANE_WIN_DEPS_SRC)" >&2
  exit 3
fi
# has_clone REVISION NAME...: a clone of one dependency holding REVISION, laid
# out as cmake/windows-deps/CMakeLists.txt looks for it.
has_clone() {
  local revision="$1" name candidate
  shift
  for name in "$@"; do
    for candidate in "$src/$name/repo" "$src/$name" "$src/$name.git"; do
      [ -d "$candidate" ] && git -C "$candidate" rev-parse --verify --quiet "$revision^{commit}" >/dev/null 2>&1 &&
        return 0
    done
  done
  echo "windows.sh: no clone holding $revision of $* in $src" >&2
  return 1
}
# A folder without the clones (a machine that never fetched them) is no
# failure of the module: say so and leave the step to a machine that has them.
has_clone R_2_5_0 libexpat+libexpat libexpat expat &&
  has_clone v1.6.39 pnggroup+libpng glennrp+libpng libpng &&
  has_clone 2.1.5 libjpeg-turbo+libjpeg-turbo libjpeg-turbo &&
  has_clone 52b62de83d5facbbbde042b85bf3f61182e3bebd aosp-mirror+platform_external_giflib platform_external_giflib giflib &&
  has_clone c4f36b4432142f22c0bf82c6fbdb41567a236be2 ghaerr+agg-2.6 agg-2.6 agg || exit 3

packages=(g++-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev wine64 wine python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Paths relative to the checkout, so every checkout shares the compiler cache.
export CCACHE_BASEDIR="$root"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

log "dependencies for Windows (from $src)"
if [ ! -f "$out/deps/build.ninja" ]; then
  cmake -G Ninja -S cmake/windows-deps -B "$out/deps" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DMORVANE_WIN_DEPS_SRC="$src" >/dev/null
fi
cmake --build "$out/deps" >/dev/null

log "MorvaneWS.dll and the COM client"
if [ ! -f "$out/morvane/build.ninja" ]; then
  cmake -G Ninja -S . -B "$out/morvane" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$out/deps/prefix" "${launcher[@]}" >/dev/null
fi
cmake --build "$out/morvane" -j "$(nproc)" >/dev/null

log "the Linux build to compare with"
scripts/deps.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build -j "$(nproc)" --target morvane-thumb >/dev/null

# The inputs: every fixture as .svg and gzipped as .svgz.
work="$out/run"
rm -rf "$work"
mkdir -p "$work/in" "$work/linux" "$work/bin"
names=()
for f in tests/fixtures/windows/*.svg; do
  base="$(basename "$f" .svg)"
  cp "$f" "$work/in/$base.svg"
  gzip -9 -n -c "$f" > "$work/in/$base.svgz"
  names+=("$base.svg" "$base.svgz")
done
cp "$out/morvane/MorvaneWS.dll" "$out/morvane/morvane-win-client.exe" "$work/bin/"

winpath() { local p="${1//\//\\}"; echo "Z:$p"; }

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
# One Wine program, killed when it overruns.
wine_run() {
  local limit="$1"; shift
  timeout --kill-after=10 "$limit" wine "$@"
}

# The whole Wine phase in a fresh prefix; returns 0 passed, 1 the module
# failed, 2 Wine itself failed (worth one more try).
wine_phase() {
  export WINEPREFIX="$work/prefix"
  rm -rf "$WINEPREFIX" "$work/windows"
  mkdir -p "$work/windows"
  log "fresh Wine prefix"
  timeout --kill-after=10 180 wineboot -i >/dev/null 2>&1 || return 2
  timeout 60 wineserver -w || true
  local dll client
  dll="$(winpath "$work/bin/MorvaneWS.dll")"
  client="$work/bin/morvane-win-client.exe"

  log "regsvr32 MorvaneWS.dll"
  wine_run 60 regsvr32 /s "$dll" || { echo "regsvr32 failed" >&2; return 1; }
  wine_run 60 "$client" registered || return 1

  local size w h inputs=()
  for n in "${names[@]}"; do inputs+=("$(winpath "$work/in/$n")"); done
  for size in "${sizes[@]}"; do
    read -r w h <<< "$size"
    log "thumbnails ${w}x${h} through CoCreateInstance"
    mkdir -p "$work/windows/${w}x${h}"
    wine_run 120 "$client" thumbs "$w" "$h" "$(winpath "$work/windows/${w}x${h}")" "${inputs[@]}" || return 1
  done

  log "regsvr32 /u MorvaneWS.dll"
  wine_run 60 regsvr32 /u /s "$dll" || { echo "regsvr32 /u failed" >&2; return 1; }
  wine_run 60 "$client" unregistered || return 1
  return 0
}

cleanup() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "${WINEPREFIX:-}" ]; then
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
  fi
}
trap cleanup EXIT

status=2
for attempt in 1 2; do
  set +e
  wine_phase
  status=$?
  set -e
  cleanup
  [ "$status" -ne 2 ] && break
  echo "windows.sh: Wine did not start (attempt $attempt)" >&2
done
if [ "$status" -ne 0 ]; then
  echo "windows.sh: FAILED under Wine" >&2
  exit 1
fi

failed=0
for size in "${sizes[@]}"; do
  read -r w h <<< "$size"
  log "compare ${w}x${h} with the Linux build (identical; text within $text_tolerance)"
  mkdir -p "$work/linux/${w}x${h}"
  for n in "${names[@]}"; do
    build/morvane-thumb --width "$w" --height "$h" "$work/in/$n" "$work/linux/${w}x${h}/$n.png"
  done
  shapes=() texts=()
  for n in "${names[@]}"; do
    case "$n" in text*) texts+=("$n.png") ;; *) shapes+=("$n.png") ;; esac
  done
  python3 tools/win_client/compare_png.py "$tolerance" "$work/windows/${w}x${h}" "$work/linux/${w}x${h}" \
    "${shapes[@]}" || failed=1
  if [ ${#texts[@]} -gt 0 ]; then
    python3 tools/win_client/compare_png.py "$text_tolerance" "$work/windows/${w}x${h}" "$work/linux/${w}x${h}" \
      "${texts[@]}" || failed=1
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "windows.sh: FAILED: pictures differ from the Linux build's" >&2
  exit 1
fi
log "passed"
