#!/usr/bin/env bash
# Builds and tests every variant: native, native under ASan + UBSan, and the
# 32-bit Windows build under Wine + Xvfb (skipped, with a notice, when the
# mingw-w64 or Wine toolchain is missing). On a fresh machine it first installs
# what is missing (scripts/setup.sh, as root; otherwise it names what is
# missing); RTZ_SKIP_SETUP=1 leaves that out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${RTZ_SKIP_SETUP:-0}" != 1 ]; then
  "$root/scripts/setup.sh" || echo "=== setup: not complete; going on with what is installed"
fi
out=${RTZ_BUILD_ROOT:-$root/build}
jobs=${RTZ_JOBS:-$(nproc)}  # RTZ_JOBS=4 on a shared machine
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
summary=()

stage() {  # stage NAME BUILD-DIR CMAKE-ARGS...
  local name=$1 dir=$2
  shift 2
  echo "=== $name: configure and build"
  cmake -S "$root" -B "$dir" "${gen[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  if [ "$name" = win32 ]; then
    # Bring up the Wine desktop with a window on the display (a daemon's),
    # before tests race to start it: tests that run without a display would
    # otherwise start a desktop that can make no window at all.
    QDIR='C:\' timeout 120 wine "$dir/bin/rtz.exe" >/dev/null 2>&1 &
    local daemon=$!
    for _ in $(seq 240); do
      wine "$dir/bin/rtzc.exe" status >/dev/null 2>&1 && break
      sleep 0.5
    done
    wine "$dir/bin/rtzc.exe" close >/dev/null 2>&1 || true
    wait "$daemon" || true
  fi
  echo "=== $name: tests"
  if ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300; then
    summary+=("$name: passed")
  elif [ "$name" = win32 ] && rerunFailed "$dir"; then
    summary+=("$name: passed, after one retry of the tests named above")
  else
    summary+=("$name: FAILED")
    failed=1
  fi
}

# Under Wine a test process now and then dies in the emulator after its test
# has passed (seen with a heavily loaded machine). The Windows stage runs the
# failed tests once more, on their own, and names them; a test that fails
# twice fails the stage.
rerunFailed() {
  local dir=$1 list=$1/Testing/Temporary/LastTestsFailed.log
  [ -s "$list" ] || return 1
  echo "=== win32: retrying once, one at a time: $(cut -d: -f2 "$list" | tr '\n' ' ')"
  ctest --test-dir "$dir" --rerun-failed --output-on-failure --timeout 300
}

failed=0
stage native "$out/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The routing benchmark, briefly (a bounded run; the ratios are printed).
if [ -x "$out/native/bin/bench_routing" ]; then
  echo "=== native: bench_routing"
  if "$out/native/bin/bench_routing" --benchmark_min_time=0.05 | grep -E '^(ratio|fan-out)'; then
    summary+=("bench_routing: ran")
  else
    summary+=("bench_routing: FAILED")
    failed=1
  fi
fi
# The static checks: format and clang-tidy over the native build.
if "$root/scripts/check-static.sh" "$out/native" "$jobs"; then
  summary+=("static checks: passed")
else
  summary+=("static checks: FAILED")
  failed=1
fi
stage sanitize "$out/sanitize" -DCMAKE_BUILD_TYPE=Debug -DRTZ_SANITIZE=ON -DRTZ_BENCH=OFF

if command -v i686-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null && command -v Xvfb >/dev/null; then
  # No Mono or Gecko: their install prompts would wait for ever on a CI machine.
  export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$out/wineprefix} WINEDLLOVERRIDES="mscoree,mshtml="
  n=$((90 + RANDOM % 100))
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1024x768x16 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  export DISPLAY=:$n
  # With a display at hand, the Windows end-to-end tests must not skip.
  export RTZ_E2E_REQUIRE_WINDOWS=1
  trap 'wineserver -k >/dev/null 2>&1 || true; kill $xvfb_pid 2>/dev/null || true' EXIT
  # A persistent wineserver first (it fails when one already serves the prefix,
  # which is as good), then the prefix itself.
  wineserver -p 2>/dev/null || true
  wineboot -i >/dev/null 2>&1 || true
  stage win32 "$out/win32" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo
else
  echo "=== win32: SKIPPED (needs i686-w64-mingw32-g++-posix, wine and Xvfb; .ci/run installs them)"
  summary+=("win32: skipped")
fi

printf '%s\n' "${summary[@]}"
exit $failed
