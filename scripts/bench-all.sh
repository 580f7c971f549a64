#!/usr/bin/env bash
# Builds the optimised benchmarks and runs every bench_* executable, then prints
# one table: each measured case, its anchor and the ratio of their times
# (as each benchmark prints it: "ratio CASE / ANCHOR = R ..." or
# "ratio CASE R x ANCHOR ..."; a note after the number, such as a goal, is
# kept). Other summary lines of the benchmarks follow the table.
#
#   BENCH_MIN_TIME  --benchmark_min_time of each run (default 0.2)
#   BENCH_ONLY      names of the benchmarks to run (default all)
#   BENCH_BUILD     build folder (default build/release); RTZ_JOBS build jobs
#   BENCH_BUILD_TYPE  CMake build type (default RelWithDebInfo: -O2 and NDEBUG,
#                   as the native test stage builds)
#   BENCH_KEEP      folder that receives each benchmark's full output
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-${RTZ_BUILD_ROOT:-$root/build}/release}
min_time=${BENCH_MIN_TIME:-0.2}
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)

cmake -S "$root" -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE="${BENCH_BUILD_TYPE:-RelWithDebInfo}" -DRTZ_TESTS=OFF -DRTZ_BENCH=ON >/dev/null
names=()
if [ -n "${BENCH_ONLY:-}" ]; then
  for n in $BENCH_ONLY; do names+=("bench_${n#bench_}"); done
else
  for src in "$root"/bench/bench_*.cpp; do names+=("$(basename "$src" .cpp)"); done
fi
cmake --build "$build" -j "${RTZ_JOBS:-4}" --target catalogs "${names[@]}" >&2

out=$(mktemp -d "${TMPDIR:-/tmp}/rtz-bench.XXXXXX")
trap 'rm -rf "$out"' EXIT
export QDIR=${QDIR:-$build/catalogs}
failed=0
for n in "${names[@]}"; do
  echo "=== $n" >&2
  if ! (cd "$build" && "$build/bin/$n" --benchmark_min_time="$min_time" --benchmark_color=false) >"$out/$n.txt" 2>"$out/$n.err"; then
    echo "$n: FAILED" >&2
    tail -n 20 "$out/$n.err" >&2
    failed=1
  fi
done

echo
printf '%-16s %-42s %-42s %9s  %s\n' benchmark case anchor ratio note
printf '%.0s-' {1..124}; echo
for n in "${names[@]}"; do
  [ -f "$out/$n.txt" ] || continue
  sed 's/\x1b\[[0-9;]*m//g' "$out/$n.txt" | awk -v bench="$n" -v others="$out/others.txt" '
    function trim(t) { gsub(/  +/, " ", t); sub(/^ +/, "", t); sub(/ +$/, "", t); return t }
    function row(left, r, note,   at) {
      at = index(left, " / ")
      c = at ? substr(left, 1, at - 1) : left
      a = at ? substr(left, at + 3) : ""
      printf "%-16s %-42s %-42s %9s  %s\n", bench, trim(c), trim(a), r, trim(note); found = 1
    }
    # The Google Benchmark table: its rules, header and rows.
    /^-+$/ || /^Benchmark +Time/ { next }
    $2 ~ /^[0-9.e+-]+$/ && $3 ~ /^(ns|us|ms|s|%)$/ { next }
    # "ratio CASE / ANCHOR = R note"
    /^ratio / && match($0, / += +[0-9.]+/) {
      r = substr($0, RSTART, RLENGTH); sub(/^ += +/, "", r)
      row(substr($0, 7, RSTART - 7), r, substr($0, RSTART + RLENGTH)); next
    }
    # "ratio CASE R x ANCHOR note"
    /^ratio / && $4 == "x" {
      note = $0; sub(/^ratio +[^ ]+ +[^ ]+ +x +[^ ]+/, "", note); row($2 " / " $5, $3, note); next
    }
    # "CASE / ANCHOR: R note"
    match($0, /^[^:]+ \/ [^:]+: +[0-9.]+/) {
      head = substr($0, 1, RLENGTH); r = head; sub(/.*: +/, "", r); sub(/: +[0-9.]+$/, "", head)
      row(head, r, substr($0, RLENGTH + 1)); next
    }
    NF { print bench ": " $0 >> others }
    END { if (!found) printf "%-16s (no ratio printed)\n", bench }'
done
# The benchmarks' other figures (fan-out rates and the like).
if [ -s "$out/others.txt" ]; then
  echo
  cat "$out/others.txt"
fi

if [ -n "${BENCH_KEEP:-}" ]; then
  mkdir -p "$BENCH_KEEP"
  cp "$out"/bench_* "$BENCH_KEEP/"
fi
[ "$failed" -eq 0 ] || { echo "bench: FAILED" >&2; exit 1; }
