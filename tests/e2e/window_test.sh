#!/usr/bin/env bash
# The program end to end in a real window: a private Xvfb with openbox, the simulated gateway
# on a free loopback port, quire typed a symbol into with xdotool. Checks the title, the log,
# the ladder and tape drawn in a screenshot, the depth keys and Ctrl+W.
#
#   window_test.sh BIN_DIR [OUT_DIR]
#
# BIN_DIR holds quire and quire-gateway-sim. Logs and screenshots stay in OUT_DIR
# (default ./window_test.out) for a look after a failure.
set -uo pipefail

bin=${1:?usage: window_test.sh BIN_DIR [OUT_DIR]}
bin=$(cd "$bin" && pwd)
E2E_OUT=${2:-$PWD/window_test.out}
rm -rf "$E2E_OUT"
mkdir -p "$E2E_OUT"
E2E_OUT=$(cd "$E2E_OUT" && pwd)
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

for tool in Xvfb openbox xdotool xprop import convert python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "missing tool: $tool" >&2
    exit 1
  fi
done

BID='#00c850'
ASK='#dc3232'
TEXT='#ececec'
TOL=26 # per channel, ~10% of full scale
TAPE_WIDTH=320

fail() {
  e2e_log "FAIL: $*"
  echo "---- quire log (tail) ----"
  tail -n 40 "$E2E_OUT/quire.log" 2>/dev/null
  echo "---- quire stderr (tail) ----"
  tail -n 20 "$E2E_OUT/quire.err" 2>/dev/null
  echo "---- simulator log (tail) ----"
  tail -n 20 "$E2E_OUT/sim.log" 2>/dev/null
  [ -n "${E2E_WIN:-}" ] && e2e_shot failure && echo "screenshot at failure: $E2E_OUT/failure.png"
  echo "logs and screenshots kept in $E2E_OUT"
  exit 1
}

trap e2e_cleanup EXIT
trap 'exit 1' INT TERM

# Regions of the window, in root coordinates. The page stacks a toolbar, a company line, the
# main area and a footer; the main area holds the ladder side (flexible) and the tape panel
# (the right 320 px). The band below the top bars and above the footer is what is looked at.
# The ladder's outer columns (14% each) hold only the bid and ask sizes of its body rows:
# the header there is grey, the top-of-book row leaves them empty and the statistics bar is
# centred, so coloured rows in them are ladder rows.
regions() {
  e2e_geometry
  local top=$((E2E_Y + 45)) bottom=$((E2E_Y + E2E_H - 24))
  local lw=$((E2E_W - TAPE_WIDTH - 1))
  LADDER=("$E2E_X" "$top" "$lw" $((bottom - top)))
  BID_SIZES=("$E2E_X" "$top" $((lw * 14 / 100)) $((bottom - top)))
  ASK_SIZES=($((E2E_X + lw - lw * 14 / 100)) "$top" $((lw * 14 / 100)) $((bottom - top)))
  TAPE=($((E2E_X + E2E_W - TAPE_WIDTH)) "$top" "$TAPE_WIDTH" $((bottom - top)))
  TOOLBAR=("$E2E_X" "$E2E_Y" 420 36)
}

count() { # count SHOT REGION_NAME COLOURS... -> "pixels rows"
  local shot=$1 region=$2
  shift 2
  local -n r=$region
  e2e_count "$shot" "${r[@]}" "$TOL" "$@"
}

# ---- start everything ----------------------------------------------------------------------

e2e_start_x || fail "no X server"
e2e_start_sim "$bin" --seed 1 --rate 40 --trade-rate 4 || fail "no simulated gateway"
port=$E2E_SIM_PORT
e2e_start_quire "$bin"
e2e_log "quire started (pid $E2E_QUIRE_PID)"

e2e_wait_window 60 || fail "the window did not appear"
title=$(xdotool getwindowname "$E2E_WIN")
e2e_log "window $E2E_WIN '$title' at ${E2E_X},${E2E_Y} ${E2E_W}x${E2E_H}"
[ "$title" = "Quire" ] || fail "title at start-up is '$title', expected 'Quire'"
regions

