#!/usr/bin/env bash
# The program end to end in a real window: a private Xvfb with openbox, the simulated gateway
# on a free loopback port, quire typed a symbol into with xdotool. Checks the title, the log,
# the ladder and tape drawn in a screenshot, the depth keys and Ctrl+W. The gateway shifts its
# depth rows (--shift) and quire reads them so (--depth-rows shift): no frame may show a
# crossed book or one market maker twice at one price.
#
#   window_test.sh BIN_DIR [OUT_DIR]
#
# BIN_DIR holds quire and quire-gateway-sim. Logs and screenshots stay in OUT_DIR
# (default ./window_test.out) for a look after a failure.
set -uo pipefail

bin=${1:?usage: window_test.sh BIN_DIR [OUT_DIR]}
bin=$(cd "$bin" && pwd)
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_begin "${2:-$PWD/window_test.out}" Xvfb openbox xdotool xprop import convert python3

# ---- start everything ----------------------------------------------------------------------

e2e_start_x || e2e_fail "no X server"
e2e_start_sim "$bin" --seed 1 --rate 40 --trade-rate 4 --shift || e2e_fail "no simulated gateway"
port=$E2E_SIM_PORT
e2e_start_quire "$bin" --depth-rows shift
e2e_log "quire started (pid $E2E_QUIRE_PID)"

e2e_wait_window 60 || e2e_fail "the window did not appear"
title=$(xdotool getwindowname "$E2E_WIN")
e2e_log "window $E2E_WIN '$title' at ${E2E_X},${E2E_Y} ${E2E_W}x${E2E_H}"
[ "$title" = "Quire" ] || e2e_fail "title at start-up is '$title', expected 'Quire'"
e2e_regions

# The page is up once the toolbar shows the red "disconnected" dot.
page_drawn() {
  e2e_shot start || return 1
  local n
  read -r n _ < <(e2e_count_in start TOOLBAR "$ASK")
  [ "${n:-0}" -ge 30 ]
}
e2e_poll 60 page_drawn || e2e_fail "the page was not drawn (no disconnected dot in the toolbar)"
read -r base_bid _ < <(e2e_count_in start LADDER "$BID")
read -r base_ask _ < <(e2e_count_in start LADDER "$ASK")
read -r base_tape _ < <(e2e_count_in start TAPE "$BID" "$ASK" "$TEXT")
e2e_log "page drawn; before connecting: ladder $base_bid bid px, $base_ask ask px; tape $base_tape px"

# ---- type a symbol -------------------------------------------------------------------------

# The symbol field is the first element of the toolbar; clicking it makes sure both the
# window and the field have the keyboard focus. A focused field has a green border.
xdotool mousemove --sync $((E2E_X + 40)) $((E2E_Y + 17)) click 1
field_focused() {
  e2e_shot focus || return 1
  local n
  read -r n _ < <(e2e_count focus "$E2E_X" "$E2E_Y" 140 36 "$TOL" "$BID")
  [ "${n:-0}" -ge 60 ]
}
e2e_poll 30 field_focused || e2e_fail "the symbol field did not take the focus (no green border)"
xdotool type --delay 60 ' aapl '
xdotool key Return
e2e_log "typed ' aapl ' and Return"

# ---- title and log -------------------------------------------------------------------------

title_is() { [ "$(xdotool getwindowname "$E2E_WIN" 2>/dev/null)" = "$1" ]; }
e2e_poll 60 title_is "AAPL Quire" ||
  e2e_fail "the title did not become 'AAPL Quire' (it is '$(xdotool getwindowname "$E2E_WIN" 2>/dev/null)')"
e2e_log "title is 'AAPL Quire'"

log_has() { grep -qF -- "$1" "$E2E_OUT/quire.log"; }
for line in "Connecting to IBKR at 127.0.0.1:$port" \
  "Subscribing to market depth for AAPL" \
  "Subscribing to tick-by-tick trades for AAPL"; do
  e2e_poll 30 log_has "$line" || e2e_fail "the log has no line '$line'"
done
e2e_log "log lines present"

# ---- the ladder and the tape are drawn -----------------------------------------------------

