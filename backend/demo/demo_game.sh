#!/bin/bash
# Stand-in for a real game in the demo catalogue. When started it:
#  1. leaves launched.txt next to itself, saying which game ran, from which working
#     folder and with which arguments, so a person or a test can see that it ran;
#  2. asks the launcher's game API on 127.0.0.1:7432 who is signed in (GET /auth);
#  3. when a player is signed in, reports the game's achievement (POST /achievement
#     with achievement.json from the game's folder), and adds both answers to
#     launched.txt ("player=", "achievement=");
#  4. ends at once, unless ORV_DEMO_PLAY_WHILE names a file that exists: then it
#     keeps running like a game being played while that file is there (at most 10
#     minutes), so that its time can be counted, and ends once the file is gone.
# It talks HTTP through bash's own /dev/tcp, so it needs nothing beyond bash and
# coreutils, which every Debian system has. Without a launcher it just ends.
set -u
here=$(cd "$(dirname "$0")" && pwd)
marker="$here/launched.txt"
API_HOST=127.0.0.1
API_PORT=7432
TIMEOUT_S=5
PLAY_WHILE=${ORV_DEMO_PLAY_WHILE-}
MAX_PLAY_S=600

lines=(
  "game=$(cat "$here/game.txt" 2>/dev/null)"
  "exe=$0"
  "cwd=$(pwd)"
  "args=$*"
  "time=$(date -u +%Y-%m-%dT%H:%M:%SZ)"
)

# Rewrites launched.txt in one step, so a reader never sees half of it.
write_marker() {
  printf '%s\n' "${lines[@]}" > "$marker.tmp.$$" && mv -f "$marker.tmp.$$" "$marker"
}

# api METHOD PATH [BODY]: one request to the game API; prints the reply's body and
# succeeds on status 200. Runs in a subshell, so a refused connection or a timeout
# ends only the request, and the socket closes with it.
api() (
  local method=$1 path=$2 body=${3-}
  exec 3<>"/dev/tcp/$API_HOST/$API_PORT" || exit 1
  printf '%s %s HTTP/1.1\r\nHost: %s:%s\r\nContent-Type: application/json\r\nContent-Length: %s\r\nConnection: close\r\n\r\n%s' \
    "$method" "$path" "$API_HOST" "$API_PORT" "$(printf '%s' "$body" | wc -c)" "$body" >&3
  local status line
  IFS= read -r -t "$TIMEOUT_S" status <&3 || exit 1
  while IFS= read -r -t "$TIMEOUT_S" line <&3; do
    [[ -z ${line%$'\r'} ]] && break
  done
  timeout "$TIMEOUT_S" cat <&3
  [[ $status == "HTTP/1."[01]" 200 "* ]]
)

write_marker

signed_in_user='"username":"(([^"\\]|\\.)*)"'
if ! auth=$(api GET /auth 2>/dev/null); then
  lines+=("player=" "achievement=skipped: the launcher does not answer")
elif [[ $auth == *'"ok":true'* && $auth =~ $signed_in_user ]]; then
  lines+=("player=${BASH_REMATCH[1]}")
  if reply=$(api POST /achievement "$(cat "$here/achievement.json")" 2>/dev/null); then
    lines+=("achievement=$reply")
  else
    lines+=("achievement=failed: ${reply:-no answer}")
  fi
else
  lines+=("player=" "achievement=skipped: nobody is signed in")
fi
write_marker

# Playing while the file is there: looks for it five times a second.
if [[ -n $PLAY_WHILE ]]; then
  for ((tick = 0; tick < MAX_PLAY_S * 5; tick++)); do
    [[ -e $PLAY_WHILE ]] || break
    sleep 0.2
  done
fi
