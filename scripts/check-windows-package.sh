#!/usr/bin/env bash
# Checks the Windows packages of a build folder under Wine: the zip holds what it should, and
# the installer installs silently, k58ctl.exe runs from the installed folder, and the uninstaller
# removes it again. WINEPREFIX and a running wineserver come from scripts/windows.sh.
set -euo pipefail
build_dir=$1
wine=${K58_WINE:-wine64}

zip=$(ls "$build_dir"/confK58-*-win64.zip)
installer=$(ls "$build_dir"/confK58-*-win64.exe)
listing=$(unzip -Z1 "$zip")
for member in k58ctl.exe README.md licences/CLI11.txt licences/Asio.txt; do
  grep -q "/$member\$" <<<"$listing" || { echo "$zip lacks $member" >&2; exit 1; }
done

program_files=$WINEPREFIX/drive_c/Program\ Files/confK58
rm -rf "$program_files"
timeout 120 "$wine" "$installer" /S </dev/null >/dev/null 2>&1
# The silent installer returns before its last files may have been closed: wait for them.
for _ in $(seq 1 100); do
  [[ -f $program_files/Uninstall.exe ]] && break
  sleep 0.1
done
out=$(timeout 60 "$wine" "$program_files/k58ctl.exe" status --simulate </dev/null 2>&1)
[[ $out == "K58 present" ]] || { echo "installed k58ctl.exe said: $out" >&2; exit 1; }
echo "installed in C:\\Program Files\\confK58: k58ctl.exe status --simulate: $out"

timeout 120 "$wine" "$program_files/Uninstall.exe" /S </dev/null >/dev/null 2>&1
# The uninstaller copies itself elsewhere and goes on from there.
for _ in $(seq 1 100); do
  [[ ! -e $program_files ]] && break
  sleep 0.1
done
if [[ -e $program_files ]]; then
  echo "the uninstaller left: $(ls -A "$program_files")" >&2
  exit 1
fi
echo "uninstalled: C:\\Program Files\\confK58 is gone"
