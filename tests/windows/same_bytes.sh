#!/usr/bin/env bash
# k58ctl.exe under Wine against the Linux k58ctl on a table of cases: the same exit code and the
# same bytes on standard output and error (error texts that hold a path compared without it).
# Usage: same_bytes.sh LINUX_K58CTL WINDOWS_K58CTL_EXE EXAMPLES_DIR
# Wine comes from K58_WINE (default wine64); WINEPREFIX and the locale from the caller.
set -uo pipefail
linux=$1
windows=$2
examples=$3
wine=${K58_WINE:-wine64}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# The files of the table: the example, one with CR LF and 1251 bytes, one with many DPS frames,
# and copies under names outside ASCII.
cp "$examples/station.trq" station.trq
printf 'PI=21DB\r\nPTY=12\r\nDPS=\xcf\xf0\xe8\xe2\xe5\xf2 \xec\xe8\xf0\r\nTEXT=\xd0\xe0\xe4\xe8\xee\r\nAF1=5\r\n' \
  > cyrillic.trq
{
  printf 'PI=1234\nDPSS=2\nDPS='
  for i in $(seq 1 8); do printf 'WORD%02d ' "$i"; done
  printf '\nTEXT=Long run\n'
} > frames.trq
cp station.trq 'станция.trq'
cp cyrillic.trq '日本 ラジオ 📻.trq'
mkdir -p 'папка с пробелом'
cp station.trq 'папка с пробелом/Ärger.trq'

# One case a line, its arguments separated by |.
cases=(
  "pages|station.trq"
  "pages|cyrillic.trq|--charset|cp1251"
  "pages|frames.trq|--parse|3"
  "pages|станция.trq"
  "pages|日本 ラジオ 📻.trq|--charset|cp1251"
  "pages|папка с пробелом/Ärger.trq"
  "pages|station.trq|--set|TEXT=Привет мир|--charset|cp1251"
  "pages|station.trq|--set|DPS=Grüße aus Köln"
  "pages|station.trq|--set|PI=KABC"
  "preview|station.trq"
  "preview|station.trq|--rbds"
  "preview|cyrillic.trq|--charset|cp1251"
  "preview|日本 ラジオ 📻.trq|--charset|cp1251|--set|TEXT=Новости"
  "preview|frames.trq|--parse|5"
  "frames|HELLO WORLD THIS IS K58"
  "frames|Привет всем слушателям|--charset|cp1251|--parse|2"
  "frames|Ça va très bien|--parse|4"
  "frames|Ä|--charset|rds"
  "send|--simulate|--show|station.trq"
  "send|--simulate|--show|cyrillic.trq|--charset|cp1251"
  "send|--simulate|--show|frames.trq"
  "send|--simulate|--show|станция.trq|--set|TEXT=Ωmega"
  "status|--simulate"
  "call2pi|KABC"
  "pi2call|21DB"
  "pi2call|FFFF"
  "--version"
  "pages|station.trq|--set|NOPE=1"
  "pages|station.trq|--set|TEXT"
  "frames|Привет"
  "pages|station.trq|--parse|12"
  "send|--simulate|--port|COM5|station.trq"
  "pages|missing.trq"
  "pages|папка с пробелом"
)

# The upload's result line holds the time it took, measured: compared without the figure.
without_time() { sed -E 's/completed in [0-9]+ msec/completed in N msec/' "$1"; }

identical=0
differing=0
path_wording=0
timed=0
for case in "${cases[@]}"; do
  IFS='|' read -r -a args <<<"$case"
  "$linux" "${args[@]}" >linux.out 2>linux.err </dev/null
  linux_code=$?
  timeout 60 "$wine" "$windows" "${args[@]}" >windows.out 2>windows.err </dev/null
  windows_code=$?
  if [[ $linux_code == "$windows_code" ]] && cmp -s linux.out windows.out &&
    cmp -s linux.err windows.err; then
    ((identical++))
    echo "same      ${args[*]}"
  elif [[ $linux_code == "$windows_code" ]] && cmp -s linux.err windows.err &&
    cmp -s <(without_time linux.out) <(without_time windows.out); then
    ((timed++))
    echo "same/time ${args[*]}"
  elif [[ $linux_code == "$windows_code" ]] && cmp -s linux.out windows.out &&
    grep -q 'Cannot open file "' linux.err && grep -q 'Cannot open file "' windows.err &&
    [[ $(sed 's/"[^"]*"/PATH/' linux.err) == $(sed 's/"[^"]*"/PATH/' windows.err) ]]; then
    ((path_wording++))
    echo "path      ${args[*]}"
  else
    ((differing++))
    echo "DIFFERENT ${args[*]} (exit $linux_code / $windows_code)"
    diff <(od -c linux.out) <(od -c windows.out) | head -10
    diff linux.err windows.err | head -6
  fi
done
total=${#cases[@]}
echo "identical: $identical/$total; apart from the measured time: $timed;" \
  "apart from a path: $path_wording; different: $differing"
((differing == 0))
