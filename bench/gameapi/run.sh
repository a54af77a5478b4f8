#!/usr/bin/env bash
# Throughput of the loopback game API next to nginx serving the same static JSON on
# loopback: wrk against GET /ping of each, same threads, connections and duration.
# Prints requests per second, p99 latency, errors and the ratios (game API / nginx).
# Goal: at least 0.5x nginx's rate with zero errors.
#
#   bash bench/gameapi/run.sh            # defaults: 2 threads, 50 connections, 10 s
#   THREADS=1 CONNECTIONS=10 DURATION=5s bash bench/gameapi/run.sh
#
# Installs wrk and nginx (Debian packages) when missing; needs root or sudo for that.
set -euo pipefail
cd "$(dirname "$0")/../.."

THREADS=${THREADS:-2}
CONNECTIONS=${CONNECTIONS:-50}
DURATION=${DURATION:-10s}
BUILD=${ORV_BENCH_BUILD_DIR:-build-bench}

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx)
if [ "${#need[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

# A fresh build folder gets only what the driver needs; an existing one (for example
# ORV_BENCH_BUILD_DIR=build) keeps its settings and just gains the driver.
if [ -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DORV_BUILD_BENCH=ON >/dev/null
else
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_BENCH=ON -DORV_BUILD_TESTS=OFF -DORV_BUILD_BACKEND=OFF >/dev/null
fi
cmake --build "$BUILD" --target orv_bench_game_api -j"$(nproc)" >/dev/null

work=$(mktemp -d)
api_pid=""
nginx_started=""
cleanup() {
  [ -n "$api_pid" ] && kill "$api_pid" 2>/dev/null || true
  [ -n "$nginx_started" ] && "$NGINX" -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The game API on a free port.
mkfifo "$work/api.in"
"$BUILD/bench/gameapi/orv_bench_game_api" <"$work/api.in" >"$work/api.port" &
api_pid=$!
exec 3>"$work/api.in"   # keeps the driver's stdin open until this script ends
for _ in $(seq 50); do [ -s "$work/api.port" ] && break; sleep 0.1; done
api_port=$(head -n1 "$work/api.port")

# nginx with one worker (the game API serves on one thread), the same body and the
# same four header fields, no access log.
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
chmod 755 "$work"
mkdir -p "$work/html" "$work/logs"
printf '%s' '{"ok":true,"launcher":"ORV Launcher"}' >"$work/html/ping"
chmod -R a+rX "$work/html"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/tmp_body;
  proxy_temp_path $work/tmp_proxy;
  fastcgi_temp_path $work/tmp_fastcgi;
  uwsgi_temp_path $work/tmp_uwsgi;
  scgi_temp_path $work/tmp_scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /ping {
      root $work/html;
      default_type application/json;
      add_header Access-Control-Allow-Origin "*";
      add_header Access-Control-Allow-Methods "GET, POST, OPTIONS";
      add_header Access-Control-Allow-Headers "Content-Type";
    }
  }
}
CONF
"$NGINX" -p "$work" -c "$work/nginx.conf"
nginx_started=1
sleep 0.5

check() {
  local body
  body=$(curl -s "http://127.0.0.1:$1/ping")
  [ "$body" = '{"ok":true,"launcher":"ORV Launcher"}' ] || { echo "unexpected /ping reply on $1: $body" >&2; exit 1; }
}
check "$api_port"
check "$nginx_port"

# wrk's summary -> "rate p99_ms errors"
measure() {
  local out rate p99 errors
  out=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency "http://127.0.0.1:$1/ping")
  rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v}' <<<"$out")
  errors=$(awk '/Socket errors:/ {gsub(/,/,""); e=$4+$6+$8+$10} /Non-2xx/ {e+=$NF} END {print e+0}' <<<"$out")
  echo "$rate $p99 $errors"
}

measure "$api_port" >/dev/null   # warm-up
read -r api_rate api_p99 api_err < <(measure "$api_port")
read -r ngx_rate ngx_p99 ngx_err < <(measure "$nginx_port")

echo "wrk: $THREADS threads, $CONNECTIONS connections, $DURATION, GET /ping on loopback"
printf '%-10s %14s %12s %8s\n' "" "requests/s" "p99 (ms)" "errors"
printf '%-10s %14s %12s %8s\n' "game API" "$api_rate" "$api_p99" "$api_err"
printf '%-10s %14s %12s %8s\n' "nginx" "$ngx_rate" "$ngx_p99" "$ngx_err"
awk -v a="$api_rate" -v n="$ngx_rate" -v ap="$api_p99" -v np="$ngx_p99" -v e="$api_err" 'BEGIN {
  r = a / n
  printf "rate ratio (game API / nginx): %.2f\np99 ratio  (game API / nginx): %.2f\n", r, ap / np
  print ((r >= 0.5 && e == 0) ? "goal met (>= 0.5x rate, no errors)" : "goal NOT met (>= 0.5x rate, no errors)")
}'
