#!/usr/bin/env bash
# How soon a restart shows the stored hour: a store is filled with an hour of the simulated busy
# feed ending now (bench_history_store busy 60 --keep), then quire starts on it with the view
# open (--history) against the simulator's busy feed. Prints the milliseconds from quire's
# start to its log line that the hour was restored, and the page's own milliseconds from asking
# for the 60-minute span (keys ] ]) to the drawn view (QUIRE_LATENCY_MARKS), which together are
# the time from start to the restored hour drawn. Private Xvfb with openbox, the simulator on
# a loopback port. A measurement, not a test.
#
#   bench/store_restore.sh [--runs N] [--bin DIR] [--keep DIR]    (default 3 runs)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin=$root/build/bin
runs=3
keep=""
while (($#)); do
  case $1 in
  --runs) runs=$2; shift 2 ;;
  --bin) bin=$2; shift 2 ;;
  --keep) keep=$2; shift 2 ;;
  -h | --help) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
  *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
bin=$(cd "$bin" && pwd) || exit 2

# shellcheck source=../tests/e2e/lib.sh
. "$root/tests/e2e/lib.sh"
# shellcheck source=window_lib.sh
. "$here/window_lib.sh"
bench_begin "$keep"
E2E_SCREEN=1920x1080x24 # room for the widened window
export QUIRE_LATENCY_MARKS=1
e2e_start_x >/dev/null || exit 1
# shellcheck disable=SC2046
e2e_start_sim "$bin" $(sim_args busy) >/dev/null || exit 1
bench_line_buffered_quire "$bin"
mkdir -p "$XDG_DATA_HOME/quire"

hour_drawn() { history_marks | awk '$3 == 3600 { found = 1 } END { exit !found }'; }
restored() { grep -q "History of AAPL restored from the store" "$E2E_OUT/quire.log"; }
log_ms() { # the Unix ms of the first log line holding TEXT
  grep -m1 "$1" "$E2E_OUT/quire.log" | cut -c1-26 | sed 's/T/ /' |
    xargs -I{} date -u -d "{}" +%s%3N
}

echo "run  start to restored (ms; of which store opened to restored)  hour drawn (ms)  sum (ms)  columns  restored"
for run in $(seq 1 "$runs"); do
  "$bin/bench_history_store" busy 60 --keep "$XDG_DATA_HOME/quire/history.sqlite3" >/dev/null || exit 1
  started=$(date +%s%3N)
  e2e_start_quire "$E2E_OUT/bin" --history $(quire_args busy)
  e2e_wait_window 60 'Quire$' >/dev/null || { e2e_log "no window; logs in $E2E_OUT"; exit 1; }
  e2e_poll 60 restored || { e2e_log "nothing restored; logs in $E2E_OUT"; exit 1; }
  to_restored=$(($(log_ms "History of AAPL restored") - started))
  from_open=$(($(log_ms "History of AAPL restored") - $(log_ms "History kept in")))
  # A click on the footer takes the focus out of the symbol field, where keys are typing.
  xdotool mousemove --sync $((E2E_X + E2E_W / 2)) $((E2E_Y + E2E_H - 10)) click 1
  xdotool windowactivate --sync "$E2E_WIN" 2>/dev/null || true
  xdotool key bracketright
  sleep 1
  xdotool key bracketright
  e2e_poll 60 hour_drawn || { e2e_log "the hour was not drawn; logs in $E2E_OUT"; exit 1; }
  read -r drawn columns < <(history_marks | awk '$3 == 3600 { print $4, $5; exit }')
  what=$(grep -m1 -o 'restored from the store: .*' "$E2E_OUT/quire.log" | cut -d: -f2-)
  awk -v r="$run" -v a="$to_restored" -v o="$from_open" -v b="$drawn" -v c="$columns" -v w="$what" \
    'BEGIN { printf "%3d  %22d (%d)  %15.0f  %8.0f  %7d %s\n", r, a, o, b, a + b, c, w }'
  e2e_cleanup_quire_and_sim
  # shellcheck disable=SC2046
  e2e_start_sim "$bin" $(sim_args busy) >/dev/null || exit 1
done
