#!/usr/bin/env bash
# Runs a command and checks its exit code and exactly what it wrote to stdout and stderr.
# Usage: expect.sh EXIT_CODE STDOUT STDERR COMMAND...   (STDOUT and STDERR with \n escapes)
set -uo pipefail
want_code=$1
want_out=$(printf '%b' "$2")
want_err=$(printf '%b' "$3")
shift 3
out=$(timeout 60 "$@" 2>stderr.$$ </dev/null)
code=$?
err=$(cat stderr.$$)
rm -f stderr.$$
status=0
[[ $code == "$want_code" ]] || { echo "exit code $code, not $want_code"; status=1; }
[[ $out == "$want_out" ]] || { echo "stdout: [$out], not [$want_out]"; status=1; }
[[ $err == "$want_err" ]] || { echo "stderr: [$err], not [$want_err]"; status=1; }
exit $status
