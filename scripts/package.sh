#!/usr/bin/env bash
# Builds the launcher's Debian package with CPack: a release build without test hooks,
# installed under /usr (program, desktop entry, hicolor icons, AppStream metainfo).
# Dependencies come from the binary (dpkg-shlibdeps) plus the colour emoji font.
# Build output goes to stderr; the last line on stdout is the package's path.
#
#   bash scripts/package.sh                     # build-package/orv-launcher_<version>_<arch>.deb
#   ORV_SERVER_URL=https://api.example.org bash scripts/package.sh   # another backend
#   ORV_PACKAGE_BUILD_DIR=/tmp/pkg bash scripts/package.sh           # another build folder
#
# Install it with `apt-get install ./orv-launcher_<version>_<arch>.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >&2
BUILD=${ORV_PACKAGE_BUILD_DIR:-build-package}
settings=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DORV_TEST_HOOKS=OFF
          -DORV_BUILD_TESTS=OFF -DORV_BUILD_BACKEND=OFF -DORV_BUILD_BENCH=OFF)
[ -z "${ORV_SERVER_URL:-}" ] || settings+=("-DORV_SERVER_URL=$ORV_SERVER_URL")
cmake -S . -B "$BUILD" "${settings[@]}" >&2
cmake --build "$BUILD" -j"$(nproc)" --target orv-launcher >&2
log=$(cd "$BUILD" && cpack -G DEB 2>&1) || { echo "$log" >&2; exit 1; }
echo "$log" >&2
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' <<<"$log" | tail -n 1)
[ -f "$deb" ] || { echo "package.sh: cpack named no package" >&2; exit 1; }
echo "$deb"
