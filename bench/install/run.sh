#!/usr/bin/env bash
# Install benchmark (not a test): a Deflate archive and a Deflate64 one of the same
# files, served from loopback. Compares the launcher's install job (download + unpack,
# overlapped) with `curl -s -o` + `unzip -q` (`7zz x` for Deflate64), unpacking alone
# with the same tools, and reports the growth of the process's peak memory during an
# install. Then, side by side in the same run: the install against a server limited
# to a rate (50 MB/s unless BENCH_RATES lists others) beside `curl -s -o` of the same
# archive from it (the download alone), and
# an update of 64 incompressible 1 MiB files of which 2 changed (bytes fetched against
# the new archive).
# An install counts until the player is told it is done (the run's end, after its
# bookkeeping, is shown beside it). Every install is also set against the longer of
# its two halves, measured in the same run: the download alone (`curl -s -o`) and the
# launcher's parallel unpacking alone.
# Processor time is counted too (user + system, the loopback server's share included):
# the install's against the sum of its halves', and the install's time against that sum
# spread over every core, the least time this machine's processors allow for the same
# work when the server, the download and the unpacking share them; and against its own
# processor time spread over every core (near 1x: the install never left a core idle).
# Goals: install <= 0.25x curl + unzip -q; install <= 1.15x max(download alone, unpack
# alone), at loopback and at 50 MB/s; unpack alone <= 0.25x unzip -q; Deflate64
# <= 1.3x 7zz x; at 50 MB/s install <= 1.15x the download alone; update <= 15 % of
# the archive; memory growth <= 64 MB.
#
#   bash bench/install/run.sh                       # 1 GiB in 5,000 files
#   BENCH_MB=200 BENCH_FILES=1000 bash bench/install/run.sh
#   BENCH_KINDS=deflate bash bench/install/run.sh   # without the Deflate64 round
#   BENCH_RATES="50 200 400" bash bench/install/run.sh   # more limited rates (MB/s)
#
# Builds the driver in ORV_BENCH_BUILD_DIR (default build-bench, release). Everything
# runs niced; needs zip, unzip, curl and 7zz (Debian 7zip), python3 for the server.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${ORV_BENCH_BUILD_DIR:-$ROOT/build-bench}
MB=${BENCH_MB:-1024}
FILES=${BENCH_FILES:-5000}
SEVEN=$(command -v 7zz || command -v 7z || command -v 7za)
N="nice -n 19"

if [ -f "$BUILD/CMakeCache.txt" ]; then
  $N cmake -S "$ROOT" -B "$BUILD" -DORV_BUILD_BENCH=ON >/dev/null
else
  $N cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_BENCH=ON -DORV_BUILD_TESTS=OFF \
    -DORV_BUILD_BACKEND=OFF >/dev/null
fi
$N cmake --build "$BUILD" --target orv_bench_install orv_bench_serve orv_bench_delta -j"${BUILD_JOBS:-2}" >/dev/null
BENCH=$BUILD/bench/install/orv_bench_install
KINDS=${BENCH_KINDS:-deflate deflate64}

WORK=$(mktemp -d)
SERVER_PID=
LIMITED_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  [ -n "$LIMITED_PID" ] && kill "$LIMITED_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

echo "Generating $FILES files, $MB MiB in all..."
$N python3 "$ROOT/bench/install/make_game_files.py" "$WORK/src" "$MB" "$FILES"

