#!/usr/bin/env bash
# The reference backend under load, once as one instance on SQLite and once as two
# instances on one PostgreSQL server behind nginx (the README's load-balancer set-up):
#
#   GET /config        wrk, CONNECTIONS connections: requests/s, p99, errors
#   sign-in mix        wrk + sign_in_load.lua, SIGNIN_CONNECTIONS connections: 70 % right
#                      and 30 % wrong passwords of PLAYERS players from 1000 addresses;
#                      requests/s, p99 and the replies by status
#   guess flood        20 connections guessing one account's password from one address;
#                      meanwhile PROBES sign-ins of an account that is not attacked, from
#                      another address, one a second: their slowest and median time.
#                      Goal: the slowest stays under 1 s.
#   spread flood       the same, but every guess names an unknown player from another
#                      address, so only the bounded hashing pool stands in the way
#                      (for information; probes may get 503 at once)
#   equal cost         median time of 15 wrong-password and 15 unknown-name sign-ins
#
#   bash bench/backend/run.sh
#   DURATION=20s CONNECTIONS=100 bash bench/backend/run.sh
#
# Not a test: it is never run by the test suites. Installs wrk and nginx (Debian
# packages) when missing; needs root or sudo for that.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)

THREADS=${THREADS:-2}
CONNECTIONS=${CONNECTIONS:-50}
SIGNIN_CONNECTIONS=${SIGNIN_CONNECTIONS:-8}
DURATION=${DURATION:-10s}
PLAYERS=${PLAYERS:-40}
PROBES=${PROBES:-8}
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

