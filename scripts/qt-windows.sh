#!/usr/bin/env bash
# Gives the Windows build its Qt: a shared-library Qt 6 (Core, Gui, Widgets, Test; the windows,
# offscreen and minimal platform plugins, the windowsvista style) for x86_64-w64-mingw32, in a
# cache folder outside the source tree. Prints that folder (the Qt prefix) on stdout.
#
#   1. Already there (a stamp names what made it): nothing to do.
#   2. The prebuilt archive (K58_QT_WINDOWS_ARCHIVE, by default ../shared/qt6-mingw/ beside the
#      source tree) is there and matches the SHA-256 in the SHA256SUMS beside it: unpacked.
#   3. Otherwise the same Qt is built from Debian's own qt6-base source package, of the same
#      version as the build machine's Qt tools, fetched through apt from the machine's own Debian
#      archive (deb-src entries made from its deb entries); nothing else is downloaded. About 30
#      minutes on 2 cores.
# Progress and errors go to stderr.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

qt_version=6.4.2
archive=${K58_QT_WINDOWS_ARCHIVE:-$root/../shared/qt6-mingw/qt$qt_version-mingw-w64-x86_64.tar.zst}
cache=${K58_QT_WINDOWS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/confk58/qt6-mingw-$qt_version}
prefix=$cache/qt6-mingw
stamp=$prefix/.made-by
triple=x86_64-w64-mingw32

say() { echo "qt-windows: $*" >&2; }

ready() {
  [[ -f $stamp && -f $prefix/lib/cmake/Qt6/qt.toolchain.cmake && -f $prefix/bin/Qt6Widgets.dll ]]
}

# The SHA-256 that SHA256SUMS beside the archive gives for it; empty when there is none.
expected_sum() {
  local sums
  sums=$(dirname "$archive")/SHA256SUMS
  [[ -f $sums ]] || return 0
  awk -v name="$(basename "$archive")" '$2 == name || $2 == "*" name { print $1 }' "$sums"
}

unpack_archive() {
  local want have
  want=$(expected_sum)
  if [[ -z $want ]]; then
    say "$archive has no SHA-256 in the SHA256SUMS beside it: not used"
    return 1
  fi
  have=$(sha256sum "$archive" | cut -d' ' -f1)
  if [[ $have != "$want" ]]; then
    say "$archive: SHA-256 $have, not $want: not used"
    return 1
  fi
  say "unpacking $archive into $cache"
  rm -rf "$prefix" "$cache/unpack"
  mkdir -p "$cache/unpack"
  tar --zstd -xf "$archive" -C "$cache/unpack"
  mv "$cache/unpack/qt6-mingw" "$prefix"
  rmdir "$cache/unpack"
  echo "archive sha256 $want" >"$stamp"
}

# Debian's source package of the host's Qt, unpacked with Debian's patches applied, in $1.
fetch_source() {
  local work=$1 lists=$work/apt
  mkdir -p "$lists/lists/partial" "$lists/sources.list.d"
  # The machine's own Debian archive, as source entries.
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] && sed -E 's/^Types:.*\bdeb\b.*$/Types: deb-src/' "$file" \
      >"$lists/sources.list.d/$(basename "$file")"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] && sed -nE 's/^deb (.*)$/deb-src \1/p' "$file" \
      >>"$lists/sources.list.d/from-lists.list"
  done
  local apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$lists/sources.list.d"
    -o "Dir::State::Lists=$lists/lists" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
  apt-get "${apt_options[@]}" update -q >&2
  (cd "$work" && apt-get "${apt_options[@]}" source --download-only "qt6-base=$debian_version" >&2)
  (cd "$work" && dpkg-source -x qt6-base_*.dsc source >&2)
}

# The two changes the Windows platform plugin needs when OpenGL and Direct2D are left out: code
# kept under dynamicgl and directwrite3 names classes that only exist with those.
patch_source() {
  local windows=$1/src/plugins/platforms/windows
  sed -i '/isSoftwareGl()$/,/^}/ s/^#if QT_CONFIG(dynamicgl)$/& \&\& QT_CONFIG(opengl)/' \
    "$windows/qwindowswindow.cpp"
  sed -i '/::fontDatabase() const$/,/^}/ s/^#if QT_CONFIG(directwrite3)$/& \&\& QT_CONFIG(direct2d)/' \
    "$windows/qwindowsintegration.cpp"
  grep -q 'QT_CONFIG(dynamicgl) && QT_CONFIG(opengl)' "$windows/qwindowswindow.cpp" &&
    grep -q 'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)' "$windows/qwindowsintegration.cpp" ||
    { say "the Windows plugin's sources are not as expected: cannot apply the two changes"; exit 1; }
}

build_from_source() {
  debian_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null || true)
  if [[ $debian_version != "$qt_version"+* ]]; then
    say "the host's Qt tools are '${debian_version:-missing}', not $qt_version: run scripts/setup.sh"
    exit 1
  fi
  local work=$cache/source-build
  say "building Qt $qt_version for Windows from Debian's qt6-base $debian_version in $work" \
    "(about 30 minutes on 2 cores)"
  rm -rf "$work" "$prefix"
  mkdir -p "$work"
  fetch_source "$work"
  patch_source "$work/source"

  local toolchain=$work/mingw.cmake
  cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
  local off=(sql network dbus opengl printsupport concurrent xml vulkan direct2d tabletevent zstd
    icu pkg_config jpeg gif androiddeployqt system_zlib system_pcre2 system_harfbuzz
    system_freetype system_png system_doubleconversion)
  local features=()
  for feature in "${off[@]}"; do features+=("-DFEATURE_$feature=OFF"); done
  nice -n 10 cmake -S "$work/source" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=Release -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF "${features[@]}" >&2
  nice -n 10 cmake --build "$work/build" --parallel 2 >&2
  cmake --install "$work/build" >&2

  # The mingw runtime the DLLs need, beside them; then every DLL stripped.
  local runtime
  for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    runtime=$($triple-g++-posix -print-file-name="$dll")
    [[ -f $runtime ]] || { say "$dll of the mingw toolchain not found"; exit 1; }
    cp "$runtime" "$prefix/bin/"
  done
  find "$prefix" -name '*.dll' -exec $triple-strip --strip-unneeded {} +
  echo "qt6-base $debian_version source" >"$stamp"
  rm -rf "$work"
}

if ! ready; then
  mkdir -p "$cache"
  if [[ -f $archive ]] && unpack_archive; then
    :
  else
    [[ -f $archive ]] || say "no prebuilt Qt at $archive"
    build_from_source
  fi
  ready || { say "no usable Qt in $prefix"; exit 1; }
fi
echo "$prefix"
