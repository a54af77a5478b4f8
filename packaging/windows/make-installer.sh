#!/usr/bin/env bash
# Builds the Windows installer from a folder holding the built program
# (orv-launcher.exe and WebView2Loader.dll) with makensis and packaging/windows/installer.nsi.
# Name, identifier, version and publisher come from cmake/app_identity.cmake.
# makensis's output goes to stderr; the only line on stdout is the installer's path.
#   make-installer.sh PROGRAM_DIR OUT_DIR
#   WEBVIEW2_BOOTSTRAPPER=<path>   Microsoft's Evergreen bootstrapper to carry (optional)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
PROGRAM_DIR=$(cd "$1" && pwd)
mkdir -p "$2"
OUT_DIR=$(cd "$2" && pwd)
for f in orv-launcher.exe WebView2Loader.dll; do
  [ -f "$PROGRAM_DIR/$f" ] || { echo "make-installer.sh: $PROGRAM_DIR/$f is missing" >&2; exit 1; }
done
command -v makensis >/dev/null || { echo "make-installer.sh: makensis is not installed (Debian package nsis)" >&2; exit 1; }

declare -A identity
while IFS='=' read -r name value; do identity[$name]=$value; done \
  < <(cmake -P "$ROOT/packaging/windows/identity.cmake")
version=${identity[ORV_LAUNCHER_VERSION]}
out="$OUT_DIR/OrvLauncher-Setup-$version.exe"

defines=(
  "-DPRODUCT_NAME=${identity[ORV_PRODUCT_NAME]}"
  "-DAPP_IDENTIFIER=${identity[ORV_APP_IDENTIFIER]}"
  "-DVERSION=$version"
  "-DPUBLISHER=${identity[ORV_PUBLISHER]}"
  "-DPROGRAM_DIR=$PROGRAM_DIR"
  "-DICON=$ROOT/host/icons/icon.ico"
  "-DOUT_FILE=$out"
)
if [ -n "${WEBVIEW2_BOOTSTRAPPER:-}" ]; then
  [ -f "$WEBVIEW2_BOOTSTRAPPER" ] || { echo "make-installer.sh: $WEBVIEW2_BOOTSTRAPPER does not exist" >&2; exit 1; }
  defines+=("-DWEBVIEW2_BOOTSTRAPPER=$(realpath "$WEBVIEW2_BOOTSTRAPPER")")
fi
# -WX: a warning (an unused string, a missing page text) fails the build.
makensis -V2 -WX -INPUTCHARSET UTF8 "${defines[@]}" "$ROOT/packaging/windows/installer.nsi" >&2
echo "$out"
