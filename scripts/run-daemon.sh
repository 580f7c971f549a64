#!/usr/bin/env bash
# Builds the native daemon and starts it in the foreground, with QDIR set to the
# build's catalog folder. The trace file (build/native/trace/rtz.out) is created
# empty when missing, so that the daemon traces; the folder is kept private
# (0700) and the file too (0600), since the trace carries the payloads. When a
# daemon already serves, it says so and ends with status 1. Ctrl-C ends the
# daemon.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${RTZ_BUILD_ROOT:-$root/build}/native
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
cmake -S "$root" -B "$out" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j "${RTZ_JOBS:-$(nproc)}" --target rtz rtzc
if window=$("$out/bin/rtzc" find 2>/dev/null); then
  echo "rtz: a daemon already serves (window $window); $out/bin/rtzc close ends it" >&2
  exit 1
fi
trace=$(sed -n 's/^#define RTZ_TRACE_DIR "\(.*\)"$/\1/p' "$out/generated/rtz_config.h")
mkdir -p "$trace"
chmod 0700 "$trace"
if [ ! -e "$trace/rtz.out" ]; then
  (umask 077 && : > "$trace/rtz.out")
fi
chmod 0600 "$trace/rtz.out"
echo "rtz: tracing to $trace/rtz.out"
echo "rtz: try, in two other terminals: $out/bin/rtzc listen --kind 7"
echo "rtz:                          and: $out/bin/rtzc send --kind 7 --text hello"
export QDIR="$out/catalogs"
exec "$out/bin/rtz"
