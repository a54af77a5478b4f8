#!/usr/bin/env bash
# Installs what is missing, builds the launcher and the reference backend, starts the
# backend with a data folder under the build tree and runs the launcher against it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${ORV_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

LISTEN=${ORV_BACKEND_LISTEN:-127.0.0.1:3000}
mkdir -p "$BUILD/backend-data"
"$BUILD/backend/orv-backend" --listen "$LISTEN" --data "$BUILD/backend-data" &
BACKEND_PID=$!
trap 'kill $BACKEND_PID 2>/dev/null || true' EXIT
"$BUILD/host/orv-launcher"
