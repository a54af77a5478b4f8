#!/usr/bin/env bash
# Cross-compiles the Windows side of the host (commands, install job over WinHTTP,
# game API, platform layer, token store), its tests and orv-launcher.exe with
# mingw-w64, then runs the tests under Wine in a disposable profile and prints
# GoogleTest's summary, then starts orv-launcher.exe there without a WebView2 runtime
# (tests/windows/launcher_start_test.sh); then, in a fresh profile on an Xvfb display,
# runs the program's window and bridge against a stand-in runtime
# (tests/windows/window_standin_test.sh); then, in a fresh profile, builds the installer
# from that program and installs, starts, installs again and uninstalls it
# (tests/windows/installer_test.sh).
#   bash scripts/test-windows.sh [build|run|window|installer|all] [test arguments]
#     build      only cross-compiles (scripts/test.sh does this before any test runs)
#     run        only runs the tests of what an earlier build made
#     window     only the window with the stand-in runtime, over what an earlier build made
#     installer  only the installer's test, over what an earlier build made
#     all        all of them (the default)
#   ORV_WINDOWS_BUILD_DIR  build folder (default build-windows)
#   test arguments         passed to the test executable (e.g. --gtest_filter=...)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
MODE=all
case "${1:-}" in build|run|window|installer|all) MODE=$1; shift ;; esac

BUILD=${ORV_WINDOWS_BUILD_DIR:-build-windows}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
if [ "$MODE" = build ] || [ "$MODE" = all ]; then
  bash scripts/install-deps.sh
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S tests/windows -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" "${launcher[@]}" >/dev/null
  # The tests, and orv-launcher.exe with its test-seam twin and the stand-in runtime when
  # the WebView2 SDK is there.
  cmake --build "$BUILD" -j"$(nproc)"
fi
[ "$MODE" != build ] || exit 0
# No proxy from the caller: the tests talk to servers on the loopback address.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export WINEDEBUG=-all DISPLAY=
export WINESERVER=/usr/lib/wine/wineserver64
# No Mono or Gecko: their installers would try to download and wait for a reply.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe="
export ORV_DISPOSABLE_PROFILE=1
WINE=/usr/lib/wine/wine64
WORK=
XVFB=
end_profile() {
  [ -n "$WORK" ] || return 0
  timeout 60 "$WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf "$WORK"
  WORK=
}
end_display() {
  [ -n "$XVFB" ] || return 0
  kill "$XVFB" 2>/dev/null || true
  wait "$XVFB" 2>/dev/null || true
  XVFB=
  export DISPLAY=
}
trap 'end_profile; end_display' EXIT

# start_display: an Xvfb server on a free display number for what runs next, large
# enough for the window at 150 %, waited for until it accepts clients (it writes its
# number then).
start_display() {
  local ready
  ready=$(mktemp -u "${TMPDIR:-/tmp}/orv-xvfb.XXXXXX")
  mkfifo "$ready"
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$ready" 2>/dev/null &
  XVFB=$!
  local number=
  read -r -t 60 number <"$ready" || true
  rm -f "$ready"
  if [ -z "$number" ]; then
    echo "Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=":$number"
}

# new_profile: a disposable Wine profile and home in $WORK: nothing of the user's own is
# read or written, and Wine's links from the profile's Desktop and Documents point in
# here too.
new_profile() {
  end_profile
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/orv-wine.XXXXXX")
  export WINEPREFIX="$WORK/prefix" HOME="$WORK/home"
  mkdir -p "$HOME"
  # The first start of a profile takes a while on a loaded machine.
  if ! timeout 600 "$WINE" wineboot --init >/dev/null 2>&1; then
    echo "wineboot could not set up a Wine profile" >&2
    exit 1
  fi
  timeout 300 "$WINESERVER" -w || true
}

status=0
if [ "$MODE" = run ] || [ "$MODE" = all ]; then
  if [ ! -f "$BUILD/orv_windows_tests.exe" ]; then
    echo "$BUILD/orv_windows_tests.exe is not built: run scripts/test.sh, or scripts/test-windows.sh build" >&2
    exit 1
  fi
  new_profile

  # Left out under Wine: codecs this build has no library for, and 7-Zip, which is a
  # program of the build machine.
  FILTER="-ZipReader.EveryMethodUnpacksToTheSameBytes:ZipReader.ReportsCorruptEntriesByName:ZipReader.UnpacksArchivesWrittenBySevenZip:Deflate64.RoundTripsSevenZipOutput"
  cd "$BUILD"
  set +e
  timeout 1200 "$WINE" ./orv_windows_tests.exe --gtest_filter="$FILTER" --gtest_color=no "$@" >"$WORK/tests.log" 2>&1
  status=$?
  set -e
  # Failures, skips and the summary; the passing tests only as a count.
  grep -vE '^\[ +(RUN|OK) +\]' "$WORK/tests.log" || true
  if [ "$status" -eq 0 ] && ! grep -qE '^\[  PASSED  \]' "$WORK/tests.log"; then status=1; fi

  # orv-launcher.exe: the page as its web view is served it, and its start in this
  # profile, which has no WebView2 runtime.
  if [ -f "$BUILD/orv-launcher-with-test-hooks.exe" ]; then
    if timeout 300 "$WINE" ./orv_webview2_tests.exe --gtest_color=no >"$WORK/webview2-tests.log" 2>&1 &&
      grep -qE '^\[  PASSED  \]' "$WORK/webview2-tests.log"; then
      grep -E '^\[  PASSED  \]' "$WORK/webview2-tests.log" | sed 's/^/orv_webview2_tests: /'
    else
      grep -vE '^\[ +(RUN|OK) +\]' "$WORK/webview2-tests.log" || true
      status=1
    fi
    bash "$ROOT/tests/windows/launcher_start_test.sh" "$WINE" "$BUILD" "$WORK" || status=1
  else
    echo "orv-launcher.exe is not built (no WebView2 SDK): its start is not tested"
  fi
  cd "$ROOT"
fi

# The window with the stand-in runtime, in a profile of its own made on the display, so
# that Wine's desktop belongs to it.
if [ "$MODE" = window ] || [ "$MODE" = all ]; then
  if [ -f "$BUILD/orv-launcher-with-test-hooks.exe" ] && [ -f "$BUILD/webview2-standin/WebView2Loader.dll" ]; then
    start_display
    new_profile
    bash "$ROOT/tests/windows/window_standin_test.sh" "$WINE" "$BUILD" "$WORK" || status=1
    end_profile
    end_display
  else
    echo "orv-launcher.exe is not built (no WebView2 SDK): its window is not tested"
  fi
fi

# The installer, in a profile of its own that no test has written to.
if [ "$MODE" = installer ] || [ "$MODE" = all ]; then
  if [ -f "$BUILD/orv-launcher.exe" ]; then
    new_profile
    bash "$ROOT/tests/windows/installer_test.sh" "$WINE" "$BUILD" "$WORK" || status=1
  else
    echo "orv-launcher.exe is not built (no WebView2 SDK): the installer is not tested"
  fi
fi
exit "$status"
