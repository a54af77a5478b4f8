#!/usr/bin/env bash
# Runs chosen tests N times in a row while a parallel build keeps every core busy, and
# prints how often each passed: a test that is not N of N is flaky.
#   bash scripts/test-repeat.sh [N] [ctest regex]
#     N            rounds (default 5)
#     ctest regex  tests to run (default: the page and whole-app suites, ^(page|app)_)
# Runs in the test build of scripts/test.sh (ORV_TEST_BUILD_DIR, default build-test),
# which it builds first if needed, the builds only some tests run included. The load
# is a build of the host and the backend from scratch in <build>/load, over and over,
# without a compiler cache.
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-5}
REGEX=${2:-'^(page|app)_'}
BUILD=${ORV_TEST_BUILD_DIR:-build-test}
bash scripts/install-deps.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B "$BUILD" -DORV_TEST_HOOKS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" >/dev/null
# What only some tests run (the ThreadSanitizer tree, the Windows side, the package).
cmake --build "$BUILD" --target orv_checked_builds >/dev/null
BUILD_DIR=$(cd "$BUILD" && pwd)
LOG_DIR="$BUILD_DIR/test-repeat"
rm -rf "$LOG_DIR"
mkdir -p "$LOG_DIR"

LOAD="$BUILD_DIR/load"
CCACHE_DISABLE=1 cmake -S . -B "$LOAD" -DORV_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -UCMAKE_CXX_COMPILER_LAUNCHER -UCMAKE_C_COMPILER_LAUNCHER >/dev/null
# The load runs in a session of its own, so that stopping it ends its compilers too.
CCACHE_DISABLE=1 setsid bash -c "while :; do cmake --build '$LOAD' --clean-first -j$(nproc) >/dev/null 2>&1; done" &
LOADER=$!
trap 'kill -- -"$LOADER" 2>/dev/null || true' EXIT

# The launcher binds 127.0.0.1:7432; when run as root the rounds get a private network
# namespace, so they can run beside another test run on this machine.
NETNS=()
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  NETNS=(unshare -n bash -c 'ip link set lo up && exec "$@"' private-network)
fi

for round in $(seq 1 "$ROUNDS"); do
  echo "round $round of $ROUNDS" >&2
  (cd "$BUILD_DIR" && "${NETNS[@]}" ctest -R "$REGEX" -j"$(nproc)" --output-on-failure) >"$LOG_DIR/round-$round.log" 2>&1 || true
done

# "  12/40 Test #7: page_toast ....   Passed   3.1 sec" -> name and outcome, per round.
printf '%-48s %s\n' "test" "passed"
cat "$LOG_DIR"/round-*.log | sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*\(Passed\|Failed\|Timeout\|Exception\).*/\1 \2/p' |
  awk -v rounds="$ROUNDS" '{ ran[$1]++; if ($2 == "Passed") ok[$1]++ }
    END { for (t in ran) printf "%-48s %d of %d\n", t, ok[t], rounds }' | sort
echo "logs: $LOG_DIR" >&2
