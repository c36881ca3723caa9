#!/usr/bin/env bash
# The help a package carries speaks of its own platform only, and every page was assembled.
#   tests/help_words.sh linux|windows HELP_DIR [K58CTL_TXT]
# Words of the other platform fail; so do the platform's own words missing, and an include left
# unreplaced.
set -uo pipefail
platform=$1 help_dir=$2 manual=${3:-}
failed=0

has() {  # FILES... WORD: the word is somewhere in them
  local word=${*: -1}
  grep -qF -- "$word" "${@:1:$#-1}" || { echo "missing: '$word'"; failed=1; }
}
lacks() {
  local word=${*: -1} found
  if found=$(grep -lF -- "$word" "${@:1:$#-1}"); then
    echo "'$word' in:" $found
    failed=1
  fi
}

pages=("$help_dir"/*.html)
[[ ${#pages[@]} -ge 7 ]] || { echo "no help pages in $help_dir"; exit 1; }
lacks "${pages[@]}" '<!--#include'
case $platform in
  linux)
    for word in 'sudo usermod' udev systemctl journalctl '/dev/ttyUSB0' '~/.config/Tarquell'; do
      has "${pages[@]}" "$word"
    done
    for word in COM3 ProgramData 'k58ctl service' 'D2XX' 'Program Files' HKEY_CURRENT_USER; do
      lacks "${pages[@]}" "$word"
    done
    ;;
  windows)
    for word in 'D2XX' COM3 'k58ctl service install' 'confk58-serve.log' HKEY_CURRENT_USER \
      'Device Manager' 'k58ctl.txt'; do
      has "${pages[@]}" "$word"
    done
    for word in 'apt install' udev usermod systemctl journalctl '/etc/confk58' '/dev/' \
      'man k58ctl' '~/.config' dialout; do
      lacks "${pages[@]}" "$word"
    done
    if [[ -n $manual ]]; then
      for word in COM3 'service install' 'confk58-serve.log' 'ProgramData'; do
        has "$manual" "$word"
      done
      for word in /dev/ttyUSB0 systemctl journalctl /etc/confk58 'systemd unit'; do
        lacks "$manual" "$word"
      done
    fi
    ;;
  *)
    echo "usage: $0 linux|windows HELP_DIR [K58CTL_TXT]"
    exit 2
    ;;
esac
exit $failed
