#!/usr/bin/env bash
# Source coverage reached by the fuzzing corpora: every harness built with
# clang's coverage instrumentation, each input of its corpus run once, and
# the line and region coverage of the sources it is meant to reach printed
# (llvm-cov report, the tree's own files only).
#
#   FUZZ_FROM   folder of corpora kept by a run of scripts/fuzz-ci.sh
#               (FUZZ_KEEP); without it the committed seeds are used
#   FUZZ_ONLY   names of the harnesses (default all)
#   COV_BUILD   build folder (default build/fuzz-coverage); RTZ_JOBS build jobs
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${COV_BUILD:-${RTZ_BUILD_ROOT:-$root/build}/fuzz-coverage}
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
profdata=$(command -v llvm-profdata || command -v llvm-profdata-14)
llvmcov=$(command -v llvm-cov || command -v llvm-cov-14)

cmake -S "$root" -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRTZ_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DRTZ_TESTS=OFF -DRTZ_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$build" -j "${RTZ_JOBS:-4}" >/dev/null
export QDIR=${QDIR:-$build/catalogs}
export ASAN_OPTIONS=detect_leaks=0

# The sources each harness is there for.
declare -A reach=(
  [catalog]="lib/znlib/msg"
  [copydata]="daemon/rtzdispatch.cpp daemon/rtzqueue.cpp daemon/rtzhandlers.cpp daemon/rtzmain.cpp"
  [format]="lib/znlib/format"
  [path]="lib/znlib/fs"
  [regexp]="lib/znlib/regexp"
  [wire]="ipc/ipcwire.cpp"
  [zmbc]="tools/zmbc/zmbc_core.cpp"
)
names=()
if [ -n "${FUZZ_ONLY:-}" ]; then
  for n in $FUZZ_ONLY; do names+=("${n#fuzz_}"); done
else
  for src in "$root"/fuzz/fuzz_*.cpp; do n=$(basename "$src" .cpp); names+=("${n#fuzz_}"); done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/rtz-fuzzcov.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf '%-16s %8s %8s %8s  %s\n' harness inputs lines regions sources
for n in "${names[@]}"; do
  corpus=$root/fuzz/corpus/$n
  [ -n "${FUZZ_FROM:-}" ] && [ -d "$FUZZ_FROM/corpus/$n" ] && corpus=$FUZZ_FROM/corpus/$n
  if [ -f "$root/fuzz/corpus/$n.seeds" ]; then  # with the tree's files it names
    mkdir -p "$work/corpus/$n"
    cp -R "$corpus/." "$work/corpus/$n/"
    while read -r seed; do [ -n "$seed" ] && cp "$root/$seed" "$work/corpus/$n/"; done <"$root/fuzz/corpus/$n.seeds"
    corpus=$work/corpus/$n
  fi
  inputs=$(find "$corpus" -type f | wc -l)
  LLVM_PROFILE_FILE="$work/$n.profraw" "$build/bin/fuzz_$n" -runs=0 "$corpus" >"$work/$n.log" 2>&1 || {
    echo "fuzz_$n: FAILED on its corpus"; tail -n 20 "$work/$n.log"; exit 1; }
  "$profdata" merge -sparse "$work/$n.profraw" -o "$work/$n.profdata"
  sources=()
  for s in ${reach[$n]:-.}; do sources+=("$root/$s"); done
  total=$("$llvmcov" report "$build/bin/fuzz_$n" -instr-profile="$work/$n.profdata" "${sources[@]}" | tail -n 1)
  # TOTAL regions missed cover% functions missed executed% lines missed cover% ...
  regions=$(echo "$total" | awk '{print $4}')
  lines=$(echo "$total" | awk '{print $10}')
  printf '%-16s %8s %8s %8s  %s\n' "fuzz_$n" "$inputs" "$lines" "$regions" "${reach[$n]:-.}"
done
