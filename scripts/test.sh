#!/usr/bin/env bash
# Installs what is missing, builds a test build and runs every test suite: host
# (GoogleTest, and the concurrency tests again under ThreadSanitizer), page
# (Playwright + Chromium), whole app (WebKitWebDriver), the reference backend on SQLite
# and on a throw-away PostgreSQL server, the Windows side under Wine and the package.
#   bash scripts/test.sh [ctest arguments]      e.g. -L page, -R app_demo_game
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${ORV_TEST_BUILD_DIR:-build-test}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B "$BUILD" -DORV_TEST_HOOKS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD"
# What some tests only check (the ThreadSanitizer tree, the Windows side, the Debian
# package) is built now, before the first test starts: no compiler then competes with
# the tests for the processor.
cmake --build "$BUILD" --target orv_checked_builds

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
