#!/usr/bin/env bash
# Installs what building and running needs, builds the two programs (not the tests), starts the
# simulated gateway on a free loopback port and opens Quire on one of its symbols. Closing the
# window also stops the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
symbol=${1:-AAPL}
shift || true  # anything after the symbol goes to the simulator, e.g. --replay FILE --loop

scripts/install-deps.sh --run
scripts/build.sh quire quire-gateway-sim

log=$(mktemp)
build/bin/quire-gateway-sim --listen 127.0.0.1 --port 0 "$@" >"$log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; rm -f "$log"' EXIT

port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" | head -n1)
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "the simulated gateway did not start:" >&2
  cat "$log" >&2
  exit 1
fi
echo "simulated gateway on 127.0.0.1:$port"
build/bin/quire --host 127.0.0.1 --port "$port" "$symbol"
