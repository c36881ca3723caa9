#!/usr/bin/env bash
# k58ctl.exe serve under Wine over loopback: TCP and UDP commands reach the (simulated) encoder,
# a second service cannot take the same port, and Ctrl+C (which Wine raises from SIGINT) stops
# the service through its end steps with DTR released.
# Usage: serve.sh WINDOWS_K58CTL_EXE EXAMPLES_DIR
set -uo pipefail
windows=$1
examples=$2
wine=${K58_WINE:-wine64}
work=$(mktemp -d)
failures=0
fail() {
  echo "FAILED: $*"
  ((failures++))
}

# Waits until FILE has a line matching PATTERN; prints it.
wait_for() {
  local file=$1 pattern=$2
  for _ in $(seq 1 200); do
    grep -m1 -E "$pattern" "$file" && return 0
    sleep 0.05
  done
  return 1
}

"$wine" "$windows" serve "$examples/station.trq" --simulate --show --listen 127.0.0.1:0 \
  </dev/null >"$work/out" 2>"$work/err" &
service=$!
trap 'kill -KILL $service 2>/dev/null; rm -rf "$work"' EXIT

listening=$(wait_for "$work/err" '^Listening on 127\.0\.0\.1:[0-9]+') || {
  echo "the service did not start: $(cat "$work/err")"
  exit 1
}
port=${listening##*:}
port=${port%% *}
wait_for "$work/err" "sent: every setting" >/dev/null || fail "no first upload"

exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'RT=Hello from Wine\r\nSTATUS\r\n' >&3
read -r -t 10 taken <&3
[[ $taken == $'+\r' ]] || fail "RT= answered [$taken]"
wait_for "$work/out" "Hello from Wine" >/dev/null || fail "the new RadioText was not uploaded"
printf 'PS=UDPNAME\n' >"/dev/udp/127.0.0.1/$port"
wait_for "$work/out" "UDPNAME" >/dev/null || fail "the PS sent over UDP was not uploaded"
exec 3>&-

# The port is the service's alone.
second=$(timeout 60 "$wine" "$windows" serve "$examples/station.trq" --simulate \
  --listen "127.0.0.1:$port" </dev/null 2>&1)
code=$?
[[ $code == 2 && $second == *"Cannot listen on 127.0.0.1:$port"* ]] ||
  fail "a second service on the port: exit $code: $second"

kill -INT "$service"
code=
for _ in $(seq 1 200); do
  if ! kill -0 "$service" 2>/dev/null; then
    wait "$service"
    code=$?
    break
  fi
  sleep 0.05
done
[[ $code == 0 ]] || fail "Ctrl+C: the service did not end by itself with 0 (exit [$code])"
grep -q '^Stopped$' "$work/err" || fail "Ctrl+C: no Stopped in the log: $(tail -3 "$work/err")"
[[ $(tail -1 "$work/out") == "DTR released" ]] || fail "Ctrl+C: DTR not released at the end"

echo "serve checks: $failures failed"
((failures == 0))
