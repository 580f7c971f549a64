#!/usr/bin/env bash
# The tree's static checks, run by the test command after the native build:
#   1. format: every C++ file is as .clang-format has it (clang-format 14, the
#      version scripts/packages.txt installs; another major version formats
#      differently, so the check is skipped with a message);
#   2. clang-tidy: the checks of .clang-tidy over the native build's compile
#      database (the Win32-only sources are not in it).
# The layer check (scripts/check-layers.sh) is a test of every build's ctest
# run (tests/system/layers), beside a fixture of planted faults.
# Usage: scripts/check-static.sh NATIVE-BUILD-DIR [JOBS]. Status 0 when every
# check that ran passed, 1 otherwise.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: check-static.sh NATIVE-BUILD-DIR [JOBS]}
jobs=${2:-$(nproc)}
wantMajor=14
failed=0
cd "$root"

findTool() {  # findTool NAME: the NAME-14 binary, or NAME when it is version 14
  local name=$1
  if command -v "$name-$wantMajor" >/dev/null; then
    echo "$name-$wantMajor"
  elif command -v "$name" >/dev/null &&
    "$name" --version | grep -qE "version $wantMajor\."; then
    echo "$name"
  fi
}

echo "=== static: format"
fmt=$(findTool clang-format)
if [ -z "$fmt" ]; then
  echo "static: format check skipped: clang-format $wantMajor is not installed" \
    "(found: $(clang-format --version 2>/dev/null || echo none))"
elif ! git ls-files -z '*.cpp' '*.h' | xargs -0 "$fmt" --dry-run -Werror; then
  echo "static: format check FAILED: run '$fmt -i' on the files named above"
  failed=1
fi

echo "=== static: clang-tidy"
tidy=$(findTool clang-tidy)
runner=$(command -v "run-clang-tidy-$wantMajor" || true)
if [ -z "$tidy" ] || [ -z "$runner" ]; then
  echo "static: clang-tidy skipped: clang-tidy $wantMajor is not installed"
elif [ ! -f "$build/compile_commands.json" ]; then
  echo "static: clang-tidy FAILED: no $build/compile_commands.json (build the native tree first)"
  failed=1
else
  log=$build/clang-tidy.log
  ours="$root/(lib|platform|ipc|daemon|client|tools|tests|bench|fuzz)/"
  # The tree's own sources; the generated configuration header and the
  # fetched test framework are not ours.
  if "$runner" -clang-tidy-binary "$(command -v "$tidy")" -p "$build" -quiet -j "$jobs" \
    -header-filter "^$ours" "^$ours" >"$log" 2>&1 &&
    ! grep -qE '(warning|error): ' "$log"; then
    echo "static: clang-tidy passed ($(grep -c '"file"' "$build/compile_commands.json") files)"
  else
    sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E -A3 '(warning|error): ' | head -200
    echo "static: clang-tidy FAILED (the whole log: $log)"
    failed=1
  fi
fi
exit $failed
