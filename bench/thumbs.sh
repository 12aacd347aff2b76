#!/usr/bin/env bash
# thumbs.sh DIR [--size N] [--limit N]
# Thumbnails every .svg/.svgz under DIR with morvane-thumb --batch (on one
# thread and on every core) and with the peer renderers that can be had:
# rsvg-convert (Debian's librsvg2-bin, one process per file since it writes
# one PNG per run) and resvg (npm's @resvg/resvg-js, one node process for all
# files, started again after a file that aborts it), and morvane-thumb again
# with one process per file, as a desktop thumbnail service runs it, beside
# an empty process (/bin/true) started the same way, the floor of that column. Prints one row per tool: files ok/failed, total seconds, median ms
# per file, median CPU ms per file where known, peak RSS, and total time
# relative to morvane on one thread; then the medians of morvane's stages
# (from --timings) beside the peers' medians.
# Files are taken in name order, one per file name (every tool writes
# OUT/<name>.png); --limit keeps the first N of them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usage="usage: bench/thumbs.sh DIR [--size N] [--limit N]"

# median_of KEY FILE: the median of a numeric field over the JSON lines of
# --timings that carry no error.
median_of() {
  grep -v '"error":' "$2" | sed -nE "s/.*\"$1\":([0-9.]+).*/\1/p" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "n/a"; exit }
    printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Internal: the rsvg-convert loop, run as one command so that its peak RSS
# is measured like the others'. Prints the same result line as the others.
if [ "${1:-}" = "__rsvg" ]; then
  size="$2" out="$3" list="$4"
  ok=0 failed=0 times=()
  while IFS= read -r f; do
    start=$EPOCHREALTIME
    if rsvg-convert -w "$size" -h "$size" --keep-aspect-ratio -o "$out/$(basename "$f").png" "$f" 2>"$out/.err"; then
      end=$EPOCHREALTIME
      times+=("$(( (${end/./} - ${start/./}) ))")
      ok=$((ok + 1))
    else
      failed=$((failed + 1))
      echo "rsvg-convert: $f: $(head -n 1 "$out/.err")" >&2
    fi
  done <"$list"
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print 0; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m / 1000 }')
  echo "ok=$ok failed=$failed median_ms=$median"
  exit 0
fi

# Internal: resvg-js over the list, started again after the file it was on
# when it aborted (a panic in resvg ends the whole node process); that file
# counts as failed. The medians are over the files it drew, as reported.
if [ "${1:-}" = "__resvg_js" ]; then
  exec python3 - "$2" "$3" "$4" "$5" "$6" <<'PY'
import os, subprocess, sys
script, modules, size, out, listing = sys.argv[1:6]
files = [f for f in open(listing).read().splitlines() if f]
walls, cpus, ok, failed, at = [], [], 0, 0, 0
rest = os.path.join(out, ".resvg_rest")
while at < len(files):
    start = at
    with open(rest, "w") as f:
        f.write("\n".join(files[at:]) + "\n")
    run = subprocess.run(["node", script, modules, size, out, rest], stdout=subprocess.PIPE, text=True)
    for line in run.stdout.splitlines():
        fields = line.split("\t")
        if fields[0] == "done" and len(fields) == 4:
            ok, at = ok + 1, at + 1
            walls.append(float(fields[1]))
            cpus.append(float(fields[2]))
        elif fields[0] == "failed" and len(fields) == 2:
            failed, at = failed + 1, at + 1
    if run.returncode != 0 and at < len(files):
        print(f"resvg-js: {files[at]}: the process aborted (status {run.returncode})", file=sys.stderr)
        failed, at = failed + 1, at + 1
    elif run.returncode != 0 or at == start:
        break  # another start would get no further
os.remove(rest)
def median(v):
    v = sorted(v)
    n = len(v)
    return 0.0 if n == 0 else (v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2)
print(f"ok={ok} failed={failed} median_ms={median(walls):.2f} cpu_ms={median(cpus):.3f}")
PY
fi

# Internal: morvane-thumb with one process per file, the thumbnailer's way.
# CPU is the child's own user and system time (getrusage), so the median
# counts loading the program, the module and the libraries, and exiting.
if [ "${1:-}" = "__oneshot" ]; then
  exec python3 - "$2" "$3" "$4" "$5" <<'PY'
