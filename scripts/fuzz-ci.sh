#!/usr/bin/env bash
# Builds every libFuzzer harness (fuzz/fuzz_*.cpp) with clang, ASan and UBSan,
# and runs each for a bounded time on a copy of its seed corpus
# (fuzz/corpus/<name>/, the harness name without "fuzz_"), so that a run does
# not grow the repository. Any finding fails: a crash, a leak, a sanitizer
# report, an input slower than FUZZ_TIMEOUT, or a harness that does not build.
#
#   FUZZ_SECONDS  time per harness (default 60)
#   FUZZ_RUNS     executions per harness; the run ends at whichever of the two
#                 limits comes first (default: time only)
#   FUZZ_FROM     folder of corpora kept by an earlier run (FUZZ_KEEP), added to
#                 the seeds
#   FUZZ_ONLY     names of the harnesses to run, blank-separated (default all)
#   FUZZ_JOBS     harnesses run side by side (default 1)
#   FUZZ_TIMEOUT  seconds one input may take (default 10)
#   FUZZ_BUILD    build folder (default build/fuzz); RTZ_JOBS build jobs
#   FUZZ_KEEP     folder that receives the grown corpora and the findings
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-${RTZ_BUILD_ROOT:-$root/build}/fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
per_input=${FUZZ_TIMEOUT:-10}
runs=()
[ -z "${FUZZ_RUNS:-}" ] || runs=(-runs="$FUZZ_RUNS")
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)

echo "=== fuzz: configure and build ($build)"
cmake -S "$root" -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRTZ_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DRTZ_TESTS=OFF -DRTZ_BENCH=OFF >/dev/null

names=()
if [ -n "${FUZZ_ONLY:-}" ]; then
  for n in $FUZZ_ONLY; do names+=("${n#fuzz_}"); done
else
  for src in "$root"/fuzz/fuzz_*.cpp; do
    n=$(basename "$src" .cpp)
    names+=("${n#fuzz_}")
  done
fi
[ ${#names[@]} -gt 0 ] || { echo "fuzz: no harnesses"; exit 1; }

failed=0
declare -A result
# Each harness is built by itself, so that one that does not build is named
# and the others still run.
for n in "${names[@]}"; do
  if ! cmake --build "$build" -j "${RTZ_JOBS:-4}" --target "fuzz_$n" >"$build/build_$n.log" 2>&1; then
    echo "fuzz_$n: DOES NOT BUILD"
    tail -n 30 "$build/build_$n.log"
    result[$n]="does not build"
    failed=1
  fi
done

# The library's own texts, for the harnesses that raise.
cmake --build "$build" --target catalogs >/dev/null
export QDIR=${QDIR:-$build/catalogs}

work=$(mktemp -d "${TMPDIR:-/tmp}/rtz-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Sanitizer reports end the run: UBSan's checks are recoverable in this build.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

run_one() {  # run_one NAME: exit status of the harness, log in $work/NAME.log
  local n=$1 bin=$build/bin/fuzz_$n
  mkdir -p "$work/corpus/$n" "$work/findings/$n"
  if [ -d "$root/fuzz/corpus/$n" ]; then
    cp -R "$root/fuzz/corpus/$n/." "$work/corpus/$n/"
  fi
  # Seeds that are files of the tree already (catalog sources, fixtures) are
  # named, one tree path a line, in the list NAME.seeds beside the corpus folder.
  if [ -f "$root/fuzz/corpus/$n.seeds" ]; then
    while read -r seed; do
      [ -n "$seed" ] && cp "$root/$seed" "$work/corpus/$n/"
    done <"$root/fuzz/corpus/$n.seeds"
  fi
  if [ -n "${FUZZ_FROM:-}" ] && [ -d "$FUZZ_FROM/corpus/$n" ]; then
    cp -R "$FUZZ_FROM/corpus/$n/." "$work/corpus/$n/"
  fi
  # A hung harness is stopped well after its own time is up.
  timeout --kill-after=10 $((seconds + per_input + 120)) \
    "$bin" "$work/corpus/$n" -max_total_time="$seconds" "${runs[@]}" -timeout="$per_input" \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/findings/$n/" \
      >"$work/$n.log" 2>&1
}

pids=()
declare -A pid_of
for n in "${names[@]}"; do
  [ -z "${result[$n]:-}" ] || continue
  echo "=== fuzz_$n: ${seconds}s"
  run_one "$n" &
  pid_of[$n]=$!
  pids+=($!)
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
done

printf '%-16s %-10s %14s %8s %8s %8s\n' harness result executions exec/s cov ft
for n in "${names[@]}"; do
  if [ -n "${result[$n]:-}" ]; then
    printf '%-16s %s\n' "fuzz_$n" "${result[$n]}"
    continue
  fi
  status=0
  wait "${pid_of[$n]}" || status=$?
  log=$work/$n.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cov=$(grep -oE ' cov: [0-9]+' "$log" | tail -n 1 | grep -oE '[0-9]+' || true)
  ft=$(grep -oE ' ft: [0-9]+' "$log" | tail -n 1 | grep -oE '[0-9]+' || true)
  findings=$(find "$work/findings/$n" -type f | wc -l)
  if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ] || grep -qE 'runtime error:|ERROR: (Address|Leak|libFuzzer)Sanitizer|ERROR: libFuzzer' "$log"; then
    verdict="FAILED($status)"
    failed=1
  else
    verdict=clean
  fi
  printf '%-16s %-10s %14s %8s %8s %8s\n' "fuzz_$n" "$verdict" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}"
  if [ "$verdict" != clean ]; then
    echo "--- fuzz_$n: end of its log ($log)"
    grep -nE 'runtime error:|ERROR:|SUMMARY:|Test unit written|timeout' "$log" | head -n 20 || true
    tail -n 40 "$log"
  fi
done

if [ -n "${FUZZ_KEEP:-}" ]; then
  mkdir -p "$FUZZ_KEEP"
  cp -R "$work/." "$FUZZ_KEEP/"
  echo "fuzz: corpora, logs and findings kept in $FUZZ_KEEP"
fi
if [ "$failed" -ne 0 ]; then
  echo "fuzz: FAILED"
  exit 1
fi
echo "fuzz: every harness clean"
