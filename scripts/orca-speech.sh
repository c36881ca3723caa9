#!/usr/bin/env bash
# What the Orca screen reader says while keys go to the window: starts a virtual display, an
# accessibility bus, Orca and confk58 on the simulated encoder, sends the keys and prints Orca's
# speech as its debug log records it. Needs the packages xvfb, orca, xdotool, dbus and
# at-spi2-core (not part of the CI run).
#
#   scripts/orca-speech.sh build/app/confk58 Tab Tab Down wait:2 alt+s wait:5
#
# A key is any xdotool key name, or several separated by spaces, pressed in a quick row (Orca's
# double presses: "KP_Insert+KP_Enter KP_Insert+KP_Enter" reads the status bar); "type:TEXT"
# types TEXT, "wait:S" waits S seconds.
set -euo pipefail

if (($# < 1)); then
  echo "usage: $0 CONFK58 [KEY | type:TEXT | wait:SECONDS]..." >&2
  exit 2
fi
app=$(realpath "$1")
shift

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' "$@" >"$work/keys"
display=:$((50 + RANDOM % 50))

Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
sleep 1

DISPLAY=$display HOME=$work XDG_RUNTIME_DIR=$work QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
  dbus-run-session -- bash -s "$app" "$work" <<'SESSION' >/dev/null 2>&1
app=$1 work=$2
/usr/libexec/at-spi-bus-launcher --launch-immediately &
bus=$!
sleep 1
orca --replace --debug-file="$work/orca.log" &
orca=$!
sleep 4
"$app" --simulate &
window=$!
sleep 3
xdotool windowfocus "$(xdotool search --name 'Model K58' | head -1)"
sleep 1
while IFS= read -r key; do
  case $key in
    wait:*) sleep "${key#wait:}" ;;
    type:*) xdotool type --delay 80 "${key#type:}" ;;
    *) xdotool key $key; sleep 0.4 ;;  # "a b" presses a then b at once (a double press)
  esac
done <"$work/keys"
sleep 3
kill $window $orca $bus 2>/dev/null || true
SESSION

sed -n "s/^.* - SPEECH OUTPUT: '\(.*\)' *[[{].*$/\1/p" "$work/orca.log"
