#!/usr/bin/env bash
# Installs the Debian packages of the Windows build and its tests, when any is missing: the
# mingw-w64 cross compiler, Wine to run the result, NSIS for the installer, zip for the archive;
# zstd to unpack the prebuilt Qt for Windows, the host Qt tools and dpkg-dev to build it when
# it is not there; Xvfb, xdotool and sans fonts for the window under Wine; groff for k58ctl's
# manual as text.
set -euo pipefail
exec bash "$(dirname "$0")/setup.sh" g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 nsis zip \
  zstd xvfb xdotool fonts-liberation2 qt6-base-dev qt6-base-dev-tools dpkg-dev groff-base
