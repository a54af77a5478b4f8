#!/usr/bin/env bash
# Unpacking benchmark (not a test): one Deflate archive of game-like files unpacked by
# `unzip -q` (the reference) and, side by side in the same run, by the launcher
# entry by entry, on one worker per core, and streamed from the front of the archive.
# Each result is compared byte for byte with the entry-by-entry one and the source.
# Goals: workers <= 0.25x unzip -q on 2 cores; memory growth <= 64 MB.
#
#   bash bench/install/unpack.sh                       # 1 GiB in 5,000 files
#   BENCH_MB=200 BENCH_FILES=1000 bash bench/install/unpack.sh
#
# Builds the driver in ORV_BENCH_BUILD_DIR (default build-bench, release). Everything
# runs niced; needs zip, unzip and python3.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${ORV_BENCH_BUILD_DIR:-$ROOT/build-bench}
MB=${BENCH_MB:-1024}
FILES=${BENCH_FILES:-5000}
N="nice -n 19"

if [ -f "$BUILD/CMakeCache.txt" ]; then
  $N cmake -S "$ROOT" -B "$BUILD" -DORV_BUILD_BENCH=ON >/dev/null
else
  $N cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_BENCH=ON -DORV_BUILD_TESTS=OFF \
    -DORV_BUILD_BACKEND=OFF >/dev/null
fi
$N cmake --build "$BUILD" --target orv_bench_unpack -j"${BUILD_JOBS:-2}" >/dev/null
BENCH=$BUILD/bench/install/orv_bench_unpack

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

echo "Generating $FILES files, $MB MiB in all..."
$N python3 "$ROOT/bench/install/make_game_files.py" "$WORK/src" "$MB" "$FILES"
echo "Packing..."
(cd "$WORK/src" && $N zip -q -r -6 "$WORK/game.zip" .)
ls -l "$WORK/game.zip"

now() { date +%s.%N; }
field() { sed -E "s/.*$1=(-?[0-9.]+).*/\1/" <<<"$2"; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

sync
t0=$(now)
$N unzip -q "$WORK/game.zip" -d "$WORK/unzip"
t1=$(now)
ref=$(python3 -c "print(f'{$t1 - $t0:.2f}')")
rm -rf "$WORK/unzip"
echo "unzip -q: ${ref}s"

sync
out=$($N "$BENCH" in-order "$WORK/game.zip" "$WORK/in-order")
seq_s=$(field seconds "$out")
diff -rq "$WORK/src" "$WORK/in-order" >/dev/null || { echo "entry-by-entry files differ from the source"; exit 1; }
echo "entry by entry: ${seq_s}s = $(ratio "$seq_s" "$ref")x unzip -q; memory growth $(( $(field growth_kib "$out") / 1024 )) MiB"

for mode in workers stream; do
  sync
  out=$($N "$BENCH" "$mode" "$WORK/game.zip" "$WORK/$mode")
  s=$(field seconds "$out")
  diff -rq "$WORK/in-order" "$WORK/$mode" >/dev/null || { echo "$mode: files differ from entry-by-entry unpacking"; exit 1; }
  echo "$mode ($(nproc) cores): ${s}s = $(ratio "$s" "$ref")x unzip -q," \
       "$(ratio "$s" "$seq_s")x entry by entry; memory growth $(( $(field growth_kib "$out") / 1024 )) MiB"
  rm -rf "$WORK/$mode"
done
