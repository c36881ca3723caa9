#!/usr/bin/env bash
# confk58.exe as installed, under Wine with Windows' own platform plugin on the Wine session's
# X server (DISPLAY, Xvfb from scripts/windows.sh, no window manager), driven through the X
# keyboard as a user would:
#   - --help and --version print and succeed without any platform plugin;
#   - it starts on the simulated encoder and quits once painted, with the windows plugin and
#     with the offscreen one (chosen by -platform: Wine passes no QT_* variable of the Linux
#     environment on to Windows programs, so QT_QPA_PLATFORM never reaches them);
#   - --screenshot writes a PNG of the window;
#   - beside the stand-in ftd2xx.dll (no --simulate), Alt+S uploads the settings file named on
#     the command line (a name outside ASCII), and the stand-in encoder's memory then holds
#     exactly the pages `k58ctl pages` gives for that file (the Linux build's k58ctl);
#   - Tab to the mode button and Space switch to RBDS, which is in the registry after Alt+F4
#     (which asks nothing: the mode is not a change a settings file holds);
#   - a typed PI makes Alt+F4 ask to save: Esc keeps the window, Discard closes it;
#   - the window in-process (window_tests.exe): "K58 present" over D2XX, "K58 absent" and the
#     driver's hint without the DLL, and the full text fields under their rulers' ticks.
# Usage: window.sh INSTALLED_DIR FAKE_FTD2XX_DLL WINDOW_TESTS_EXE OFFSCREEN_PLUGIN_DLL EXAMPLES_DIR
#                  [LINUX_K58CTL]
# WINEPREFIX and a running wineserver come from scripts/windows.sh.
set -uo pipefail
installed=$1
fake_dll=$2
window_tests=$3
offscreen=$4
examples=$5
linux=${6:-}
wine=${K58_WINE:-wine64}

[[ -n ${DISPLAY:-} ]] || { echo "no X display for Wine (run through scripts/windows.sh test)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  ((failures++))
}

# Two copies of the installed program: one beside the stand-in driver, one without any.
mkdir "$work/with-dll" "$work/without-dll"
cp -r "$installed"/. "$work/with-dll/"
cp -r "$installed"/. "$work/without-dll/"
cp "$fake_dll" "$work/with-dll/ftd2xx.dll"
cp "$window_tests" "$work/with-dll/"
cp "$window_tests" "$work/without-dll/"
cp "$offscreen" "$work/with-dll/platforms/"
tests_name=$(basename "$window_tests")

