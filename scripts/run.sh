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

# Start the launcher only once the backend answers GET /ping.
HOST=${LISTEN%:*}; HOST=${HOST#[}; HOST=${HOST%]}; PORT=${LISTEN##*:}
[ "$HOST" = "0.0.0.0" ] && HOST=127.0.0.1
backend_answers() {
  (exec 3<>"/dev/tcp/$HOST/$PORT" &&
   printf 'GET /ping HTTP/1.0\r\nHost: %s\r\n\r\n' "$HOST" >&3 &&
   IFS= read -r -t 2 status <&3 && [[ $status == *" 200 "* ]]) 2>/dev/null
}
for _ in $(seq 1 100); do
  backend_answers && break
  kill -0 "$BACKEND_PID" 2>/dev/null || { echo "orv-backend did not start" >&2; exit 1; }
  sleep 0.1
done
"$BUILD/host/orv-launcher"
