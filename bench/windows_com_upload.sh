#!/usr/bin/env bash
# A 64-frame upload through k58ctl.exe's COM-port backend under Wine to an encoder behind a Linux
# pseudo-terminal, against the floor of 12 ms per page (the encoder's storing pause), and the
# same through the Linux build's serial backend. Run from the source folder after
# `make test-windows` (uses build/ and build-windows/).
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEPREFIX=$PWD/build-windows/wine WINEDEBUG=-all LC_ALL=C.UTF-8
wine=/usr/lib/wine/wine64
server=build/tests/pty_encoder_server
runs=${RUNS:-5}
work=$(mktemp -d)
link=$WINEPREFIX/dosdevices/com39
trap 'rm -rf "$work"; rm -f "$link"; wineserver -k 2>/dev/null || true' EXIT
(setsid wineserver -p 60 </dev/null >/dev/null 2>&1 &)
timeout 120 "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true

# 64 characters scrolled one by one: 64 PS frames.
printf 'PI=21DB\r\nDPSS=1\r\nDPS=%s\r\nTEXT=Sixty-four frames\r\n' "$(printf 'K%.0s' $(seq 64))" \
  >"$work/frames64.trq"
pages=$(build/app/k58ctl pages "$work/frames64.trq" --parse 1 | wc -l)
floor=$((pages * 12))

measure() {  # label, port, k58ctl command...
  local label=$1 port=$2 best=999999 wall_best=999999 ms start wall
  shift 2
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    ms=$("$@" send --port "$port" --parse 1 "$work/frames64.trq" </dev/null | sed -nE 's/.*completed in ([0-9]+) msec.*/\1/p')
    wall=$((($(date +%s%N) - start) / 1000000))
    ((ms < best)) && best=$ms
    ((wall < wall_best)) && wall_best=$wall
  done
  # The upload's own figure (greeting to last reply), and the whole program's run for comparison.
  awk -v l="$label" -v b="$best" -v w="$wall_best" -v f="$floor" -v p="$pages" \
    'BEGIN { printf "%-28s %d pages: upload %d ms (%.3fx the %d ms floor); whole run %d ms\n", l, p, b, b / f, f, w }'
}

coproc ENCODER { exec "$server" "$link"; }
read -r -t 10 _ <&"${ENCODER[0]}"
measure "k58ctl.exe --port COM39" COM39 timeout 60 "$wine" build-windows/app/k58ctl.exe
exec {ENCODER[1]}>&-
wait "$ENCODER_PID" || true

coproc ENCODER { exec "$server" "$work/tty"; }
read -r -t 10 _ <&"${ENCODER[0]}"
measure "k58ctl (Linux) --port pty" "$work/tty" timeout 60 build/app/k58ctl
exec {ENCODER[1]}>&-
wait "$ENCODER_PID" || true
