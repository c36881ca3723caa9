#!/usr/bin/env bash
# k58ctl.exe writes whole characters to a console: under Wine on a pseudo-terminal (which Wine
# makes the program's console), Cyrillic frames show as the letters, not as a replacement box
# per byte. Redirected to a file, the same output stays UTF-8 bytes with LF line ends.
# Usage: console.sh WINDOWS_K58CTL_EXE
set -uo pipefail
windows=$1
wine=${K58_WINE:-wine64}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  ((failures++))
}
text='Привет, мир'
expected=$'[Привет, ]\n[  мир   ]\n'

# On a console (script gives the program a terminal), without Wine's cursor escapes.
timeout 60 script -qec "'$wine' '$windows' frames --charset cp1251 '$text'" /dev/null \
  </dev/null >"$work/console" 2>&1
shown=$(sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$work/console" | tr -d '\r')
echo "on the console: $shown"
grep -q 'Привет,' <<<"$shown" && grep -q 'мир' <<<"$shown" ||
  fail "the console does not show the letters"
grep -q $'\xEF\xBF\xBD' "$work/console" && fail "the console shows replacement characters"

# Redirected: the bytes, as on Linux.
timeout 60 "$wine" "$windows" frames --charset cp1251 "$text" </dev/null >"$work/file"
[[ $(cat "$work/file"; echo .) == "$expected." ]] ||
  fail "redirected output: $(od -c "$work/file" | head -5)"
exit $((failures > 0))
