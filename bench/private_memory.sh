#!/usr/bin/env bash
# Memory quire holds for itself while a window shows a feed: Private_Clean + Private_Dirty from
# /proc/PID/smaps_rollup (what no other process shares), beside its PSS. PSS divides every
# shared page among the processes that map it, so on a machine where other programs map the
# same libraries it moves by tens of MB between runs; the private figure does not. Runs builds
# in turn (A B A B ...) so that both see the same machine. A measurement, not a test.
#
#   bench/private_memory.sh [--runs N] [--settle S] BIN_DIR... -- FEED...
#
#   BIN_DIR   directories with quire and quire-gateway-sim (e.g. an old build and the new one)
#   FEED      demo busy deep firehose (the simulator and quire arguments of window_cost.sh)
#   --runs N  rounds over the builds (default 3); --settle S seconds after the window shows
#             before reading (default 30)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
runs=3
settle=30
bins=()
feeds=()
while (($#)); do
  case $1 in
  --runs) runs=$2; shift 2 ;;
  --settle) settle=$2; shift 2 ;;
  --) shift; feeds=("$@"); break ;;
  -h | --help) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
  *) bins+=("$(cd "$1" && pwd)") || exit 2; shift ;;
  esac
done
((${#bins[@]} && ${#feeds[@]})) || { echo "usage: $0 BIN_DIR... -- FEED..." >&2; exit 2; }

# shellcheck source=../tests/e2e/lib.sh
. "$root/tests/e2e/lib.sh"
# shellcheck source=window_lib.sh
. "$here/window_lib.sh"
bench_begin ""

private_kb() {
  awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s + 0 }' "/proc/$1/smaps_rollup" 2>/dev/null
}

e2e_start_x >/dev/null || exit 1
printf '%-8s %-40s %4s %12s %8s\n' feed build run private_MB pss_MB
for run in $(seq 1 "$runs"); do
  for feed in "${feeds[@]}"; do
    for bin in "${bins[@]}"; do
      # shellcheck disable=SC2046
      e2e_start_sim "$bin" $(sim_args "$feed") >/dev/null || exit 1
      # shellcheck disable=SC2046
      e2e_start_quire "$bin" $(quire_args "$feed")
      e2e_wait_window 60 'Quire$' >/dev/null || { echo "$feed: no window" >&2; exit 1; }
      sleep "$settle"
      printf '%-8s %-40s %4s %12.1f %8.1f\n' "$feed" "$bin" "$run" \
        "$(echo "$(private_kb "$E2E_QUIRE_PID") / 1024" | bc -l)" \
        "$(echo "$(pss_kb "$E2E_QUIRE_PID") / 1024" | bc -l)"
      e2e_cleanup_quire_and_sim
    done
  done
done
