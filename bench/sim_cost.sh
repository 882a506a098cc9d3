#!/usr/bin/env bash
# The simulator's CPU time serving one client (SMART depth, 20 rows, and AllLast trades) for a
# fixed wall time, for each market at the demo and the busy rates; median of the runs and the
# structured market's ratio to the random walk's.
#
#   bench/sim_cost.sh [--runs N] [--seconds S] [BIN_DIR]      (default 5 runs of 20 s, build/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=5
seconds=20
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    *) break ;;
  esac
done
bin=$(cd "${1:-build/bin}" && pwd)
ticks=$(getconf CLK_TCK)

# CPU seconds (user + system) the simulator spent while one client read for $seconds.
one_run() {
  local log pid port=""
  log=$(mktemp)
  "$bin/quire-gateway-sim" --listen 127.0.0.1 --port 0 --seed 1 "$@" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" | head -n1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  "$bin/sim_record_client" "$port" "$seconds" AAPL >/dev/null
  local cpu
  cpu=$(awk -v t="$ticks" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$pid/stat")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  rm -f "$log"
  echo "$cpu"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-6s %12s %12s %7s\n' feed random structured ratio
for feed in demo busy; do
  rates=()
  [ "$feed" = busy ] && rates=(--rate 1000 --trade-rate 50)
  declare -A med
  for market in random structured; do
    med[$market]=$(for _ in $(seq 1 "$runs"); do one_run --market "$market" "${rates[@]}"; done | median)
  done
  awk -v f="$feed" -v r="${med[random]}" -v s="${med[structured]}" \
    'BEGIN { printf "%-6s %11.3fs %11.3fs %7.2f\n", f, r, s, (r > 0 ? s / r : 0) }'
done