if [ -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DORV_BUILD_BACKEND=ON >/dev/null
else
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF -DORV_BUILD_BACKEND=ON >/dev/null
fi
cmake --build "$BUILD" --target orv-backend -j"$(nproc)" >/dev/null
BACKEND="$ROOT/$BUILD/backend/orv-backend"
[ -x "$BACKEND" ] || BACKEND="$BUILD/backend/orv-backend"

work=$(mktemp -d)
chmod 755 "$work"
pids=()
nginx_started=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$nginx_started" ] && "$NGINX" -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true
  bash "$ROOT/tests/backend/postgresql_server.sh" stop "$work/pg" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# start_backend NAME [flags...]: starts an instance that trusts 127.0.0.1 as its proxy;
# sets started_url to its base URL once it listens.
start_backend() {
  local name=$1
  shift
  mkdir -p "$work/$name"
  "$BACKEND" --listen 127.0.0.1:0 --data "$work/$name" --trusted-proxy 127.0.0.1 "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 600); do
    if grep -q '^listening on ' "$work/$name.log"; then
      started_url=$(sed -n 's/^listening on //p' "$work/$name.log" | head -n 1)
      return
    fi
    sleep 0.1
  done
  echo "orv-backend $name did not start:" >&2
  cat "$work/$name.log" >&2
  exit 1
}

# wrk's summary -> "rate p99_ms errors statuses"
summarise() {
  local rate p99 errors statuses
  rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$1")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v}' <<<"$1")
  errors=$(awk '/Socket errors:/ {gsub(/,/,""); e=$4+$6+$8+$10} END {print e+0}' <<<"$1")
  statuses=$(sed -n 's/^statuses: //p' <<<"$1" | tr ' ' ',')
  echo "$rate ${p99:-?} $errors ${statuses:--}"
}

sign_in_wrk() {  # URL CONNECTIONS MODE [env...]
  local url=$1 connections=$2 mode=$3
  shift 3
  env BENCH_MODE="$mode" "$@" wrk -t"$THREADS" -c"$connections" -d"$DURATION" --timeout 10s --latency \
    -s "$ROOT/bench/backend/sign_in_load.lua" "$url"
}

# probe URL NAME PASSWORD: PROBES sign-ins, one a second, each from its own address;
# prints "slowest_s median_s statuses"
probe() {
  local url=$1 name=$2 password=$3 times=() codes=()
  for i in $(seq "$PROBES"); do
    read -r code seconds < <(curl -s -o /dev/null -w '%{http_code} %{time_total}\n' \
      -H 'Content-Type: application/json' -H "X-Forwarded-For: 203.0.113.$i" \
      -d "{\"login\":\"$name\",\"password\":\"$password\"}" "$url/auth/login")
    times+=("$seconds")
    codes+=("$code")
    sleep 1
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v codes="$(printf '%s\n' "${codes[@]}" | sort | uniq -c | awk '{printf "%s%s=%s", (NR > 1 ? "," : ""), $2, $1}')" \
    '{t[NR]=$1} END {printf "%.3f %.3f %s\n", t[NR], t[int((NR+1)/2)], codes}'
}

# median_time URL LOGIN...: median time of the sign-ins with a wrong password that
# were answered 401 (five per login, each from its own address, within the limits)
median_time() {
  local url=$1 n=0
  shift
  for login in "$@"; do
    for i in 1 2 3 4 5; do
      n=$((n + 1))
      curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -H 'Content-Type: application/json' \
        -H "X-Forwarded-For: 198.18.$n.1" -d "{\"login\":\"$login\",\"password\":\"wrong-guess\"}" "$url/auth/login"
    done
  done | awk '$1 == 401 {print $2}' | sort -n | awk '{t[NR]=$1} END {if (NR) printf "%.3f (%d replies)", t[int((NR+1)/2)], NR; else printf "none"}'
}

worst_probe=0
# run_set LABEL LOAD_URL SETUP_URL OUTBOX
run_set() {
  local label=$1 url=$2 setup_url=$3 outbox=$4
  node "$ROOT/bench/backend/make_players.mjs" "$setup_url" "$outbox" $((PLAYERS + 6)) "$work/all-players"
  head -n "$PLAYERS" "$work/all-players" >"$work/players"
  read -r victim _ < <(sed -n "$((PLAYERS + 1))p" "$work/all-players")
  read -r calm calm_password < <(sed -n "$((PLAYERS + 2))p" "$work/all-players")
  read -r calm2 calm2_password < <(sed -n "$((PLAYERS + 3))p" "$work/all-players")
  local known=()
  mapfile -t known < <(sed -n "$((PLAYERS + 4)),$((PLAYERS + 6))p" "$work/all-players" | cut -d' ' -f1)

  wrk -t"$THREADS" -c"$CONNECTIONS" -d2s "$url/config" >/dev/null  # warm-up
  read -r c_rate c_p99 c_err _ < <(summarise "$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency "$url/config")")
  read -r m_rate m_p99 m_err m_st < <(summarise "$(sign_in_wrk "$url" "$SIGNIN_CONNECTIONS" mix BENCH_PLAYERS="$work/players")")

  sign_in_wrk "$url" 20 flood BENCH_VICTIM="$victim" >"$work/flood.out" &
  local flood=$!
  sleep 2
  read -r p_max p_med p_st < <(probe "$url" "$calm" "$calm_password")
  wait "$flood"
  read -r f_rate f_p99 f_err f_st < <(summarise "$(cat "$work/flood.out")")

  sign_in_wrk "$url" 20 spread >"$work/spread.out" &
  local spread=$!
  sleep 2
  read -r s_max s_med s_st < <(probe "$url" "$calm2" "$calm2_password")
  wait "$spread"
  read -r g_rate g_p99 g_err g_st < <(summarise "$(cat "$work/spread.out")")

  local wrong unknown
  wrong=$(median_time "$url" "${known[@]}")
  unknown=$(median_time "$url" nobody1 nobody2 nobody3)

  echo
  echo "== $label"
  printf '%-28s %12s %10s %8s  %s\n' "" "requests/s" "p99 (ms)" "errors" "replies"
  printf '%-28s %12s %10s %8s  %s\n' "GET /config ($CONNECTIONS conn.)" "$c_rate" "$c_p99" "$c_err" "-"
  printf '%-28s %12s %10s %8s  %s\n' "sign-in mix ($SIGNIN_CONNECTIONS conn.)" "$m_rate" "$m_p99" "$m_err" "$m_st"
  printf '%-28s %12s %10s %8s  %s\n' "guess flood (20 conn.)" "$f_rate" "$f_p99" "$f_err" "$f_st"
  printf '%-28s %12s %10s %8s  %s\n' "spread flood (20 conn.)" "$g_rate" "$g_p99" "$g_err" "$g_st"
  echo "sign-in of an account not attacked, during the guess flood:  slowest ${p_max} s, median ${p_med} s ($p_st)"
  echo "sign-in of an account not attacked, during the spread flood: slowest ${s_max} s, median ${s_med} s ($s_st)"
  echo "median sign-in time (401 replies): wrong password ${wrong} s, unknown name ${unknown} s"
  worst_probe=$(awk -v a="$worst_probe" -v b="$p_max" 'BEGIN {print (b > a) ? b : a}')
}

echo "wrk: $THREADS threads, $DURATION per run; $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"

# --- one instance on SQLite ------------------------------------------------------------
start_backend single
run_set "one instance, SQLite" "$started_url" "$started_url" "$work/single/outbox.jsonl"
kill "${pids[0]}"

# --- two instances on one PostgreSQL server behind nginx ---------------------------------
pg_url=$(bash "$ROOT/tests/backend/postgresql_server.sh" start "$work/pg")
db_url="${pg_url/\/postgres?//orv?}"
psql -q "$pg_url" -c "CREATE DATABASE orv" >/dev/null
start_backend a --database "$db_url"
a=$started_url
start_backend b --database "$db_url"
b=$started_url
lb_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/logs"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/tmp_body;
  proxy_temp_path $work/tmp_proxy;
  fastcgi_temp_path $work/tmp_fastcgi;
  uwsgi_temp_path $work/tmp_uwsgi;
  scgi_temp_path $work/tmp_scgi;
  upstream orv_backend {
    server ${a#http://};
    server ${b#http://};
    keepalive 64;
  }
  server {
    listen 127.0.0.1:$lb_port;
    client_max_body_size 1m;
    location / {
      proxy_pass http://orv_backend;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host \$host;
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
    }
  }
}
CONF
"$NGINX" -p "$work" -c "$work/nginx.conf"
nginx_started=1
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$lb_port/ping" >/dev/null && break; sleep 0.1; done
run_set "two instances, PostgreSQL, behind nginx" "http://127.0.0.1:$lb_port" "$a" "$work/a/outbox.jsonl"

echo
awk -v w="$worst_probe" 'BEGIN {
  printf "goal: a sign-in not attacked stays under 1 s during the 20-connection guess flood: %s (slowest %s s)\n",
    (w < 1.0) ? "met" : "NOT met", w
}'