echo "Packing..."
(cd "$WORK/src" && $N zip -q -r -6 "$WORK/deflate.zip" .)
[[ " $KINDS " == *" deflate64 "* ]] && (cd "$WORK/src" && $N "$SEVEN" a -bso0 -bsp0 -tzip -mm=Deflate64 -mx=5 "$WORK/deflate64.zip" . >/dev/null)
ls -l "$WORK"/*.zip

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$WORK" && exec $N python3 -m http.server "$PORT" --bind 127.0.0.1 >/dev/null 2>&1) &
SERVER_PID=$!
for _ in $(seq 1200); do curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break; sleep 0.1; done

now() { date +%s.%N; }
TIMEFORMAT='%3U %3S'
CORES=$(nproc)
# The loopback server's processor time so far, in seconds.
server_cpu() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$SERVER_PID/stat"; }
elapsed() { python3 -c "print(f'{$2 - $1:.2f}')"; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
sync_drop() { sync; }

mkdir -p "$WORK/cache"
for kind in $KINDS; do
  url="http://127.0.0.1:$PORT/$kind.zip"
  # Reference: download then unpack with the usual tools.
  sync_drop; s0=$(server_cpu); t0=$(now)
  curl_cpu=$({ time $N curl -s -o "$WORK/ref.zip" "$url" 2>/dev/null; } 2>&1 | awk '{ print $1 + $2 }')
  t1=$(now); s1=$(server_cpu)
  download_cpu=$(python3 -c "print(f'{$curl_cpu + $s1 - $s0:.2f}')")
  if [ "$kind" = deflate ]; then $N unzip -q "$WORK/ref.zip" -d "$WORK/ref"; else $N "$SEVEN" x -bso0 -bsp0 -o"$WORK/ref" "$WORK/ref.zip" >/dev/null; fi
  t2=$(now)
  ref_total=$(elapsed "$t0" "$t2"); ref_unpack=$(elapsed "$t1" "$t2"); ref_download=$(elapsed "$t0" "$t1")
  rm -rf "$WORK/ref"

  # The launcher's install job.
  sync_drop; s0=$(server_cpu)
  out=$(XDG_CACHE_HOME="$WORK/cache" XDG_CONFIG_HOME="$WORK/config" $N "$BENCH" install "$url" "$WORK/game")
  s1=$(server_cpu)
  ours_total=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$out")
  install_cpu=$(python3 -c "print(f'{$(sed -E 's/.* cpu=([0-9.]+).*/\1/' <<<"$out") + $s1 - $s0:.2f}')")
  ours_end=$(sed -E 's/.*until_end=([0-9.]+).*/\1/' <<<"$out")
  growth=$(sed -E 's/.*growth_kib=(-?[0-9]+).*/\1/' <<<"$out")
  diff -rq "$WORK/src" "$WORK/game" >/dev/null || { echo "unpacked files differ from the source"; exit 1; }
  rm -rf "$WORK/game"

  # Unpacking alone.
  sync_drop
  out=$($N "$BENCH" unpack "$WORK/ref.zip" "$WORK/game")
  ours_unpack=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$out")
  unpack_cpu=$(sed -E 's/.* cpu=([0-9.]+).*/\1/' <<<"$out")
  diff -rq "$WORK/src" "$WORK/game" >/dev/null || { echo "unpacked files differ from the source"; exit 1; }
  rm -rf "$WORK/game" "$WORK/ref.zip"

  tool=$([ "$kind" = deflate ] && echo "unzip -q" || echo "7zz x")
  echo "$kind: install ${ours_total}s vs curl+${tool} ${ref_total}s = $(ratio "$ours_total" "$ref_total")x;" \
       "unpack ${ours_unpack}s vs ${tool} ${ref_unpack}s = $(ratio "$ours_unpack" "$ref_unpack")x;" \
       "memory growth during install $((growth / 1024)) MiB;" \
       "the run's bookkeeping after done ends at ${ours_end}s"
  longer=$(python3 -c "print(max($ref_download, $ours_unpack))")
  echo "$kind: install ${ours_total}s vs max(download alone ${ref_download}s, unpack alone ${ours_unpack}s) =" \
       "$(ratio "$ours_total" "$longer")x"
  halves_cpu=$(python3 -c "print(f'{$download_cpu + $unpack_cpu:.2f}')")
  echo "$kind: processor time: install until done ${install_cpu}s vs download alone ${download_cpu}s +" \
       "unpack alone ${unpack_cpu}s = $(ratio "$install_cpu" "$halves_cpu")x (the server's share included)"
  echo "$kind: install ${ours_total}s vs the halves' processor time spread over $CORES cores" \
       "($(python3 -c "print(f'{$halves_cpu / $CORES:.2f}')")s) = $(ratio "$ours_total * $CORES" "$halves_cpu")x;" \
       "vs its own processor time spread over $CORES cores" \
       "($(python3 -c "print(f'{$install_cpu / $CORES:.2f}')")s) = $(ratio "$ours_total * $CORES" "$install_cpu")x"
  if [ "$kind" = deflate ]; then deflate_unpack_alone=$ours_unpack; fi
done

# At each limited rate (BENCH_RATES, MB/s; 50 unless told): the download alone (curl)
# against the install, which unpacks meanwhile. Between the rate where the download is
# the longer half and the one where the two halves' processor time no longer fits on
# the machine's cores, this shows whether the install keeps to the longer half.
for rate in ${BENCH_RATES:-50}; do
  rm -f "$WORK/hold" "$WORK/limited.out"
  mkfifo "$WORK/hold"
  $N "$BUILD/bench/install/orv_bench_serve" "$WORK/deflate.zip" "$rate" <"$WORK/hold" >"$WORK/limited.out" &
  LIMITED_PID=$!
  exec 3>"$WORK/hold"
  # It reads the whole archive into memory first.
  for _ in $(seq 1200); do grep -q '^url=' "$WORK/limited.out" 2>/dev/null && break; sleep 0.1; done
  url=$(sed -n 's/^url=//p' "$WORK/limited.out")
  [ -n "$url" ] || { echo "the rate-limited server did not start"; exit 1; }
  sync_drop
  t0=$(now)
  $N curl -s -o "$WORK/ref.zip" "$url"
  t1=$(now)
  download_alone=$(elapsed "$t0" "$t1")
  rm -f "$WORK/ref.zip"
  rm -rf "$WORK/cache" "$WORK/config"
  sync_drop
  out=$(XDG_CACHE_HOME="$WORK/cache" XDG_CONFIG_HOME="$WORK/config" $N "$BENCH" install "$url" "$WORK/game")
  limited_install=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$out")
  diff -rq "$WORK/src" "$WORK/game" >/dev/null || { echo "unpacked files differ from the source"; exit 1; }
  rm -rf "$WORK/game"
  exec 3>&-
  wait "$LIMITED_PID" || true
  LIMITED_PID=
  echo "at $rate MB/s: install ${limited_install}s vs download alone (curl -s -o) ${download_alone}s =" \
       "$(ratio "$limited_install" "$download_alone")x;" \
       "vs max(download alone, unpack alone ${deflate_unpack_alone:-?}s) =" \
       "$(ratio "$limited_install" "$(python3 -c "print(max($download_alone, ${deflate_unpack_alone:-0}))")")x"
done

# Update where 2 of 64 incompressible 1 MiB files changed.
mkdir -p "$WORK/delta"
out=$($N "$BUILD/bench/install/orv_bench_delta" "$WORK/delta")
echo "update, 2 of 64 files changed: fetched $(sed -E 's/.*update_served=([0-9]+).*/\1/' <<<"$out") of" \
     "$(sed -E 's/.*archive_bytes=([0-9]+).*/\1/' <<<"$out") bytes =" \
     "$(sed -E 's/.*update_percent=([0-9.]+).*/\1/' <<<"$out") % of the new archive;" \
     "same files as the new version: $(sed -E 's/.*same_files=([a-z]+).*/\1/' <<<"$out")"
