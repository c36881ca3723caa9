#!/usr/bin/env bash
# Checks the confk58 package as Debian and the software centres do (lintian, appstreamcli,
# desktop-file-validate: no error, no warning, no hint), installs it, checks that both programs
# run from where it put them and that the desktop files are in place, then removes it and checks
# that nothing of it is left, and purges it.
set -euo pipefail
deb=$1
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)

# Every tag lintian shows at its default level (errors and warnings) fails the check.
lintian --fail-on error,warning --tag-display-limit 0 "$deb"

files=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' | grep -v '/$')
"${sudo_cmd[@]}" dpkg -i "$deb"
trap '"${sudo_cmd[@]}" dpkg -P confk58 >/dev/null 2>&1 || true' EXIT

/usr/bin/k58ctl --help >/dev/null
/usr/bin/k58ctl --version
env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/confk58 --help >/dev/null
/usr/bin/confk58 --version
# The help is architecture-independent data below /usr/share, where the window looks for it.
test -f /usr/share/confk58/help/index.html
test ! -e /usr/libexec/confk58
test -f /usr/share/applications/com.tarquell.confK58.desktop
test -f /usr/lib/udev/rules.d/70-confk58.rules
test -f /usr/share/man/man1/confk58.1.gz && test -f /usr/share/man/man1/k58ctl.1.gz
hints=$(desktop-file-validate /usr/share/applications/com.tarquell.confK58.desktop 2>&1)
[[ -z $hints ]] || { echo "$hints" >&2; exit 1; }
# What GNOME Software and KDE Discover read; --strict fails on warnings as well as errors.
appstreamcli validate --no-net --pedantic --strict \
  /usr/share/metainfo/com.tarquell.confK58.metainfo.xml
grep -q 'application/x-k58-settings:\*\.trq' /usr/share/mime/globs2
# The live service's unit is in place and left disabled; its group exists.
test -f /usr/lib/systemd/system/confk58-serve.service
test ! -e /etc/systemd/system/multi-user.target.wants/confk58-serve.service
dsh_state=/var/lib/systemd/deb-systemd-helper-enabled/confk58-serve.service.dsh-also
test -f $dsh_state  # what deb-systemd-helper keeps of the unit until the package is purged
getent group confk58 >/dev/null
# The unit is sound where the package put it, and its sandbox keeps the exposure at 2.0 or less.
systemd-analyze verify /usr/lib/systemd/system/confk58-serve.service
exposure=$(systemd-analyze security --offline=true /usr/lib/systemd/system/confk58-serve.service |
  sed -n 's/.*Overall exposure level for confk58-serve.service: \([0-9.]*\).*/\1/p')
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.0) }' || {
  echo "confk58-serve.service exposure ${exposure:-unknown}, more than 2.0" >&2
  exit 1
}

# Start the window as the desktop entry does, with a settings file, and take its picture.
example=$(dirname "$0")/../examples/station.trq
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/com.tarquell.confK58.desktop)
shot=$(mktemp --suffix=.png)
QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$(mktemp -d) \
  ${exec_line/\%f/$example} --simulate --screenshot "$shot"
test -s "$shot"
rm -f "$shot"
/usr/bin/k58ctl send /dev/null --simulate >/dev/null 2>&1 && exit 1  # no PI: bad input
station=$(mktemp --suffix=.trq)
echo "PI=21DB" >"$station"
/usr/bin/k58ctl send "$station" --simulate
rm -f "$station"

"${sudo_cmd[@]}" dpkg -r confk58
left=0
for f in $files; do
  if [[ -e $f || -L $f ]]; then
    echo "left behind: $f" >&2
    left=1
  fi
done
# A purge also forgets what deb-systemd-helper recorded of the unit.
"${sudo_cmd[@]}" dpkg -P confk58
trap - EXIT
for f in $dsh_state /etc/systemd/system/confk58-serve.service; do
  if [[ -e $f || -L $f ]]; then
    echo "left behind after purge: $f" >&2
    left=1
  fi
done
exit $left
