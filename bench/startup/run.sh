#!/usr/bin/env bash
# Start-up benchmark (not a test): cold start to first paint and idle PSS of the whole
# process tree (web processes included), the release launcher against a bare WebKitGTK
# window showing the same page, on a private Xvfb display. Prints each run and the
# medians. Goals: start <= 1.2x the bare window, memory <= 1.1x + 20 MB.
#
#   bash bench/startup/run.sh              # 5 runs each, 5 s idle before measuring PSS
#   RUNS=3 IDLE=3 bash bench/startup/run.sh
#
# Builds a release launcher and the two bench programs in ORV_BENCH_BUILD_DIR
# (default build-bench). The build and the runs are niced; BUILD_JOBS sets -j.
set -euo pipefail
cd "$(dirname "$0")/../.."
RUNS=${RUNS:-5}
IDLE=${IDLE:-5}
# The start-up screen's background (--bg in src/global.css): the first paint is
# the moment it shows in the window.
PAGE_COLOUR=${PAGE_COLOUR:-1a1225}
BUILD=${ORV_BENCH_BUILD_DIR:-build-bench}

if [ -f "$BUILD/CMakeCache.txt" ]; then
  nice -n 19 cmake -S . -B "$BUILD" -DORV_BUILD_BENCH=ON >/dev/null
else
  nice -n 19 cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_BENCH=ON -DORV_BUILD_TESTS=OFF \
    -DORV_BUILD_BACKEND=OFF >/dev/null
fi
nice -n 19 cmake --build "$BUILD" --target orv-launcher orv_bench_bare_window orv_bench_first_paint_probe \
  -j"${BUILD_JOBS:-2}" >/dev/null
BUILD=$(realpath "$BUILD")
PROBE=$BUILD/bench/startup/orv_bench_first_paint_probe

OUT=$(mktemp -d)
XVFB_PID=
cleanup() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$OUT"
}
trap cleanup EXIT

Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$OUT/display" 2>/dev/null &
XVFB_PID=$!
for _ in $(seq 50); do [ -s "$OUT/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$OUT/display")"

# Alternating runs so that neither program gets the warmer machine; each run has a
# fresh private home so that no program finds earlier caches or storage.
for i in $(seq "$RUNS"); do
  for name in launcher bare; do
    home="$OUT/home-$name-$i"
    mkdir -p "$home" && mkdir -m 700 "$home/run"
    if [ "$name" = launcher ]; then cmd=("$BUILD/host/orv-launcher"); else cmd=("$BUILD/bench/startup/orv_bench_bare_window" "$BUILD/page"); fi
    if env -i PATH="$PATH" DISPLAY="$DISPLAY" HOME="$home" XDG_CONFIG_HOME="$home/.config" \
        XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run" \
        nice -n 19 "$PROBE" "$IDLE" "$PAGE_COLOUR" "${cmd[@]}" > "$OUT/run.json" 2>"$OUT/run.err"; then
      echo "$name run $i: $(cat "$OUT/run.json")"
      cat "$OUT/run.json" >> "$OUT/$name.jsonl"
    else
      echo "$name run $i failed: $(cat "$OUT/run.json") $(tail -n 3 "$OUT/run.err")" >&2
    fi
    sleep 1
  done
done
for name in launcher bare; do
  [ -s "$OUT/$name.jsonl" ] || { echo "no successful run of $name" >&2; exit 1; }
done
node -e '
const fs = require("fs");
const median = (a) => { const s = [...a].sort((x, y) => x - y); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const read = (n) => fs.readFileSync(process.argv[1] + "/" + n + ".jsonl", "utf8").trim().split("\n").map(JSON.parse);
const r = {};
for (const n of ["launcher", "bare"]) {
  const runs = read(n);
  r[n] = { first_paint_ms: median(runs.map((x) => x.first_paint_ms)), idle_pss_mib: median(runs.map((x) => x.idle_pss_kib)) / 1024, runs: runs.length };
}
console.log("median first paint: launcher " + r.launcher.first_paint_ms.toFixed(0) + " ms, bare " + r.bare.first_paint_ms.toFixed(0) +
  " ms, ratio " + (r.launcher.first_paint_ms / r.bare.first_paint_ms).toFixed(2) + " (goal <= 1.2)");
console.log("median idle PSS: launcher " + r.launcher.idle_pss_mib.toFixed(1) + " MiB, bare " + r.bare.idle_pss_mib.toFixed(1) +
  " MiB (goal <= " + (r.bare.idle_pss_mib * 1.1 + 20).toFixed(1) + " MiB)");
' "$OUT"
