#!/usr/bin/env bash
# Start-up benchmark (not a test): cold start to first paint and idle PSS of the whole
# process tree, orv-launcher against a bare WebKitGTK window showing the same page.
# Usage: bash bench/startup/run.sh [build folder] [runs]   (default: build, 5)
# The build folder must hold a built launcher (host/orv-launcher) and its page (page/).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(realpath "${1:-build}")
RUNS=${2:-5}
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"; [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true' EXIT

g++ -O2 -std=c++20 bench/startup/bare_window.cpp -o "$OUT/bare_window" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
g++ -O2 -std=c++20 bench/startup/first_paint_probe.cpp -o "$OUT/first_paint_probe" -lX11

Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$OUT/display" 2>/dev/null &
XVFB_PID=$!
for _ in $(seq 50); do [ -s "$OUT/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$OUT/display")"
# A private home so that neither program finds earlier caches or storage.
for name in launcher bare; do
  for i in $(seq "$RUNS"); do
    home="$OUT/home-$name-$i"
    mkdir -p "$home"
    if [ "$name" = launcher ]; then cmd=("$BUILD/host/orv-launcher"); else cmd=("$OUT/bare_window" "$BUILD/page"); fi
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" \
      "$OUT/first_paint_probe" 5 "${cmd[@]}" >> "$OUT/$name.jsonl" || echo "run $i of $name failed" >&2
    sleep 1
  done
done
node -e '
const fs = require("fs");
const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
const read = (n) => fs.readFileSync(process.argv[1] + "/" + n + ".jsonl", "utf8").trim().split("\n").map(JSON.parse);
const r = {};
for (const n of ["launcher", "bare"]) {
  const runs = read(n);
  r[n] = { first_paint_ms: median(runs.map((x) => x.first_paint_ms)), idle_pss_mib: median(runs.map((x) => x.idle_pss_kib)) / 1024, runs: runs.length };
}
console.log(JSON.stringify(r, null, 2));
console.log("start ratio " + (r.launcher.first_paint_ms / r.bare.first_paint_ms).toFixed(2) +
  " (goal <= 1.2); memory " + r.launcher.idle_pss_mib.toFixed(1) + " MiB vs " + r.bare.idle_pss_mib.toFixed(1) +
  " MiB, goal <= " + (r.bare.idle_pss_mib * 1.1 + 20).toFixed(1) + " MiB");
' "$OUT"
