#!/usr/bin/env bash
# Resume benchmark (not a test): a 1 GiB archive served from loopback, installed once
# uninterrupted and once with the connection killed at 50 % of the body. Reports the
# body bytes the server sent for the interrupted install against the archive's size
# (goal <= 1.05x) and its time against the uninterrupted install's. The interrupted
# time includes the first retry's 1-second backoff.
#
#   bash bench/install/resume.sh            # 1 GiB in 16 files
#   BENCH_MB=256 bash bench/install/resume.sh
#
# Builds the driver in ORV_BENCH_BUILD_DIR (default build-bench, release). Everything
# runs niced; needs zip.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${ORV_BENCH_BUILD_DIR:-$ROOT/build-bench}
MB=${BENCH_MB:-1024}
N="nice -n 19"

if [ -f "$BUILD/CMakeCache.txt" ]; then
  $N cmake -S "$ROOT" -B "$BUILD" -DORV_BUILD_BENCH=ON >/dev/null
else
  $N cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_BENCH=ON -DORV_BUILD_TESTS=OFF \
    -DORV_BUILD_BACKEND=OFF >/dev/null
fi
$N cmake --build "$BUILD" --target orv_bench_resume -j"${BUILD_JOBS:-2}" >/dev/null

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

echo "Generating a $MB MiB archive..."
mkdir -p "$WORK/src"
for i in $(seq -w 1 16); do head -c $((MB * 1024 * 1024 / 16)) /dev/urandom >"$WORK/src/part$i.dat"; done
(cd "$WORK/src" && $N zip -q -0 -r "$WORK/game.zip" .)
rm -rf "$WORK/src"

out=$($N "$BUILD/bench/install/orv_bench_resume" "$WORK/game.zip" "$WORK")
echo "$out"
python3 - "$out" <<'PY'
import sys
f = dict(kv.split("=") for kv in sys.argv[1].split())
size = int(f["archive_bytes"])
served = int(f["interrupted_served"])
t_whole, t_drop = float(f["uninterrupted_seconds"]), float(f["interrupted_seconds"])
ratio = served / size
print(f"interrupted at 50 %: served {served} bytes = {ratio:.3f}x the archive (goal <= 1.05x): "
      f"{'met' if ratio <= 1.05 else 'MISSED'}")
print(f"time: interrupted {t_drop:.2f} s vs uninterrupted {t_whole:.2f} s = {t_drop / t_whole:.2f}x "
      f"(difference {t_drop - t_whole:+.2f} s, the first retry's 1 s backoff included)")
PY
