#!/usr/bin/env bash
# Installs every Debian package and npm module the launcher, the reference
# backend and the test suites need. Safe to run again: it only calls apt-get
# when a package is missing and npm only when the lockfile changed.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  build-essential cmake pkg-config git ca-certificates
  # web-view shell
  libwebkit2gtk-4.1-dev libgtk-3-dev
  # HTTP client, JSON, compression codecs
  libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libdeflate-dev
  # sockets and event loop of the loopback game API (header-only, also for the Windows side)
  libasio-dev
  # embedded HTTP server (reference backend), storage, password hashing, and the
  # archive reader that measures the demo games' sizes
  libmicrohttpd-dev libsqlite3-dev libsodium-dev libarchive-dev
  # the reference backend's shared-database engine: client library, and the server its
  # tests and benchmarks start (wrk drives the benchmarks)
  libpq-dev postgresql wrk
  # OS secret store for the session token
  libsecret-1-dev
  # colour emoji for the page's symbols (also a dependency of the .deb package)
  fonts-noto-color-emoji
  # packaging: .deb dependencies from the binary, desktop entry and AppStream checks
  dpkg-dev desktop-file-utils appstream
  # host tests (bsdtar from libarchive-tools: the reference unpacker of the real-archive test)
  googletest libgtest-dev libcpp-httplib-dev 7zip zip unzip libarchive-tools clang libclang-rt-14-dev
  # stand-ins for logind and the notification daemon on a private D-Bus (host tests)
  python3-dbusmock
  # Windows side: mingw-w64 cross build, run under Wine (scripts/test-windows.sh)
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
  # Windows installer (scripts/package-windows.sh, and its test under Wine)
  nsis
  # page and whole-app tests
  chromium xvfb xauth webkit2gtk-driver dbus dbus-x11 gnome-keyring libsecret-tools
  fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node.js comes with its own npm (Debian's or NodeSource's); only install it when absent.
if ! command -v node >/dev/null 2>&1; then missing_node=1; else missing_node=0; fi
if [ "$missing_node" -eq 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

# npm modules pinned by the committed lockfiles: the web fonts the build compiles in
# (top level) and the page tests' modules (tests/page).
for dir in . tests/page; do
  [ -f "$dir/package-lock.json" ] || continue
  stamp=$dir/node_modules/.lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --silent --no-audit --no-fund)
    cp "$dir/package-lock.json" "$stamp"
  fi
done

# The WebView2 SDK (headers and WebView2Loader.dll) for the Windows window, from NuGet
# with the ordinary client, pinned in packaging/windows/webview2-sdk/. Restored once
# into build-deps/nuget (not in git); the Windows build looks for it there.
WEBVIEW2_SDK=build-deps/nuget/microsoft.web.webview2/1.0.2903.40
if [ ! -f "$WEBVIEW2_SDK/build/native/include/WebView2.h" ]; then
  if command -v dotnet >/dev/null 2>&1; then
    if ! DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore packaging/windows/webview2-sdk/webview2-sdk.csproj \
        --packages build-deps/nuget -p:MSBuildProjectExtensionsPath="$(pwd)/build-deps/nuget-obj/" >/dev/null; then
      echo "The Windows window (orv-launcher.exe) is not built: 'dotnet restore' could not fetch the WebView2 SDK."
    fi
  else
    echo "The Windows window (orv-launcher.exe) is not built: the WebView2 SDK comes from NuGet and 'dotnet' is not installed."
  fi
fi
