#!/usr/bin/env bash
# One owner of the encoder under Wine: k58ctl.exe serve holds an encoder on a COM port (a Linux
# pseudo-terminal mapped in the Wine prefix), and k58ctl.exe send, status and onair go through
# it; a send refused, and one with no service answering, behave as a direct send.
# Usage: one_owner.sh PTY_ENCODER_SERVER WINDOWS_K58CTL_EXE EXAMPLES_DIR
set -uo pipefail
server=$1
windows=$2
examples=$3
wine=${K58_WINE:-wine64}
port_number=$((100 + $$ % 50))  # a COM port of this run alone
port=COM$port_number
link=$WINEPREFIX/dosdevices/com$port_number
work=$(mktemp -d)
failures=0
fail() {
  echo "FAILED: $*"
  ((failures++))
}
wait_for() {
  local file=$1 pattern=$2
  for _ in $(seq 1 400); do
    grep -m1 -E "$pattern" "$file" && return 0
    sleep 0.05
  done
  return 1
}

coproc ENCODER { exec "$server" "$link"; }
read -r -t 10 _ <&"${ENCODER[0]}" || { echo "the encoder did not start"; exit 1; }
station=$examples/station.trq
"$wine" "$windows" serve "$station" --port "$port" --listen 127.0.0.1:0 --state "$work/state.trq" \
  </dev/null >"$work/out" 2>"$work/err" &
service=$!
trap 'kill -KILL $service 2>/dev/null; exec {ENCODER[1]}>&-; rm -rf "$work"; rm -f "$link"' EXIT
listening=$(wait_for "$work/err" '^Listening on 127\.0\.0\.1:[0-9]+') || {
  echo "the service did not start: $(cat "$work/err")"
  exit 1
}
address=127.0.0.1:${listening##*:}
address=${address%% *}
wait_for "$work/err" "sent: every setting" >/dev/null || fail "no first upload: $(cat "$work/err")"

printf 'PI=C201\r\nPTY=10\r\nTEXT=Sent under Wine\r\n' >"$work/sent.trq"
out=$(timeout 60 "$wine" "$windows" send "$work/sent.trq" --port "$port" --service "$address" \
  </dev/null 2>"$work/send.err")
[[ $out == "Verification PASSED"* ]] || fail "send through the service: [$out] $(cat "$work/send.err")"
wait_for "$work/err" " sent by tcp 127\.0\.0\.1:" >/dev/null || fail "the service did not send it"
out=$(timeout 60 "$wine" "$windows" status --port "$port" --service "$address" </dev/null 2>&1)
[[ $out == "K58 present"* ]] || fail "status through the service: [$out]"
out=$(timeout 60 "$wine" "$windows" onair --service "$address" </dev/null 2>&1)
[[ $out == *"TEXT=Sent under Wine"* ]] || fail "onair: [$out]"
[[ -s $work/state.trq ]] || fail "the settings sent were not kept"

printf 'PI=KGTV\r\n' >"$work/bad.trq"
timeout 60 "$wine" "$windows" send "$work/bad.trq" --port "$port" --service "$address" \
  </dev/null >/dev/null 2>&1
[[ $? == 2 ]] || fail "a bad file through the service did not exit 2"

# Without the service, k58ctl.exe reaches the encoder itself.
kill -INT $service
wait $service
out=$(timeout 60 "$wine" "$windows" send "$work/sent.trq" --port "$port" --service "$address" \
  </dev/null 2>&1)
[[ $out == "Verification PASSED"* ]] || fail "send with no service: [$out]"

((failures == 0)) && echo "one owner under Wine: all passed"
exit $((failures > 0))