# The page is up once the toolbar shows the red "disconnected" dot.
page_drawn() {
  e2e_shot start || return 1
  local n
  read -r n _ < <(count start TOOLBAR "$ASK")
  [ "${n:-0}" -ge 30 ]
}
e2e_poll 60 page_drawn || fail "the page was not drawn (no disconnected dot in the toolbar)"
read -r base_bid _ < <(count start LADDER "$BID")
read -r base_ask _ < <(count start LADDER "$ASK")
read -r base_tape _ < <(count start TAPE "$BID" "$ASK" "$TEXT")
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
e2e_poll 30 field_focused || fail "the symbol field did not take the focus (no green border)"
xdotool type --delay 60 ' aapl '
xdotool key Return
e2e_log "typed ' aapl ' and Return"

# ---- title and log -------------------------------------------------------------------------

title_is() { [ "$(xdotool getwindowname "$E2E_WIN" 2>/dev/null)" = "$1" ]; }
e2e_poll 60 title_is "AAPL Quire" ||
  fail "the title did not become 'AAPL Quire' (it is '$(xdotool getwindowname "$E2E_WIN" 2>/dev/null)')"
e2e_log "title is 'AAPL Quire'"

log_has() { grep -qF -- "$1" "$E2E_OUT/quire.log"; }
for line in "Connecting to IBKR at 127.0.0.1:$port" \
  "Subscribing to market depth for AAPL" \
  "Subscribing to tick-by-tick trades for AAPL"; do
  e2e_poll 30 log_has "$line" || fail "the log has no line '$line'"
done
e2e_log "log lines present"

# ---- the ladder and the tape are drawn -----------------------------------------------------

# Live when the ladder's size columns show several rows of green bid and red ask sizes,
# the ladder holds many more bid and ask pixels than the empty page (whose top-of-book row
# shows "--" in both colours), and the tape has rows below its header.
live() {
  e2e_shot live || return 1
  read -r live_bid _ < <(count live LADDER "$BID")
  read -r live_ask _ < <(count live LADDER "$ASK")
  read -r _ bid_rows < <(count live BID_SIZES "$BID")
  read -r _ ask_rows < <(count live ASK_SIZES "$ASK")
  read -r live_tape tape_rows < <(count live TAPE "$BID" "$ASK" "$TEXT")
  [ "$live_bid" -ge $((base_bid + 300)) ] && [ "$live_ask" -ge $((base_ask + 300)) ] &&
    [ "$bid_rows" -ge 20 ] && [ "$ask_rows" -ge 20 ] &&
    [ "$live_tape" -ge $((base_tape + 300)) ] && [ "$tape_rows" -ge 30 ]
}
e2e_poll 60 live ||
  fail "no live ladder and tape: ladder $live_bid bid px ($base_bid before connecting), $live_ask ask px ($base_ask before); pixel rows of bid sizes $bid_rows, of ask sizes $ask_rows; tape $live_tape px in $tape_rows rows ($base_tape px before)"
e2e_log "live: ladder $live_bid bid px, $live_ask ask px; pixel rows of bid sizes $bid_rows, of ask sizes $ask_rows; tape $live_tape px in $tape_rows rows"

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
e2e_poll 30 unfocused || fail "the symbol field kept the focus after a click on the footer"
e2e_shot deep
read -r _ deep_rows < <(count deep BID_SIZES "$BID")
for _ in 1 2 3 4 5 6; do xdotool key minus; done
e2e_log "pressed '-' six times; bid sizes took $deep_rows pixel rows before"

shallow() {
  e2e_shot shallow || return 1
  read -r _ shallow_rows < <(count shallow BID_SIZES "$BID")
  # At least four ladder rows fewer (a row's digits take about 9 of its 20 px) and not empty.
  [ "$shallow_rows" -le $((deep_rows - 36)) ] && [ "$shallow_rows" -ge 5 ]
}
e2e_poll 30 shallow ||
  fail "the ladder did not get shorter after '-': bid sizes took $deep_rows pixel rows before, $shallow_rows after"
e2e_log "ladder shrank: bid sizes took $deep_rows pixel rows, now $shallow_rows"

# ---- Ctrl+W --------------------------------------------------------------------------------

# A real key press (XTEST) into the active window: WebKit ignores key events sent to a
# window with XSendEvent (xdotool key --window).
xdotool windowactivate --sync "$E2E_WIN" 2>/dev/null || true
xdotool key ctrl+w
exited() { ! kill -0 "$E2E_QUIRE_PID" 2>/dev/null; }
e2e_poll 30 exited || fail "quire still runs 30 s after Ctrl+W"
wait "$E2E_QUIRE_PID"
status=$?
[ "$status" -eq 0 ] || fail "quire exited with status $status after Ctrl+W"
e2e_log "Ctrl+W closed the window; quire exited with status 0"
e2e_log "PASS"
