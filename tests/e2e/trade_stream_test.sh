#!/usr/bin/env bash
# A fast trade stream into the real window: quire's memory must level off instead of growing
# with the backlog, and the window must still answer Ctrl+W afterwards.
#
#   trade_stream_test.sh BIN_DIR [OUT_DIR]
set -uo pipefail

bin=${1:?usage: trade_stream_test.sh BIN_DIR [OUT_DIR]}
bin=$(cd "$bin" && pwd)
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_begin "${2:-$PWD/trade_stream_test.out}"

TRADES_PER_SECOND=20000 # beyond what one call into the page per event can follow
STREAM_SECONDS=20
GROWTH_LIMIT_KIB=$((48 * 1024)) # a leak or an unbounded queue adds hundreds of MB here

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$E2E_QUIRE_PID/status" 2>/dev/null; }

e2e_start_x || e2e_fail "no X server"
e2e_start_sim "$bin" --seed 3 --rate 50 --trade-rate "$TRADES_PER_SECOND" || e2e_fail "no simulated gateway"
e2e_start_quire "$bin" AAPL
e2e_wait_window 60 "Quire$" || e2e_fail "the window did not appear"
grep_log() { grep -qF -- "$1" "$E2E_OUT/quire.log"; }
e2e_poll 60 grep_log "Subscribing to tick-by-tick trades for AAPL" || e2e_fail "quire did not ask for trades"

# The first reading once the tape shows trades (its right 320 px, below the top bars), and a
# few seconds on, when the stream has settled.
tape_drawn() {
  e2e_shot tape || return 1
  local rows
  read -r _ rows < <(e2e_count tape $((E2E_X + E2E_W - 320)) $((E2E_Y + 45)) 320 \
    $((E2E_H - 69)) 26 "$BID" "$ASK" "$TEXT")
  [ "${rows:-0}" -ge 30 ]
}
e2e_poll 60 tape_drawn || e2e_fail "the tape shows no trades"
sleep 5
before=$(rss_kib)
[ -n "$before" ] || e2e_fail "quire is gone"
sleep "$STREAM_SECONDS"
after=$(rss_kib)
[ -n "$after" ] || e2e_fail "quire died during the stream"
growth=$((after - before))
e2e_log "quire resident size: ${before} KiB, ${STREAM_SECONDS} s later ${after} KiB (growth ${growth} KiB)"
[ "$growth" -lt "$GROWTH_LIMIT_KIB" ] || e2e_fail "memory grew by ${growth} KiB in ${STREAM_SECONDS} s"

# The stream still runs: a real key press into the window must close it.
xdotool windowactivate --sync "$E2E_WIN" 2>/dev/null || true
xdotool mousemove --sync $((E2E_X + E2E_W / 2)) $((E2E_Y + E2E_H - 10)) click 1
xdotool key ctrl+w
exited() { ! kill -0 "$E2E_QUIRE_PID" 2>/dev/null; }
e2e_poll 60 exited || e2e_fail "quire still runs 60 s after Ctrl+W"
e2e_log "Ctrl+W closed the window"
e2e_log "PASS"
