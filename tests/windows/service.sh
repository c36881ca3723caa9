#!/usr/bin/env bash
# k58ctl.exe service under Wine's service manager: `service install FILE --simulate --listen`
# registers confk58-serve to start at boot with recovery, and starts it; `sc query` says it
# runs; it answers RT= on its port and uploads; the service manager's stop ends it through its
# end steps (the encoder released, "Stopped" in its log under ProgramData); installing twice is
# refused; `service remove` takes it away, and removing again says it is not installed. The
# settings file sits in a folder whose name has a space and Cyrillic letters. A service whose
# port is taken does not start, and is not left installed.
# Usage: service.sh WINDOWS_K58CTL_EXE EXAMPLES_DIR
# WINEPREFIX and a running wineserver come from scripts/windows.sh.
set -uo pipefail
windows=$1
examples=$2
wine=${K58_WINE:-wine64}
work=$(mktemp -d)
failures=0
log=""  # the service's log, where k58ctl service install names it
fail() {
  echo "FAILED: $*"
  ((failures++))
}
sc() { timeout 60 "$wine" sc "$@" </dev/null 2>&1 | tr -d '\r'; }
k58ctl() { timeout 90 "$wine" "$windows" "$@" </dev/null 2>&1 | tr -d '\r'; }
cleanup() {
  k58ctl service remove >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# The log since the service last started (the log is kept from run to run).
this_run() { tac "$log" 2>/dev/null | tr -d '\r' | sed '/confk58-serve started/q' | tac; }
wait_for() {  # PATTERN
  for _ in $(seq 1 300); do
    this_run | grep -qE "$1" && return 0
    sleep 0.1
  done
  return 1
}

k58ctl service remove >/dev/null  # a service left by an earlier run
# A folder name with a space and Cyrillic letters: the service's command line must quote it.
mkdir "$work/станция 1"
cp "$examples/station.trq" "$work/станция 1/station.trq"
port=$((20000 + RANDOM % 20000))
file=$(winepath -w "$work/станция 1/station.trq" 2>/dev/null)

# A service that cannot listen (its port taken) is not left installed.
busy=$((port + 1))
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(120)' \
  "$busy" &
holder=$!
sleep 0.5
out=$(k58ctl service install "$file" --simulate --listen "127.0.0.1:$busy"; echo "exit $?")
kill "$holder" 2>/dev/null
echo "install on a taken port: $out"
[[ $out == *"did not start, so it is not installed"*"exit 2" ]] ||
  fail "install on a taken port said: $out"
grep -q "RUNNING\|STOPPED" <<<"$(sc query confk58-serve)" &&
  fail "the service that could not listen is still installed"

out=$(k58ctl service install "$file" --simulate --listen "127.0.0.1:$port"; echo "exit $?")
echo "install: $out"
[[ $out == *"confk58-serve runs now"*"exit 0" ]] || fail "install said: $out"
named=$(sed -n 's/.*its log: \(.*\)$/\1/p' <<<"$out")
[[ $named == *'\confK58\confk58-serve.log' ]] || fail "install names no log: $out"
log=$(winepath -u "$named" 2>/dev/null)
query=$(sc query confk58-serve)
echo "$query"
grep -q "RUNNING" <<<"$query" || fail "sc query does not say RUNNING"
wait_for "sent: every setting" || fail "no first upload in the log: $(this_run)"

answer=""
for _ in $(seq 1 50); do
  if exec 3<>"/dev/tcp/127.0.0.1/$port"; then
    printf 'RT=Hello from the service\r\n' >&3
    read -r -t 10 answer <&3
    exec 3>&-
    break
  fi 2>/dev/null
  sleep 0.2
done
[[ $answer == $'+\r' ]] || fail "RT= answered [$answer]"
wait_for "Verification PASSED.*sent: TEXT" || fail "the new RadioText was not uploaded"

again=$(k58ctl service install "$file" --simulate; echo "exit $?")
[[ $again == *"installed already"*"exit 2" ]] || fail "a second install said: $again"

sc stop confk58-serve >/dev/null
wait_for "confk58-serve stopped" || fail "the stop did not end the service cleanly"
this_run | grep -q "^[-0-9: ]*Stopped$" || fail "the service's end steps (encoder released) are not in its log"
for _ in $(seq 1 50); do
  grep -q STOPPED <<<"$(sc query confk58-serve)" && break
  sleep 0.2
done
grep -q STOPPED <<<"$(sc query confk58-serve)" || fail "sc query does not say STOPPED"

out=$(k58ctl service remove; echo "exit $?")
[[ $out == "exit 0" ]] || fail "remove said: $out"
grep -q RUNNING <<<"$(sc query confk58-serve)" && fail "still there after remove"
out=$(k58ctl service remove; echo "exit $?")
[[ $out == *"not installed"*"exit 2" ]] || fail "removing again said: $out"
echo "--- the service's log"
this_run
exit $((failures > 0))
