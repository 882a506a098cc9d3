#!/usr/bin/env bash
# A book that arrives before the page listens: quire connects at start-up to a gateway that
# answers the depth request with a few rows at once and then stays quiet (no more rows, no
# trades). The ladder must still show those rows.
#
#   quiet_book_test.sh BIN_DIR [OUT_DIR]
set -uo pipefail

bin=${1:?usage: quiet_book_test.sh BIN_DIR [OUT_DIR]}
bin=$(cd "$bin" && pwd)
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_begin "${2:-$PWD/quiet_book_test.out}"

# Five rows a side, sent as one burst right after the depth request; no trades at all.
cat >"$E2E_OUT/book.script" <<'SCRIPT'
on reqMktDepth AAPL
13|1|$ID|0|ARCA|0|1|189.50|300|1|
13|1|$ID|1|NSDQ|0|1|189.49|210|1|
13|1|$ID|2|BATS|0|1|189.48|120|1|
13|1|$ID|3|IEX|0|1|189.47|450|1|
13|1|$ID|4|EDGX|0|1|189.46|330|1|
13|1|$ID|0|ARCA|0|0|189.52|200|1|
13|1|$ID|1|NSDQ|0|0|189.53|310|1|
13|1|$ID|2|BATS|0|0|189.54|170|1|
13|1|$ID|3|IEX|0|0|189.55|260|1|
13|1|$ID|4|EDGX|0|0|189.56|380|1|
on reqTickByTickData AAPL
SCRIPT

e2e_start_x || e2e_fail "no X server"
e2e_start_sim "$bin" --seed 1 --script "$E2E_OUT/book.script" || e2e_fail "no simulated gateway"
e2e_start_quire "$bin" --depth 10 AAPL
e2e_wait_window 60 "Quire$" || e2e_fail "the window did not appear"

# The ladder's outer columns (14% of the ladder side each) hold only bid and ask sizes.
e2e_geometry
top=$((E2E_Y + 45))
height=$((E2E_H - 24 - 45))
lw=$((E2E_W - TAPE_WIDTH - 1))
side=$((lw * 14 / 100))

shown() {
  e2e_shot ladder || return 1
  read -r _ bid_rows < <(e2e_count ladder "$E2E_X" "$top" "$side" "$height" "$TOL" "$BID")
  read -r _ ask_rows < <(e2e_count ladder $((E2E_X + lw - side)) "$top" "$side" "$height" "$TOL" "$ASK")
  # A row's digits take about 9 of its 20 px: five rows a side.
  [ "${bid_rows:-0}" -ge 30 ] && [ "${ask_rows:-0}" -ge 30 ]
}
grep_log() { grep -qF -- "$1" "$E2E_OUT/quire.log"; }
e2e_poll 60 grep_log "Subscribing to market depth for AAPL" || e2e_fail "quire did not ask for depth"
e2e_poll 60 shown ||
  e2e_fail "the ladder does not show the book: pixel rows of bid sizes ${bid_rows:-0}, of ask sizes ${ask_rows:-0}"
e2e_log "the book is shown: pixel rows of bid sizes $bid_rows, of ask sizes $ask_rows"
e2e_log "PASS"
