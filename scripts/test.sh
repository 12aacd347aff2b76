#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal build, then an
# AddressSanitizer + UndefinedBehaviorSanitizer build; then a ThreadSanitizer
# build of the concurrency tests alone (a full one would double the run for
# code that never runs on two threads). All must pass. The normal build's
# tests include the desktop ones (Desktop.*): the installed thumbnailer
# driven by tumbler over a private D-Bus, and the Debian package.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/deps.sh --desktop

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
# fontconfig keeps a process-wide configuration it never frees.
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp

echo "== normal build"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build && ctest --output-on-failure -j "$(nproc)")

echo "== address + undefined behaviour sanitizer build"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DMORVANE_SANITIZE=ON -DMORVANE_BENCH=OFF
(cd build-asan && ctest --output-on-failure -j "$(nproc)")

echo "== thread sanitizer build (concurrency tests)"
if [ ! -f build-tsan/build.ninja ]; then
  cmake -S "$root" -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_TSAN=ON -DMORVANE_BENCH=OFF >/dev/null
fi
cmake --build build-tsan -j "$(nproc)" --target test_concurrency
(cd build-tsan && ctest --output-on-failure -R '^Concurrency\.')
