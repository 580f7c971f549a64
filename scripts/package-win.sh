#!/usr/bin/env bash
# Builds the 32-bit Windows daemon, client and catalog compiler and packs them
# with the catalogs into one zip:
#   rtz-win32/rtz.exe rtzc.exe zmbc.exe catalogs/znlib.zmb catalogs/zipc.zmb README.txt
# Usage: scripts/package-win.sh [OUTPUT.zip]   (default build/rtz-win32.zip)
#   RTZ_WIN_BUILD  build folder (default build/win32-package, a folder of its
#                  own: the test build build/win32 is left as it is); RTZ_JOBS
#                  build jobs
#   RTZ_WIN_BUILD_TYPE  (default MinSizeRel)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${RTZ_WIN_BUILD:-${RTZ_BUILD_ROOT:-$root/build}/win32-package}
out=${1:-${RTZ_BUILD_ROOT:-$root/build}/rtz-win32.zip}
case $out in /*) ;; *) out=$PWD/$out ;; esac
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)

cmake -S "$root" -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE="${RTZ_WIN_BUILD_TYPE:-MinSizeRel}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DRTZ_TESTS=OFF >/dev/null
cmake --build "$build" -j "${RTZ_JOBS:-4}" --target rtz rtzc zmbc catalogs

stage=$(mktemp -d "${TMPDIR:-/tmp}/rtz-win.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/prefix" >/dev/null
pkg=$stage/rtz-win32
mkdir -p "$pkg/catalogs"
for exe in rtz.exe rtzc.exe zmbc.exe; do
  [ -f "$stage/prefix/bin/$exe" ] || { echo "package-win: $exe was not installed" >&2; exit 1; }
  cp "$stage/prefix/bin/$exe" "$pkg/"
done
cp "$stage/prefix/share/rtz/catalogs/"*.zmb "$pkg/catalogs/"
cat > "$pkg/README.txt" <<'TXT'
rtz name server for Windows (32-bit)

Start the daemon with QDIR naming the catalogs folder, for example
    set QDIR=C:\rtz-win32\catalogs
    rtz.exe
QDIR is the search path along which the catalogs are found; without it the
daemon does not start. It traces to C:\rtz\rtz.out only when that file exists
before rtz.exe starts:
    mkdir C:\rtz
    type nul > C:\rtz\rtz.out
rtzc.exe talks to a running daemon (rtzc.exe --help; Ctrl-C ends
rtzc.exe listen with its SHUTDOWN); zmbc.exe compiles catalog sources.
TXT
sed -i 's/$/\r/' "$pkg/README.txt"
mkdir -p "$(dirname "$out")"
rm -f "$out"
(cd "$stage" && cmake -E tar cf "$out" --format=zip rtz-win32)
echo "package-win: $out"
cmake -E tar tf "$out"
