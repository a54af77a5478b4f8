#!/usr/bin/env bash
# Download limit benchmark (not a test): installs an incompressible archive from a
# loopback server under a limit of 1, 4 and 16 MiB/s, about 8 seconds each, and
# reports the measured rate against the limit (goal: within 10 %, 0.90 to 1.10) and
# the launcher side's CPU time as a share of one core (goal at 16 MiB/s: under 0.05).
#
#   bash bench/install/limit.sh
#   BENCH_SECONDS=4 bash bench/install/limit.sh 2 8
#
# Builds the driver in ORV_BENCH_BUILD_DIR (default build-bench, release). Runs niced.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${ORV_BENCH_BUILD_DIR:-$ROOT/build-bench}
N="nice -n 19"

if [ -f "$BUILD/CMakeCache.txt" ]; then
  $N cmake -S "$ROOT" -B "$BUILD" -DORV_BUILD_BENCH=ON >/dev/null
else
  $N cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_BENCH=ON -DORV_BUILD_TESTS=OFF \
    -DORV_BUILD_BACKEND=OFF >/dev/null
fi
$N cmake --build "$BUILD" --target orv_bench_limit -j"${BUILD_JOBS:-2}" >/dev/null

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
$N "$BUILD/bench/install/orv_bench_limit" "$WORK" "${BENCH_SECONDS:-8}" "$@"