import os, resource, subprocess, sys, time
thumb, size, out, listing = sys.argv[1:5]
ok = failed = 0
walls, cpus = [], []
def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
for f in open(listing).read().splitlines():
    before, start = cpu(), time.monotonic()
    done = subprocess.run([thumb, "--size", size, f, os.path.join(out, os.path.basename(f) + ".png")],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode == 0:
        ok += 1
        walls.append((time.monotonic() - start) * 1e3)
        cpus.append((cpu() - before) * 1e3)
    else:
        failed += 1
        print(done.stderr.strip(), file=sys.stderr)
def median(v):
    v = sorted(v)
    n = len(v)
    return 0.0 if n == 0 else (v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2)
print(f"ok={ok} failed={failed} median_ms={median(walls):.2f} cpu_ms={median(cpus):.2f}")
PY
fi

dir="${1:?$usage}"
shift
size=256 limit=0
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="${2:?$usage}"; shift 2 ;;
    --limit) limit="${2:?$usage}"; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[ -d "$dir" ] || { echo "thumbs.sh: $dir: not a directory" >&2; exit 2; }

"$root/scripts/deps.sh"
if [ ! -f "$root/build/build.ninja" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$root/build" --target morvane-thumb >/dev/null
thumb="$root/build/morvane-thumb"

# Peers and GNU time come from Debian when missing; a peer that cannot be
# had is left out with a note.
apt_install() {
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$@"; } >/dev/null 2>&1
}
[ -x /usr/bin/time ] || apt_install time || true
command -v rsvg-convert >/dev/null || apt_install librsvg2-bin || true
resvg_modules="${XDG_CACHE_HOME:-$HOME/.cache}/morvane-bench/node_modules"
if command -v node >/dev/null && [ ! -d "$resvg_modules/@resvg/resvg-js" ] && command -v npm >/dev/null; then
  mkdir -p "$(dirname "$resvg_modules")"
  npm install --prefix "$(dirname "$resvg_modules")" --no-audit --no-fund --silent @resvg/resvg-js >/dev/null 2>&1 || true
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
find "$dir" -type f \( -name '*.svg' -o -name '*.svgz' \) -print | LC_ALL=C sort |
  awk -F/ '!seen[$NF]++' >"$work/all"
if [ "$limit" -gt 0 ]; then head -n "$limit" "$work/all" >"$work/files"; else cp "$work/all" "$work/files"; fi
count=$(wc -l <"$work/files")
[ "$count" -gt 0 ] || { echo "thumbs.sh: no .svg or .svgz files under $dir" >&2; exit 1; }
cores=$(nproc)
# Every tool reads the files from the page cache, the first one included.
xargs -d '\n' cat <"$work/files" >/dev/null
echo "$count files from $dir at $size x $size, $cores cores"

rows=()
# run NAME COMMAND...: runs the command with {out} standing for a fresh
# output directory, times it, measures its peak RSS and reads "ok=N
# failed=M median_ms=X" from its last output line.
run() {
  local name="$1"; shift
  local out="$work/out_${#rows[@]}" args=() a
  mkdir -p "$out"
  for a in "$@"; do [ "$a" = "{out}" ] && args+=("$out") || args+=("$a"); done
  local start end result rss="n/a"
  start=$EPOCHREALTIME
  if [ -x /usr/bin/time ]; then
    result=$(/usr/bin/time -f %M -o "$work/rss" "${args[@]}" 2>"$work/errors" | tail -n 1) || true
    rss=$(awk 'END { printf "%.1f", $1 / 1024 }' "$work/rss")
  else
    result=$("${args[@]}" 2>"$work/errors" | tail -n 1) || true
  fi
  end=$EPOCHREALTIME
  rows+=("$name|$result|$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')|$rss")
  if [ -s "$work/errors" ]; then
    echo "$name: $(grep -c . "$work/errors") failure lines, the first: $(head -n 1 "$work/errors")"
  fi
}

# morvane-thumb --batch over the list, timed alone: its summary line and the
# medians of its --timings are turned into the result line only afterwards,
# so that neither a shell nor the median's pipeline counts as its time (they
# cost some 40 ms, which made the two runs look closer than they are).
mapfile -t files <"$work/files"
morvane_row() {
  local timings="$1" last=$((${#rows[@]} - 1)) name result rest
  IFS='|' read -r name result rest <<<"${rows[$last]}"
  result=$(echo "$result" | sed -E "s/.*: ([0-9]+) written to .*, ([0-9]+) failed; .* median ([0-9.]+) ms.*/ok=\1 failed=\2 median_ms=\3/")
  rows[$last]="$name|$result cpu_ms=$(median_of cpu_ms "$timings")|$rest"
}
run "morvane, 1 thread" "$thumb" --batch --size "$size" --jobs 1 --timings "$work/timings" --out-dir {out} "${files[@]}"
morvane_row "$work/timings"
if [ "$cores" -gt 1 ]; then
  run "morvane, $cores threads" "$thumb" --batch --size "$size" --jobs "$cores" --timings "$work/timings_all" \
    --out-dir {out} "${files[@]}"
  morvane_row "$work/timings_all"
fi
if command -v python3 >/dev/null; then
  run "morvane, per process" bash "$0" __oneshot "$thumb" "$size" {out} "$work/files"
  # The floor of the column above: starting and ending a process that does
  # nothing, measured the same way.
  run "empty process" bash "$0" __oneshot /bin/true "$size" {out} "$work/files"
else
  echo "morvane, per process: python3 is missing; left out"
fi
if command -v rsvg-convert >/dev/null; then
  run "rsvg-convert" bash "$0" __rsvg "$size" {out} "$work/files"
else
  echo "rsvg-convert: not installed and could not be installed (Debian package librsvg2-bin); left out"
fi
if command -v node >/dev/null && [ -d "$resvg_modules/@resvg/resvg-js" ]; then
  run "resvg-js" bash "$0" __resvg_js "$root/bench/resvg_thumbs.mjs" "$resvg_modules" "$size" {out} "$work/files"
else
  echo "resvg-js: node or the npm package @resvg/resvg-js could not be had; left out"
fi

echo
printf '%s\n' "${rows[@]}" | awk -F'|' '
  function field(s, key,   n, i, kv) {
    n = split(s, kv, /[ =]/)
    for (i = 1; i < n; i += 2) if (kv[i] == key) return kv[i + 1]
    return "?"
  }
  BEGIN {
    printf "%-20s %6s %7s %9s %10s %10s %12s %12s\n", "tool", "ok", "failed", "total s", "median ms", "median CPU", "peak RSS MB", "time / ours"
  }
  {
    if (NR == 1) base = $3
    ratio = base > 0 ? sprintf("%.2fx", $3 / base) : "?"
    cpu = field($2, "cpu_ms")
    printf "%-20s %6s %7s %9s %10s %10s %12s %12s\n", $1, field($2, "ok"), field($2, "failed"), $3, field($2, "median_ms"), cpu == "?" ? "n/a" : cpu, $4, ratio
    if ($1 ~ /^morvane, [0-9]+ threads$/) speedup = base / $3
  }
  END {
    if (speedup) printf "\nmorvane speedup on all cores over 1 thread: %.2fx\n", speedup
    print "time / ours: total seconds relative to morvane on 1 thread"
  }'
# Where morvane's time goes, from its --timings lines, beside the peers'
# whole-file medians.
if [ -s "$work/timings" ]; then
  echo
  echo "median ms per file, morvane on 1 thread by stage:"
  for key in load_ms layout_ms render_ms encode_ms total_ms cpu_ms; do
    printf '  %-10s %8s\n' "${key%_ms}" "$(median_of "$key" "$work/timings")"
  done
  printf '%s\n' "${rows[@]}" | awk -F'|' 'NR > 1 && $1 !~ /^morvane/ {
    n = split($2, kv, /[ =]/)
    for (i = 1; i < n; i += 2) {
      if (kv[i] == "median_ms") m = kv[i + 1]
      if (kv[i] == "cpu_ms") c = kv[i + 1]
    }
    printf "  %-10s %8s  (%s%s)\n", "total", m, $1, c != "" && c != "n/a" ? ", CPU " c : ""
    m = ""; c = ""
  }'
  echo "Wall times depend on the load of the machine; cpu is the thread CPU time per file."
fi
