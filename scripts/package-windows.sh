#!/usr/bin/env bash
# Builds the launcher's Windows installer: the Windows program cross-compiled with
# mingw-w64 as scripts/test-windows.sh builds it (a release build; the installer carries
# orv-launcher.exe, which has no test seams, and WebView2Loader.dll), then the per-user
# installer with makensis (packaging/windows/installer.nsi).
# Build output goes to stderr; the last line on stdout is the installer's path.
#
#   bash scripts/package-windows.sh                # build-windows-package/OrvLauncher-Setup-<version>.exe
#   WEBVIEW2_BOOTSTRAPPER=MicrosoftEdgeWebview2Setup.exe bash scripts/package-windows.sh
#                                                  # carries the runtime's bootstrapper
#   ORV_WINDOWS_BUILD_DIR=build-win                # the program's build folder (default build-windows)
#   ORV_WINDOWS_PACKAGE_DIR=out                    # the installer's folder (default build-windows-package)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/install-deps.sh >&2
BUILD=${ORV_WINDOWS_BUILD_DIR:-build-windows}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
OUT=${ORV_WINDOWS_PACKAGE_DIR:-build-windows-package}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S tests/windows -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >&2
if ! cmake --build "$BUILD" --target help | grep '\.\.\. orv-launcher$' >/dev/null; then
  echo "package-windows.sh: orv-launcher.exe cannot be built without the WebView2 SDK (scripts/install-deps.sh)" >&2
  exit 1
fi
cmake --build "$BUILD" -j"$(nproc)" --target orv-launcher >&2
bash packaging/windows/make-installer.sh "$BUILD" "$OUT"