# The window's X window once it is mapped, by its title.
wait_for_window() {
  local id
  for _ in $(seq 1 200); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# Gives the window the keyboard (there is no window manager to do it) and types KEYS.
keys() {
  local id=$1
  shift
  xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
  sleep 0.3
  xdotool key --delay 150 "$@"
}
# Waits up to 20 s for process PID to end; its exit code, or 124.
wait_exit() {
  local pid=$1
  for _ in $(seq 1 200); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      return $?
    fi
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  return 124
}

station=$examples/station.trq
title="RDS/RBDS Encoder"

# --help and --version print to the output they were given and succeed, with no platform
# plugin at all (the minimal one is not shipped; here not even the windows one).
mkdir "$work/no-plugin"
cp "$installed"/*.exe "$installed"/*.dll "$work/no-plugin/"
for option in --help --version; do
  timeout 60 "$wine" "$work/no-plugin/confk58.exe" "$option" </dev/null >"$work/out" 2>"$work/err"
  code=$?
  [[ $code == 0 ]] || fail "$option without a platform plugin: exit $code: $(head -c 300 "$work/err")"
done
grep -q "^confK58 [0-9]" "$work/out" || fail "--version printed: $(head -c 300 "$work/out")"
timeout 60 "$wine" "$work/no-plugin/confk58.exe" --help </dev/null 2>/dev/null | tr -d '\r' |
  grep -q -- "--simulate" || fail "--help through a pipe does not describe --simulate"

# Starts on the simulated encoder and quits by itself once it has painted.
timeout 60 "$wine" "$work/with-dll/confk58.exe" --simulate --quit-when-shown </dev/null \
  >"$work/out" 2>&1
code=$?
[[ $code == 0 ]] || fail "--simulate --quit-when-shown: exit $code: $(head -c 300 "$work/out")"
timeout 60 "$wine" "$work/with-dll/confk58.exe" -platform offscreen --simulate --quit-when-shown \
  </dev/null >"$work/out" 2>&1
code=$?
[[ $code == 0 ]] ||
  fail "-platform offscreen --simulate --quit-when-shown: exit $code: $(head -c 300 "$work/out")"

# A picture of the window, with a file opened.
timeout 60 "$wine" "$work/with-dll/confk58.exe" --simulate --screenshot "$work/shot.png" \
  "$station" </dev/null >"$work/out" 2>&1
code=$?
size=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24)
print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8] == b"\x89PNG\r\n\x1a\n" else "none")' \
  "$work/shot.png" 2>/dev/null)
[[ $code == 0 && $size =~ ^[4-9][0-9]{2}x[2-9][0-9]{2}$ ]] ||
  fail "--screenshot: exit $code, image ${size:-missing}: $(head -c 300 "$work/out")"

# Over D2XX with the stand-in: Alt+S uploads the file named on the command line.
named="$work/Станция Ärger 日本.trq"
cp "$station" "$named"
FAKE_FTD2XX_MEMORY="$work/memory.bin" "$wine" "$work/with-dll/confk58.exe" "$named" \
  </dev/null >"$work/out" 2>&1 &
window=$!
if id=$(wait_for_window "Станция Ärger 日本"); then
  sleep 1.5  # the first presence poll
  keys "$id" alt+s
  expected="$work/expected.bin"
  if [[ -n $linux ]]; then
    "$linux" pages "$station" | python3 -c '
import sys
memory = bytearray(b"\xff" * 65536)
for line in sys.stdin:
    page = bytes.fromhex(line)
    address = page[0] << 8 | page[1]
    memory[address:address + 16] = page[2:18]
sys.stdout.buffer.write(memory)' >"$expected"
    for _ in $(seq 1 100); do
      cmp -s "$work/memory.bin" "$expected" && break
      sleep 0.2
    done
    cmp -s "$work/memory.bin" "$expected" ||
      fail "Alt+S: the encoder's memory is not the pages of k58ctl pages ($(cmp "$work/memory.bin" "$expected" 2>&1 | head -1))"
  else
    echo "no Linux k58ctl given: the upload's pages are not compared"
  fi
  keys "$id" alt+F4
  wait_exit "$window" || fail "Alt+F4 did not end the window over D2XX: $(head -c 300 "$work/out")"
else
  fail "the window over D2XX never showed: $(head -c 300 "$work/out")"
  kill -KILL "$window" 2>/dev/null
fi

# The mode switched from the keyboard is remembered in the registry.
key='HKCU\Software\Tarquell\confK58'
timeout 60 "$wine" reg delete "$key" /f </dev/null >/dev/null 2>&1
"$wine" "$work/with-dll/confk58.exe" --simulate </dev/null >"$work/out" 2>&1 &
window=$!
if id=$(wait_for_window "$title"); then
  sleep 0.5
  keys "$id" Tab space
  sleep 0.5
  keys "$id" alt+F4
  wait_exit "$window" || fail "Alt+F4 did not end the window: $(head -c 300 "$work/out")"
  mode=$(timeout 60 "$wine" reg query "$key" /v RDSMode </dev/null 2>/dev/null | tr -d '\r' |
    awk '$1 == "RDSMode" { print $3 }')
  [[ $mode == 1 ]] || fail "after Tab, Space and Alt+F4 the registry holds RDSMode [$mode], not 1"
else
  fail "the window never showed: $(head -c 300 "$work/out")"
  kill -KILL "$window" 2>/dev/null
fi

# A changed field is not lost without a word: Alt+F4 asks; Esc (Cancel) keeps the window, and
# Discard then closes it.
"$wine" "$work/with-dll/confk58.exe" --simulate </dev/null >"$work/out" 2>&1 &
window=$!
if id=$(wait_for_window "$title"); then
  sleep 0.5
  keys "$id" ctrl+a 1 2 3 4 alt+F4  # the PI field has the focus at start
  box=""
  for _ in $(seq 1 100); do
    box=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | grep -vx "$id" | head -1)
    [[ -n $box ]] && break
    sleep 0.1
  done
  if [[ -n $box ]]; then
    keys "$box" Escape
    sleep 1
    kill -0 "$window" 2>/dev/null || fail "Cancel in the save question closed the window"
    keys "$id" alt+F4
    sleep 1
    box=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | grep -vx "$id" | head -1)
    [[ -n $box ]] && keys "$box" Tab space  # from Save to Discard
    wait_exit "$window" || fail "Discard in the save question did not close the window"
  else
    fail "Alt+F4 with a changed PI closed without asking to save"
    kill -KILL "$window" 2>/dev/null
  fi
else
  fail "the window never showed: $(head -c 300 "$work/out")"
  kill -KILL "$window" 2>/dev/null
fi

# What only the window's widgets tell.
(cd "$work/with-dll" && timeout 120 "$wine" "$tests_name" \
  --gtest_filter='Window.D2xxPresent:Window.FullTextFieldsStandUnderTheirTicks' </dev/null) ||
  fail "window_tests beside the stand-in DLL"
(cd "$work/without-dll" && timeout 120 "$wine" "$tests_name" --gtest_filter=Window.D2xxMissing \
  </dev/null) || fail "window_tests without the DLL"

echo "window checks: $failures failed"
((failures == 0))
