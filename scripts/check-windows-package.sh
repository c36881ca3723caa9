#!/usr/bin/env bash
# Checks the Windows packages of a build folder under Wine: the zip holds what it should, and
# the installer installs silently (program, Start-menu shortcut, .trq association), both
# programs run from the installed folder, and the uninstaller removes all that again and keeps
# the user's remembered settings. WINEPREFIX and a running wineserver come from scripts/windows.sh.
set -euo pipefail
build_dir=$1
wine=${K58_WINE:-wine64}

zip=$(ls "$build_dir"/confK58-*-win64.zip)
installer=$(ls "$build_dir"/confK58-*-win64.exe)
listing=$(unzip -Z1 "$zip")
for member in k58ctl.exe confk58.exe Qt6Widgets.dll platforms/qwindows.dll \
  styles/qwindowsvistastyle.dll libstdc++-6.dll README.md k58ctl.txt licences/CLI11.txt licences/Asio.txt \
  licences/Qt.txt licences/Qt-LGPL-3.0.txt licences/qt-source.txt; do
  grep -q "/$member\$" <<<"$listing" || { echo "$zip lacks $member" >&2; exit 1; }
done

# The installer wears the program's icon, not NSIS's: every image of confk58.ico is in it.
python3 - "$build_dir/app/confk58.ico" "$installer" <<'PY' || exit 1
import struct, sys
ico = open(sys.argv[1], "rb").read()
exe = open(sys.argv[2], "rb").read()
count = struct.unpack_from("<H", ico, 4)[0]
for i in range(count):
    size, offset = struct.unpack_from("<II", ico, 6 + 16 * i + 8)
    if ico[offset:offset + size] not in exe:
        sys.exit(f"the installer lacks image {i} of confk58.ico: not the program's icon")
print(f"the installer's icon: the {count} images of confk58.ico")
PY
# Its pages: the licence (confK58's own, whole), the finish page that offers to start it.
nsi=$(ls "$build_dir"/_CPack_Packages/win64/NSIS/project.nsi)
licence=$(sed -n 's/^!insertmacro MUI_PAGE_LICENSE "\(.*\)"$/\1/p' "$nsi")
grep -q "Permission is hereby granted" "$licence" && grep -q "SOFTWARE.$" "$licence" ||
  { echo "the licence page shows $licence, not the licence" >&2; exit 1; }
grep -q '^!define MUI_FINISHPAGE_RUN_FUNCTION StartWindow' "$nsi" ||
  { echo "the finish page does not offer to start confK58" >&2; exit 1; }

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
shot=$(mktemp --suffix=.png)
timeout 60 "$wine" "$program_files/confk58.exe" --simulate \
  --screenshot "$shot" </dev/null >/dev/null 2>&1 && [[ -s $shot ]] ||
  { echo "the installed confk58.exe did not draw its window" >&2; exit 1; }
rm -f "$shot"
echo "installed confk58.exe drew its window"
echo "sizes: installer $(du -k "$installer" | cut -f1) KiB, zip $(du -k "$zip" | cut -f1) KiB," \
  "installed $(du -sk "$program_files" | cut -f1) KiB"

reg_value() {  # KEY VALUE: the data of a registry value, or nothing
  timeout 60 "$wine" reg query "$1" ${2:+/v "$2"} </dev/null 2>/dev/null | tr -d '\r' |
    awk -v name="${2:-(Default)}" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/confK58.lnk"
[[ -f $shortcut ]] || { echo "no Start-menu shortcut confK58" >&2; exit 1; }
type=$(reg_value 'HKLM\Software\Classes\.trq' '')
command=$(reg_value 'HKLM\Software\Classes\confK58.SettingsFile\shell\open\command' '')
[[ $type == confK58.SettingsFile && $command == *'confk58.exe" "%1"' ]] ||
  { echo ".trq is not associated: [$type] [$command]" >&2; exit 1; }
echo "Start-menu shortcut and .trq association: $command"
# Settings > Apps shows a size: EstimatedSize, in KiB, near what was installed.
estimated=$(reg_value 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\confK58' EstimatedSize)
installed_kib=$(du -sk "$program_files" | cut -f1)
[[ $estimated == 0x* ]] && ((estimated > installed_kib / 2 && estimated < installed_kib * 2)) ||
  { echo "EstimatedSize [$estimated] for $installed_kib KiB installed" >&2; exit 1; }
echo "EstimatedSize: $((estimated)) KiB"
# A user's remembered mode, which the uninstaller must keep.
timeout 60 "$wine" reg add 'HKCU\Software\Tarquell\confK58' /v RDSMode /d 1 /f \
  </dev/null >/dev/null 2>&1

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
[[ ! -e $shortcut ]] || { echo "the uninstaller left the Start-menu shortcut" >&2; exit 1; }
[[ -z $(reg_value 'HKLM\Software\Classes\.trq' '') &&
  -z $(reg_value 'HKLM\Software\Classes\confK58.SettingsFile\shell\open\command' '') ]] ||
  { echo "the uninstaller left the .trq association" >&2; exit 1; }
[[ $(reg_value 'HKCU\Software\Tarquell\confK58' RDSMode) == 1 ]] ||
  { echo "the uninstaller removed the user's remembered settings" >&2; exit 1; }
echo "uninstalled: C:\\Program Files\\confK58, the shortcut and the association are gone;" \
  "HKCU\\Software\\Tarquell\\confK58 is kept"
