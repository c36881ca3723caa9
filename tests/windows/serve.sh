#!/usr/bin/env bash
# k58ctl.exe serve under Wine over loopback: TCP and UDP commands reach the (simulated) encoder,
# so do HTTP requests and a watched now-playing file (written in place and replaced by a
# rename), web pages' requests are refused, a second service cannot take the same port, and
# Ctrl+C (which Wine raises from SIGINT) stops the service through its end steps with DTR
# released.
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

nowplaying="$work/nowplaying.txt"
"$wine" "$windows" serve "$examples/station.trq" --simulate --show --listen 127.0.0.1:0 \
  --http 127.0.0.1:0 --watch-rt "$nowplaying" \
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

# One HTTP request on a connection of its own; the whole answer on stdout.
http() {
  local request=$1
  exec 4<>"/dev/tcp/127.0.0.1/$http_port" || return 1
  printf '%b' "$request" >&4
  timeout 10 cat <&4
  exec 4>&-
}
http_line=$(wait_for "$work/err" '^HTTP on 127\.0\.0\.1:[0-9]+') || fail "no HTTP port"
http_port=${http_line##*:}
answer=$(http 'GET /set?artist=Wine&title=Over+HTTP HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n')
[[ $answer == "HTTP/1.1 200 OK"* && $answer == *$'\r\n\r\n+\r' ]] || fail "GET /set answered [$answer]"
wait_for "$work/out" "Wine - Over HTTP" >/dev/null || fail "the RadioText set over HTTP was not uploaded"
answer=$(http 'GET /set?rt=Page HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://example.com\r\nConnection: close\r\n\r\n')
[[ $answer == "HTTP/1.1 403 Forbidden"* ]] || fail "a web page's request answered [$answer]"
answer=$(http 'GET /status HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n')
[[ $answer == *'"encoder":"present"'* && $answer == *'"rt":"Wine - Over HTTP"'* ]] ||
  fail "GET /status answered [$answer]"

# The now-playing file, written in place, then replaced by a rename.
printf 'From a file\r\n' >"$nowplaying"
wait_for "$work/out" "From a file" >/dev/null || fail "the file written in place was not uploaded"
printf 'Renamed in\r\n' >"$work/next.txt"
mv "$work/next.txt" "$nowplaying"
wait_for "$work/out" "Renamed in" >/dev/null || fail "the file replaced by a rename was not uploaded"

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
