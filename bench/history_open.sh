#!/usr/bin/env bash
# How long the history view takes to show what was recorded: the window runs the busy feed
# with the view closed for a number of minutes, then the view opens (5-minute span) and its
# span goes to 15 and then 60 minutes. The page logs, for each, the milliseconds from asking
# the back end for the history to the drawn view (QUIRE_LATENCY_MARKS), which this prints.
# Private Xvfb with openbox, the simulated gateway on a loopback port. A measurement, not a
# test.
#
#   bench/history_open.sh [--minutes N] [--bin DIR] [--keep DIR]    (default 60 minutes)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin=$root/build/bin
minutes=60
keep=""
while (($#)); do
  case $1 in
  --minutes) minutes=$2; shift 2 ;;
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
# shellcheck disable=SC2046
e2e_start_quire "$E2E_OUT/bin" $(quire_args busy)
e2e_wait_window 60 'Quire$' >/dev/null || { e2e_log "no window; logs in $E2E_OUT"; exit 1; }
e2e_log "busy feed for $minutes min with the view closed"
sleep $((minutes * 60))

marks() { history_marks; }
wait_marks() { # waits for N marks
  local n=$1
  for _ in $(seq 1 300); do
    (($(marks | wc -l) >= n)) && return 0
    sleep 0.1
  done
  return 1
}
# A click on the footer takes the focus out of the symbol field, where keys are typing.
xdotool mousemove --sync $((E2E_X + E2E_W / 2)) $((E2E_Y + E2E_H - 10)) click 1
xdotool windowactivate --sync "$E2E_WIN" 2>/dev/null || true
xdotool key h
wait_marks 1 || e2e_log "the view did not draw its history"
xdotool key bracketright
wait_marks 2 || e2e_log "the 15-minute span was not drawn"
xdotool key bracketright
wait_marks 3 || e2e_log "the 60-minute span was not drawn"
echo "after $minutes minutes of the busy feed: span (s), ms from asking to drawn, columns"
marks | awk '{ printf "  %5s s  %8s ms  %5s columns\n", $3, $4, $5 }'
