#!/usr/bin/env bash
# The Windows build (the window and k58ctl), cross-compiled with mingw-w64 against the Qt for
# Windows that scripts/qt-windows.sh gives, and its tests under Wine.
#   scripts/windows.sh build   configures and builds BUILD_DIR (default build-windows)
#   scripts/windows.sh test    runs its tests through ctest, then checks the packages
#   scripts/windows.sh bench   start-up figures of the window under Wine (after test)
# Wine runs headless in a prefix inside the build folder. Its server is started detached from
# ctest (otherwise the services Wine starts on first use inherit ctest's output pipe and ctest
# waits for ever), and every Wine run is bounded in time.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build-windows}
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
LINUX_BUILD_DIR=${LINUX_BUILD_DIR:-build}
WINE=/usr/lib/wine/wine64

export WINEPREFIX=$PWD/$BUILD_DIR/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
export LC_ALL=C.UTF-8                       # Wine decodes arguments and names through the locale
export K58_WINE=$WINE

start_wine() {
  mkdir -p "$WINEPREFIX"
  # Persistent until stop_wine: a server started later by a test would write to its output.
  setsid wineserver -p </dev/null >/dev/null 2>&1 &
  # The first program creates or updates the prefix and starts Wine's services, stdio on
  # /dev/null so that they hold no pipe of ours.
  timeout 180 "$WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
  prefix_fonts
}

# The prefix has no Windows fonts: the faces Windows programs ask for by name (the window's
# "MS Sans Serif" and "Courier New", the system's dialog faces) are mapped to Debian's
# metric-compatible Liberation fonts, which Wine finds through fontconfig.
prefix_fonts() {
  local reg=$WINEPREFIX/k58-fonts.reg
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    local face
    for face in "MS Sans Serif" "Microsoft Sans Serif" "MS Shell Dlg" "MS Shell Dlg 2" Tahoma \
      Arial "Segoe UI"; do
      printf '"%s"="Liberation Sans"\r\n' "$face"
    done
    printf '"Courier New"="Liberation Mono"\r\n"Courier"="Liberation Mono"\r\n'
    printf '"Times New Roman"="Liberation Serif"\r\n'
  } >"$reg"
  timeout 60 "$WINE" regedit /S "$reg" </dev/null >/dev/null 2>&1 || true
}

stop_wine() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  if [[ -n ${xvfb:-} ]]; then kill "$xvfb" 2>/dev/null || true; fi
}

# An X server for the Wine session's windows, headless. Started before the session's first
# program: Wine's desktop process stays on the display it first met, and every window of the
# session must be on that one.
xvfb=
start_x() {
  local display_file=$WINEPREFIX.display
  mkdir -p "$(dirname "$display_file")"
  rm -f "$display_file"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" </dev/null \
    >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 1 100); do
    [[ -s $display_file ]] && break
    sleep 0.1
  done
  [[ -s $display_file ]] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$(head -1 "$display_file")
}

build() {
  bash scripts/setup-windows.sh
  start_wine
  trap stop_wine EXIT
  local flags=()
  # The Linux build's k58ctl and pseudo-terminal encoder, for the tests that compare with it.
  if [[ -x $LINUX_BUILD_DIR/app/k58ctl ]]; then
    flags+=(-DK58_LINUX_K58CTL="$PWD/$LINUX_BUILD_DIR/app/k58ctl")
  fi
  if [[ -x $LINUX_BUILD_DIR/tests/pty_encoder_server ]]; then
    flags+=(-DK58_LINUX_PTY_ENCODER="$PWD/$LINUX_BUILD_DIR/tests/pty_encoder_server")
  fi
  if [[ ${CI:-} == true ]]; then
    flags+=(-DK58_WERROR=ON)
  fi
  # Qt for Windows (unpacked or built once, then cached): its toolchain file finds Qt's packages
  # and chain-loads ours; the build machine's Qt tools (moc, ...) serve as the host's.
  local qt
  qt=$(bash scripts/qt-windows.sh)
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    "${flags[@]}" ${CMAKE_FLAGS:-}
  cmake --build "$BUILD_DIR" --parallel 2
}

run_tests() {
  start_x
  start_wine
  trap stop_wine EXIT
  (cd "$BUILD_DIR" && ctest --output-on-failure --parallel 2 --timeout 300)
  (cd "$BUILD_DIR" && timeout 600 cpack -G "ZIP;NSIS" >cpack.log) || {
    tail -30 "$BUILD_DIR/cpack.log"
    exit 1
  }
  bash scripts/check-windows-package.sh "$BUILD_DIR"
}

case ${1:-} in
  build) build ;;
  test) run_tests ;;
  bench)
    start_x
    start_wine
    trap stop_wine EXIT
    bash bench/windows_startup.sh "$BUILD_DIR"
    ;;
  *)
    echo "usage: $0 build|test|bench" >&2
    exit 2
    ;;
esac
