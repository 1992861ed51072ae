#!/usr/bin/env bash
# expect-run.sh EXIT OUT_REGEX ERR_REGEX -- COMMAND...: runs COMMAND and passes only when its exit
# status is EXIT, its standard output has a line matching OUT_REGEX and its standard error
# matches ERR_REGEX as a whole ("" means it must be empty; lines are joined by \v, the last
# newline dropped). Extended regular expressions.
set -uo pipefail
want_exit=$1 out_re=$2 err_re=$3
shift 3
[ "${1:-}" = "--" ] && shift
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$@" >"$out" 2>"$err"
status=$?
ok=1
if [ "$status" -ne "$want_exit" ]; then echo "exit status $status, expected $want_exit"; ok=0; fi
if ! grep -Eq -- "$out_re" "$out"; then echo "no output line matches: $out_re"; ok=0; fi
if [ -z "$err_re" ]; then
  [ -s "$err" ] && { echo "unexpected error output"; ok=0; }
elif ! printf '%s' "$(<"$err")" | tr '\n' '\v' | grep -Eqx -- "$err_re"; then
  echo "error output does not match: $err_re"; ok=0
fi
if [ "$ok" -ne 1 ]; then
  echo "--- stdout"; cat "$out"; echo "--- stderr"; cat "$err"
  exit 1
fi
echo "passed"
