#!/usr/bin/env bash
# Installs what is missing, builds a test build and runs every test suite:
# host (GoogleTest), page (Playwright + Chromium) and whole app (WebKitWebDriver).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${ORV_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$BUILD" -DORV_TEST_HOOKS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
cd "$BUILD"
ctest --output-on-failure -j"$(nproc)" "$@"
