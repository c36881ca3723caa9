#!/usr/bin/env bash
# Start-up of confk58.exe under Wine with Windows' own platform plugin on Xvfb: the time from
# starting `confk58.exe --simulate --quit-when-shown` until it has painted its window and ended,
# and its peak memory, against the bare Qt window (bare and with one line of text) built with the
# same Qt, in interleaved runs. Both run from a copy of the installed program, so that they load
# the same DLLs. Run through `bash scripts/windows.sh bench` after `make test-windows`.
set -euo pipefail
build_dir=${1:-build-windows}
runs=${RUNS:-10}
wine=${K58_WINE:-/usr/lib/wine/wine64}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$build_dir/tests/installed/." "$work/"
cp "$build_dir/tests/bare_window.exe" "$work/"

# One run: "seconds_to_shown seconds_to_end peak_kilobytes". Shown: its window is mapped on the X
# server, which Wine does as Qt shows it, just before the first paint (polled every 10 ms). The
# end comes seconds later: without a window manager Wine waits for each hidden window's
# withdrawal to time out. The Windows program runs inside the wine64 process.
run() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
title, command = sys.argv[1], sys.argv[2:]
start = time.monotonic()
program = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
shown = None
while program.poll() is None:
    if shown is None and subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                                        capture_output=True).stdout.strip():
        shown = time.monotonic() - start
    time.sleep(0.01)
end = time.monotonic() - start
if program.returncode != 0 or shown is None:
    sys.exit(f"{command[1]}: ended with {program.returncode}, shown: {shown}")
print(f"{shown:.4f} {end:.4f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}")
PY
}

bare=("Bare window" "$wine" "$work/bare_window.exe")
window=("RDS/RBDS Encoder" "$wine" "$work/confk58.exe" --simulate --quit-when-shown)
run "${window[@]}" >/dev/null  # warm: caches, fonts
: >"$work/bare" ; : >"$work/text" ; : >"$work/window"
for _ in $(seq 1 "$runs"); do
  run "${bare[@]}" >>"$work/bare"
  run "${bare[@]}" --label >>"$work/text"
  run "${window[@]}" >>"$work/window"
done
python3 - "$work" <<'PY'
import statistics, sys
def load(name):
    rows = [tuple(map(float, line.split())) for line in open(f"{sys.argv[1]}/{name}")]
    return (statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows),
            max(r[2] for r in rows))
bare, text, window = load("bare"), load("text"), load("window")
for label, (shown, end, peak) in (("bare window", bare), ("bare window with text", text),
                                  ("confk58.exe", window)):
    print(f"{label:22} shown {shown * 1000:6.0f} ms  ended {end * 1000:6.0f} ms"
          f"  peak {peak / 1024:6.1f} MiB (medians)")
print(f"confk58.exe / bare window with text: shown {window[0] / text[0]:.2f}x,"
      f" ended {window[1] / text[1]:.2f}x, peak memory {window[2] / text[2]:.2f}x")
PY
