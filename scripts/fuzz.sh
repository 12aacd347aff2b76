#!/usr/bin/env bash
# fuzz.sh [SECONDS] [--keep] [TARGET...]: builds every libFuzzer target with
# clang (AddressSanitizer + UndefinedBehaviorSanitizer, leak checking on) and
# runs each in turn for SECONDS (default 60) from its kept corpus in
# fuzz/corpus/TARGET. New inputs collect in build-fuzz/corpus/TARGET; with
# --keep they are merged, minimised, back into fuzz/corpus/TARGET. Crashes,
# leaks and timeouts land in build-fuzz/findings/TARGET and make the exit
# status 1.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

seconds=60
keep=0
targets=()
for arg in "$@"; do
  case "$arg" in
    --keep) keep=1 ;;
    ''|*[!0-9]*) targets+=("$arg") ;;
    *) seconds="$arg" ;;
  esac
done

scripts/deps.sh
command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed" >&2; exit 2; }
if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMORVANE_FUZZ=ON -DMORVANE_BENCH=OFF >/dev/null
fi
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  case "$t" in
    fuzz_thumbnail*) dict=fuzz/svg.dict; max_len=16384 ;;
    fuzz_css) dict=fuzz/css.dict; max_len=4096 ;;
    fuzz_values) dict=fuzz/values.dict; max_len=2048 ;;
    fuzz_script) dict=fuzz/script.dict; max_len=4096 ;;
    *) dict=""; max_len=65536 ;;
  esac
  work="build-fuzz/corpus/$t"
  findings="build-fuzz/findings/$t"
  mkdir -p "$work" "$findings" "fuzz/corpus/$t"
  echo "== $t: ${seconds}s"
  if ! build-fuzz/"$t" ${dict:+-dict=$dict} -max_len=$max_len -timeout=30 -rss_limit_mb=2048 \
       -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/" \
       "$work" "fuzz/corpus/$t" 2>"build-fuzz/$t.log"; then
    status=1
    echo "$t: finding, see $findings and build-fuzz/$t.log" >&2
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)|cov: ' "build-fuzz/$t.log" | tail -4 || true
  if [ "$keep" = 1 ]; then
    build-fuzz/"$t" -merge=1 -max_len=$max_len -timeout=30 "fuzz/corpus/$t" "$work" 2>>"build-fuzz/$t.log" || true
  fi
done
exit $status
