#!/usr/bin/env bash
# The installed program: confk58.exe with the DLLs and plugins it loads, k58ctl.exe, the licence
# texts; and confk58.exe a GUI program that names no DLL missing from its folder or Windows.
# Usage: installed_files.sh INSTALLED_DIR
set -uo pipefail
dir=$1
failures=0
fail() {
  echo "FAILED: $*"
  ((failures++))
}

for file in confk58.exe k58ctl.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libstdc++-6.dll \
  libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll \
  licences/Qt.txt licences/Qt-LGPL-3.0.txt licences/qt-source.txt README.md k58ctl.txt; do
  [[ -f $dir/$file ]] || fail "$file is not installed"
done
# Nothing a deployment tool would leave out: no test library, no other plugin.
extra=$(cd "$dir" && find . -name '*.dll' | grep -vE '^\./(Qt6(Core|Gui|Widgets)|libstdc\+\+-6|libgcc_s_seh-1|libwinpthread-1)\.dll$|^\./platforms/qwindows\.dll$|^\./styles/qwindowsvistastyle\.dll$')
[[ -z $extra ]] || fail "installed beyond what the window needs: $extra"

objdump=x86_64-w64-mingw32-objdump
headers=$($objdump -p "$dir/confk58.exe")
grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || fail "confk58.exe is not a GUI program"
# Every DLL it imports is beside it or part of Windows.
while read -r dll; do
  [[ -f $dir/$dll ]] && continue
  [[ ${dll,,} =~ ^(kernel32|user32|gdi32|shell32|ole32|advapi32|msvcrt|comdlg32|ws2_32)\.dll$ ]] ||
    [[ ${dll,,} == api-ms-win-* ]] || fail "confk58.exe needs $dll, which is not there"
done < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
# Its resources: the icon, the version information, the manifest.
resources=$(x86_64-w64-mingw32-windres -i "$dir/confk58.exe" -O rc 2>/dev/null)
for wanted in 'ICON' 'VERSIONINFO' 'PerMonitorV2' 'Microsoft.Windows.Common-Controls' \
  '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a'; do
  grep -q -- "$wanted" <<<"$resources" || fail "confk58.exe's resources lack $wanted"
done

echo "installed files: $failures failed"
((failures == 0))
