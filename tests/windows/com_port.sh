#!/usr/bin/env bash
# k58ctl.exe's COM-port backend under Wine against an encoder behind a Linux pseudo-terminal,
# mapped as a COM port by a link in the Wine prefix's dosdevices folder. What the encoder stores
# must equal, byte for byte, what the Linux build's serial backend stores through its own
# pseudo-terminal.
# Usage: com_port.sh PTY_ENCODER_SERVER LINUX_K58CTL WINDOWS_K58CTL_EXE EXAMPLES_DIR
set -uo pipefail
server=$1
linux=$2
windows=$3
examples=$4
wine=${K58_WINE:-wine64}
dosdevices=$WINEPREFIX/dosdevices
port_number=$((40 + $$ % 50))  # a COM port of this run alone
port=COM$port_number
link=$dosdevices/com$port_number

work=$(mktemp -d)
trap 'rm -rf "$work"; rm -f "$link"' EXIT
failures=0
fail() {
  echo "FAILED: $* (stderr: $(head -c 300 "$work/err"))"
  ((failures++))
}

# Starts the encoder (on LINK, with further options) and waits for it to be ready.
start_encoder() {
  coproc ENCODER { exec "$server" "$@"; }
  local ready
  read -r -t 10 ready <&"${ENCODER[0]}" || { echo "the encoder did not start"; exit 1; }
}
stop_encoder() {
  local pid=$ENCODER_PID
  exec {ENCODER[1]}>&-
  timeout 10 tail --pid="$pid" -f /dev/null
}

station=$examples/station.trq

start_encoder "$link" --memory "$work/windows.mem"
out=$(timeout 60 "$wine" "$windows" status --port "$port" </dev/null 2>"$work/err")
[[ $out == "K58 present" ]] || fail "status --port $port: $out"
out=$(timeout 60 "$wine" "$windows" send --port "\\\\.\\$port" "$station" </dev/null 2>"$work/err")
[[ $out == "Verification PASSED"* ]] || fail "send --port \\\\.\\$port: $out"
out=$(timeout 60 "$wine" "$windows" send --port "${port,,}" "$station" </dev/null 2>"$work/err")
[[ $out == "Verification PASSED"* ]] || fail "send --port ${port,,}: $out"
stop_encoder

start_encoder "$work/ttyK58" --memory "$work/linux.mem"
out=$(timeout 60 "$linux" send --port "$work/ttyK58" "$station" </dev/null 2>"$work/err")
[[ $out == "Verification PASSED"* ]] || fail "Linux send: $out"
stop_encoder
cmp -s "$work/windows.mem" <(head -c 65536 /dev/zero | tr '\0' '\377') &&
  fail "the encoder's memory is as it was before the upload"
cmp -s "$work/windows.mem" "$work/linux.mem" ||
  fail "the encoder's memory after the COM-port upload differs from the Linux upload's"

# The encoder hangs up after the greeting and three pages: FAILED, not a wait for ever.
start_encoder "$link" --hang-up-after 4
out=$(timeout 60 "$wine" "$windows" send --port "$port" "$station" </dev/null 2>"$work/err")
code=$?
[[ $code == 1 && $out == "Verification FAILED"* ]] || fail "hang-up: exit $code: $out"
stop_encoder

# No such port: absent, and why.
out=$(timeout 60 "$wine" "$windows" status --port COM99 </dev/null 2>"$work/err")
code=$?
[[ $code == 1 && $out == "K58 absent: no such port" ]] || fail "COM99: exit $code: $out"

echo "COM-port checks: $failures failed"
((failures == 0))
