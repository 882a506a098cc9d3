#!/usr/bin/env bash
# The program end to end on a replayed session: a private Xvfb with openbox, the simulated
# gateway replaying the committed AAPL sample recording on a free loopback port, quire opened on
# AAPL. Checks that the replay served the requests and that the window draws the recorded book
# and trades (pixel counts as in the window test).
#
#   replay_window_test.sh BIN_DIR RECORDING [OUT_DIR]
set -uo pipefail

bin=${1:?usage: replay_window_test.sh BIN_DIR RECORDING [OUT_DIR]}
bin=$(cd "$bin" && pwd)
recording=${2:?usage: replay_window_test.sh BIN_DIR RECORDING [OUT_DIR]}
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_begin "${3:-$PWD/replay_window_test.out}" Xvfb openbox xdotool xwininfo import convert python3

e2e_start_x || e2e_fail "no X server"
e2e_start_sim "$bin" --replay "$recording" --loop || e2e_fail "no replaying gateway"
e2e_start_quire "$bin" AAPL
e2e_log "quire started on AAPL (pid $E2E_QUIRE_PID)"
e2e_wait_window 60 'Quire$' || e2e_fail "the window did not appear"
e2e_regions

title_is() { [ "$(xdotool getwindowname "$E2E_WIN" 2>/dev/null)" = "$1" ]; }
e2e_poll 60 title_is "AAPL Quire" ||
  e2e_fail "the title did not become 'AAPL Quire' (it is '$(xdotool getwindowname "$E2E_WIN" 2>/dev/null)')"

sim_has() { grep -qE -- "$1" "$E2E_OUT/sim.log"; }
for line in "reqContractDetails id [0-9]+ AAPL" "depth id [0-9]+: replaying AAPL" \
  "ticks id [0-9]+: replaying AAPL"; do
  e2e_poll 30 sim_has "$line" || e2e_fail "the replaying gateway logged no '$line'"
done
e2e_log "the replay serves quire's contract details, depth and trades requests"

live() {
  e2e_shot live || return 1
  e2e_book_live live
}
e2e_poll 60 live ||
  e2e_fail "no book drawn from the recording: pixel rows of bid sizes ${E2E_BID_ROWS:-?}, of ask sizes ${E2E_ASK_ROWS:-?}; tape ${E2E_TAPE_PX:-?} px in ${E2E_TAPE_ROWS:-?} rows"
e2e_log "recorded book drawn: ladder $E2E_LADDER_BID bid px, $E2E_LADDER_ASK ask px; pixel rows of bid sizes $E2E_BID_ROWS, of ask sizes $E2E_ASK_ROWS; tape $E2E_TAPE_PX px in $E2E_TAPE_ROWS rows"
# The sample keeps its positions: read as keys it never shows what no market holds.
e2e_no_unsound_book || e2e_fail "quire drew a book that no market holds from the sample (lines above)"
e2e_log "PASS"
