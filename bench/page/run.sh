#!/usr/bin/env bash
# The library in the real window (bench/page/library_window.mjs) for one or more
# launcher builds side by side, each built with -DORV_TEST_HOOKS=ON; the reference
# backend from the build tree. Runs in a private network namespace of its own.
#   bash bench/page/run.sh [launcher ...]     (default: build-test/host/orv-launcher)
#   BUILD=build-test BENCH_SIZES=5,3000 bash bench/page/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD:-build-test}
[ $# -gt 0 ] || set -- "$build/host/orv-launcher"
bins=()
for bin in "$@"; do bins+=("$(realpath "$bin")"); done
export ORV_LAUNCHER=${bins[0]}
export ORV_BACKEND_BIN=${ORV_BACKEND_BIN:-$(realpath "$build/backend/orv-backend")}
exec unshare -n bash -c 'ip link set lo up && exec node bench/page/library_window.mjs "$@"' bench "${bins[@]}"
