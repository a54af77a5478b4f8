#!/bin/sh
# Stand-in for a real game in the demo catalogue. When started it leaves
# launched.txt next to itself, saying which game ran, from which working folder and
# with which arguments, so a person or a test can see that the launcher started it.
here=$(cd "$(dirname "$0")" && pwd)
{
  echo "game=$(cat "$here/game.txt" 2>/dev/null)"
  echo "exe=$0"
  echo "cwd=$(pwd)"
  echo "args=$*"
  echo "time=$(date -u +%Y-%m-%dT%H:%M:%SZ)"
} > "$here/launched.txt"
