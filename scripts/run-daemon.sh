#!/usr/bin/env bash
# Builds the native daemon and starts it in the foreground, with QDIR set to the
# build's catalog folder. Ctrl-C ends it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${RTZ_BUILD_ROOT:-$root/build}/native
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
cmake -S "$root" -B "$out" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j "$(nproc)" --target rtz
export QDIR="$out/catalogs"
exec "$out/bin/rtz"
