#!/usr/bin/env bash
# Builds the native daemon and starts it in the foreground, with QDIR set to the
# build's catalog folder. The trace file (build/native/trace/rtz.out) is created
# empty when missing, so that the daemon traces; Ctrl-C ends the daemon.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${RTZ_BUILD_ROOT:-$root/build}/native
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
cmake -S "$root" -B "$out" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j "${RTZ_JOBS:-$(nproc)}" --target rtz rtzc
trace=$(sed -n 's/^#define RTZ_TRACE_DIR "\(.*\)"$/\1/p' "$out/generated/rtz_config.h")
mkdir -p "$trace"
[ -e "$trace/rtz.out" ] || : > "$trace/rtz.out"
echo "rtz: tracing to $trace/rtz.out; try: $out/bin/rtzc raw 1824 -t hello"
export QDIR="$out/catalogs"
exec "$out/bin/rtz"
