#!/usr/bin/env bash
# Installs the Debian packages of the Windows build and its tests, when any is missing: the
# mingw-w64 cross compiler, Wine to run the result, NSIS for the installer, zip for the archive.
set -euo pipefail
exec bash "$(dirname "$0")/setup.sh" g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 nsis zip
