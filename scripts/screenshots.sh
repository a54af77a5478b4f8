#!/usr/bin/env bash
# Retakes the README's screenshots (docs/*.png) from the real launcher window under
# Xvfb: builds the test build (WebDriver automation needs its hooks), then drives the
# launcher against a fresh reference backend through a player's first steps.
# The launcher binds 127.0.0.1:7432; when run as root the whole run gets a private
# network namespace, so a launcher already running on this machine does not clash.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${ORV_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$BUILD" -DORV_TEST_HOOKS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target orv-launcher orv-backend
export ORV_LAUNCHER="$PWD/$BUILD/host/orv-launcher" ORV_BACKEND_BIN="$PWD/$BUILD/backend/orv-backend"
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  exec unshare -n bash -c 'ip link set lo up && node scripts/screenshots.mjs'
fi
exec node scripts/screenshots.mjs
