#!/usr/bin/env bash
# Latency of is_game_installed and close_window after a minute against a silent
# backend, for one or more launcher builds side by side (each built with
# -DORV_TEST_HOOKS=ON, since the measurement drives the window through WebDriver).
#   bash bench/lanes/run.sh [launcher ...]    (default: build-test/host/orv-launcher)
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -gt 0 ] || set -- build-test/host/orv-launcher
for bin in "$@"; do
  node bench/lanes/silent_backend.mjs "$(realpath "$bin")" "${ORV_SILENT_SECONDS:-60}"
done