# Live when the ladder's size columns and the tape show rows (e2e_book_live) and the ladder
# holds many more bid and ask pixels than the empty page (whose top-of-book row shows "--" in
# both colours) and the tape many more than its empty state.
live() {
  e2e_shot live || return 1
  e2e_book_live live &&
    [ "$E2E_LADDER_BID" -ge $((base_bid + 300)) ] && [ "$E2E_LADDER_ASK" -ge $((base_ask + 300)) ] &&
    [ "$E2E_TAPE_PX" -ge $((base_tape + 300)) ]
}
e2e_poll 60 live ||
  e2e_fail "no live ladder and tape: ladder $E2E_LADDER_BID bid px ($base_bid before connecting), $E2E_LADDER_ASK ask px ($base_ask before); pixel rows of bid sizes $E2E_BID_ROWS, of ask sizes $E2E_ASK_ROWS; tape $E2E_TAPE_PX px in $E2E_TAPE_ROWS rows ($base_tape px before)"
e2e_log "live: ladder $E2E_LADDER_BID bid px, $E2E_LADDER_ASK ask px; pixel rows of bid sizes $E2E_BID_ROWS, of ask sizes $E2E_ASK_ROWS; tape $E2E_TAPE_PX px in $E2E_TAPE_ROWS rows"

# ---- the depth keys ------------------------------------------------------------------------

# Click an empty spot of the footer so the symbol field loses the focus (keys typed into it
# are not depth keys), then step the depth from 7 down to 1.
xdotool mousemove --sync $((E2E_X + E2E_W / 2)) $((E2E_Y + E2E_H - 10)) click 1
unfocused() {
  e2e_shot blur || return 1
  local n
  read -r n _ < <(e2e_count blur "$E2E_X" "$E2E_Y" 140 36 "$TOL" "$BID")
  [ "${n:-0}" -lt 60 ]
}
e2e_poll 30 unfocused || e2e_fail "the symbol field kept the focus after a click on the footer"
# The shifting book is thin now and then, and a loaded machine may draw such a moment: the
# rows before are counted on a frame deep enough for the shrink below to show.
deep() {
  e2e_shot deep || return 1
  read -r _ deep_rows < <(e2e_count_in deep BID_SIZES "$BID")
  [ "${deep_rows:-0}" -ge 50 ]
}
e2e_poll 60 deep || e2e_fail "the ladder at depth 7 never showed many bid sizes: $deep_rows pixel rows"
for _ in 1 2 3 4 5 6; do xdotool key minus; done
e2e_log "pressed '-' six times; bid sizes took $deep_rows pixel rows before"

shallow() {
  e2e_shot shallow || return 1
  read -r _ shallow_rows < <(e2e_count_in shallow BID_SIZES "$BID")
  # At least four ladder rows fewer (a row's digits take about 9 of its 20 px) and not empty.
  [ "$shallow_rows" -le $((deep_rows - 36)) ] && [ "$shallow_rows" -ge 5 ]
}
e2e_poll 30 shallow ||
  e2e_fail "the ladder did not get shorter after '-': bid sizes took $deep_rows pixel rows before, $shallow_rows after"
e2e_log "ladder shrank: bid sizes took $deep_rows pixel rows, now $shallow_rows"

# ---- a sound book ----------------------------------------------------------------------

# By now some hundreds of shifting rows have been drawn at depth 7 and then 1.
e2e_no_unsound_book || e2e_fail "quire drew a book that no market holds (lines above)"
e2e_log "no frame showed a crossed book or one market maker twice at one price"

# ---- Ctrl+W --------------------------------------------------------------------------------

# A real key press (XTEST) into the active window: WebKit ignores key events sent to a
# window with XSendEvent (xdotool key --window).
xdotool windowactivate --sync "$E2E_WIN" 2>/dev/null || true
xdotool key ctrl+w
exited() { ! kill -0 "$E2E_QUIRE_PID" 2>/dev/null; }
e2e_poll 30 exited || e2e_fail "quire still runs 30 s after Ctrl+W"
wait "$E2E_QUIRE_PID"
status=$?
[ "$status" -eq 0 ] || e2e_fail "quire exited with status $status after Ctrl+W"
e2e_log "Ctrl+W closed the window; quire exited with status 0"
e2e_no_unsound_book || e2e_fail "quire counted unsound frames at the end of the stream (lines above)"
e2e_log "PASS"
