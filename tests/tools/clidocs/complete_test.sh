#!/usr/bin/env bash
# The completion scripts of the build, tried as bash runs them.
# Usage: complete_test.sh CLIDOCS-DIR BIN-DIR [ZSH]
# Each script is valid bash (and each zsh function valid zsh, when ZSH names
# a zsh); rtzc completes its commands, and for every command exactly the long
# options its --help names (and --help); a FILE value or operand completes
# file names, another value nothing; rtzbridge completes every option its
# --help lists.
# Exit status 0 when every case holds, 1 otherwise (each failure named).
set -u
dir=$1 bin=$2 zsh=${3:-}
fail=0
say() { echo "FAIL: $*"; fail=1; }

for f in "$dir"/*.bash; do bash -n "$f" || say "$f is not valid bash"; done
if [ -n "$zsh" ]; then
  for f in "$dir"/_*; do "$zsh" -n "$f" || say "$f is not valid zsh"; done
fi

# shellcheck disable=SC1091
source "$dir/rtzc.bash"
# The candidates for a command line whose last word is being completed.
candidates() {
  local fn=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  "$fn"
  printf '%s\n' "${COMPREPLY[@]}" | sort -u
}

# The commands of rtzc --help.
commands=$("$bin/rtzc" --help | sed -n 's/^  \([a-z]\+\)  .*/\1/p' | sort -u)
[ -n "$commands" ] || say "rtzc --help lists no commands"
got=$(candidates _rtzc rtzc "" | grep -v '^-')
[ "$got" = "$commands" ] || say "rtzc completes the commands [$got], its --help lists [$commands]"
[ "$(candidates _rtzc rtzc mon)" = "monitor" ] || say "rtzc mon does not complete to monitor"

for c in $commands; do
  want=$( ("$bin/rtzc" "$c" --help | grep -o -- '--[a-z][a-z-]*'; echo --help) | sort -u)
  got=$(candidates _rtzc rtzc "$c" -- | grep -- '^--')
  [ "$got" = "$want" ] || say "rtzc $c completes [$(echo $got)], its --help names [$(echo $want)]"
done

# Values: a FILE completes file names, a kind nothing.
work=$(mktemp -d)
touch "$work/session.rec"
got=$(cd "$work" && candidates _rtzc rtzc monitor --record "")
[ "$got" = "session.rec" ] || say "monitor --record completes [$got], not the file session.rec"
got=$(cd "$work" && candidates _rtzc rtzc chart --trace se)
[ "$got" = "session.rec" ] || say "chart --trace se completes [$got]"
got=$(cd "$work" && candidates _rtzc rtzc chart "")
[ "$got" = "session.rec" ] || say "chart's FILE completes [$got], not the file session.rec"
got=$(cd "$work" && candidates _rtzc rtzc list "")
[ -z "$(grep -v -- '^-' <<<"$got")" ] || say "list, which takes no file, completes [$got]"
got=$(candidates _rtzc rtzc monitor --kind "")
[ -z "$got" ] || say "monitor --kind completes [$got], not nothing"
rm -r "$work"

if [ -f "$dir/rtzbridge.bash" ]; then
  # shellcheck disable=SC1091
  source "$dir/rtzbridge.bash"
  want=$( ("$bin/rtzbridge" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p'; echo --config) | sort -u)
  got=$(candidates _rtzbridge rtzbridge -- | grep -- '^--')
  for o in $want; do
    grep -qx -- "$o" <<<"$got" || say "rtzbridge does not complete $o"
  done
  grep -qx -- --password <<<"$got" && say "rtzbridge completes --password, which it refuses"
fi
exit $fail
