#!/usr/bin/env bash
# Runs README's from-source install block as it stands, into a scratch DESTDIR rather than the
# system, and checks that what it installed is where README and the window say and runs.
set -euo pipefail
cd "$(dirname "$0")/.."

block=$(awk '/<!-- from-source/ {found = 1; next}
             found && /^```sh$/ {inside = 1; next}
             inside && /^```$/ {exit}
             inside {print}' README.md)
if [[ -z $block ]]; then
  echo "README has no from-source block" >&2
  exit 1
fi

DESTDIR=$(mktemp -d)
export DESTDIR
trap 'rm -rf "$DESTDIR"' EXIT
# The block's sudo keeps the environment here (DESTDIR), as `sudo -E` would.
sudo() { "$@"; }
export -f sudo
echo "$block"
bash -euo pipefail -c "$block"

root=$DESTDIR/usr/local
for file in "$root/bin/confk58" "$root/bin/k58ctl" "$DESTDIR/etc/udev/rules.d/70-confk58.rules" \
  "$root/share/confk58/help/index.html" "$root/share/man/man1/k58ctl.1.gz" \
  "$root/share/man/man1/confk58.1.gz" "$root/lib/systemd/system/confk58-serve.service"; do
  [[ -e $file ]] || { echo "missing after the install: ${file#"$DESTDIR"}" >&2; exit 1; }
done
[[ $("$root/bin/k58ctl" status --simulate) == "K58 present" ]]
echo "README's from-source install: every file in place, k58ctl runs"
