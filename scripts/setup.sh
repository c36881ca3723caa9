#!/usr/bin/env bash
# Installs the Debian packages confK58 needs to build, test and run, when any is missing.
# Given package names, it installs those instead (the Windows build's set, for one).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkgconf
  libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev
  libasio-dev               # the event loop of k58ctl serve (header only)
  qt6-base-dev libftdi1-dev libusb-1.0-0-dev
  xvfb xauth fonts-dejavu-core fonts-liberation2
  weston qt6-wayland        # the window under a headless Wayland compositor
  adwaita-qt6               # the GNOME styles the window is tested under
  clang libclang-rt-14-dev  # the sanitizer build and the fuzzers
  fp-utils dpkg-dev         # chmcmd for the help file; the .deb package
  desktop-file-utils lintian appstream  # check the package, its desktop entry and metainfo
  umockdev gir1.2-umockdev-1.0 python3-gi  # the emulated FTDI chip of the USB tests
  chromium chromium-driver python3-selenium  # the service's web page in a real browser
)
if (($# > 0)); then
  packages=("$@")
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=300 update -q
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "${missing[@]}"
