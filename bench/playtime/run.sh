#!/usr/bin/env bash
# What watching running games costs: the launcher's playtime watcher with GAMES
# sleeping games (default 20) against a reference process that starts the same games
# and only waits, side by side for the same time. Prints the CPU each used as a share
# of one core and the watcher's extra share (watcher minus reference).
# Goal: watching 20 games costs under 0.5 % of a core.
#
#   bash bench/playtime/run.sh            # defaults: 20 games, 30 s
#   GAMES=50 SECONDS_RUN=60 bash bench/playtime/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

GAMES=${GAMES:-20}
SECONDS_RUN=${SECONDS_RUN:-30}
BUILD=${ORV_BENCH_BUILD_DIR:-build-bench}

if [ -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DORV_BUILD_BENCH=ON >/dev/null
else
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_BENCH=ON -DORV_BUILD_TESTS=OFF -DORV_BUILD_BACKEND=OFF >/dev/null
fi
cmake --build "$BUILD" --target orv_bench_playtime -j"$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
driver="$BUILD/bench/playtime/orv_bench_playtime"

"$driver" watch "$GAMES" "$SECONDS_RUN" "$work/watch" >"$work/watch.out" &
watch_pid=$!
"$driver" idle "$GAMES" "$SECONDS_RUN" "$work/idle" >"$work/idle.out" &
idle_pid=$!
wait "$watch_pid" "$idle_pid"

read -r watch_cpu watch_wall <"$work/watch.out"
read -r idle_cpu idle_wall <"$work/idle.out"
python3 - "$GAMES" "$watch_cpu" "$watch_wall" "$idle_cpu" "$idle_wall" <<'PY'
import sys
games = int(sys.argv[1])
watch_cpu, watch_wall, idle_cpu, idle_wall = map(float, sys.argv[2:])
watch_share = 100 * watch_cpu / watch_wall
idle_share = 100 * idle_cpu / idle_wall
extra = watch_share - idle_share
print(f"watcher, {games} games:  {watch_share:.3f} % of a core ({watch_cpu:.3f} s CPU in {watch_wall:.1f} s)")
print(f"reference (waits only): {idle_share:.3f} % of a core ({idle_cpu:.3f} s CPU in {idle_wall:.1f} s)")
print(f"watcher's extra share:  {extra:.3f} % of a core (goal: under 0.5 %) -> {'ok' if extra < 0.5 else 'OVER'}")
PY
