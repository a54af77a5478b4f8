#!/usr/bin/env bash
# Installs what is missing, builds a test build and runs every test suite:
# host (GoogleTest), page (Playwright + Chromium), whole app (WebKitWebDriver) and the
# reference backend, on SQLite and on a throw-away PostgreSQL server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${ORV_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$BUILD" -DORV_TEST_HOOKS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

# ctest starts and stops the backend tests' PostgreSQL server itself (fixture
# backend_postgresql, data and socket under /tmp); this stops it too when ctest is
# interrupted.
ROOT=$(pwd)
BUILD_DIR=$(cd "$BUILD" && pwd)
stop_test_postgresql() {
  if [ -f "$BUILD_DIR/test-postgresql-dir" ]; then
    bash "$ROOT/tests/backend/postgresql_server.sh" stop "$(cat "$BUILD_DIR/test-postgresql-dir")" || true
  fi
}
trap stop_test_postgresql EXIT
cd "$BUILD"
ctest --output-on-failure -j"$(nproc)" "$@"
