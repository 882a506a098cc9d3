#!/usr/bin/env bash
# A gateway's bad moments in a real window: quire --reconnect on AAPL against a simulator whose
# first connection hears that a farm which does not serve the stock broke (2103 for cashfarm)
# while the rows go on, then loses the broker link (1100), gets it back with the data kept
# (1102), then falls silent. The rows that go on after the farm's notice must bring the ladder
# back undimmed without any restore; the lost link must make the book go stale (dimmed, amber
# dot) and come back live; the silent gateway must be found and shown as disconnected, and the
# reconnect must bring a live book. Then a drag of the depth slider from 7 to 50, with the
# simulator's rules on (one tick-by-tick request per symbol per 15 s, 50 messages a second),
# must end on a live, deeper book and tape with no new session and nothing refused.
#
#   gateway_day_test.sh BIN_DIR [OUT_DIR]
set -uo pipefail

bin=${1:?usage: gateway_day_test.sh BIN_DIR [OUT_DIR]}
bin=$(cd "$bin" && pwd)
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_begin "${2:-$PWD/gateway_day_test.out}" Xvfb openbox xdotool import convert python3

STALE='#d9a441'

e2e_start_x || e2e_fail "no X server"
e2e_start_sim "$bin" --seed 3 --rate 40 --trade-rate 4 --events-once \
  --event 20:farm-broken:cashfarm --event 35:link-lost --event 47:link-restored-data-kept --event 57:silence ||
  e2e_fail "no simulated gateway"
e2e_start_quire "$bin" --reconnect --probe-after 2 AAPL
e2e_wait_window 60 "^AAPL Quire$" || e2e_fail "the window did not connect to AAPL"
e2e_regions

shot=0
# Takes a screenshot and measures the book and the status dot: sets DOT_STALE, DOT_LIVE.
look() {
  shot=$((shot + 1))
  e2e_shot "s$shot" || return 1
  e2e_book_counts "s$shot" || return 1
  { read -r DOT_STALE _; read -r DOT_LIVE _; } < <(python3 "$E2E_HERE/pixels.py" "$E2E_OUT/s$shot.ppm" \
    "${TOOLBAR[@]}" "$TOL" "$STALE" -- "${TOOLBAR[@]}" "$TOL" "$BID")
}
live() { look && e2e_book_live "s$shot" && [ "$DOT_STALE" -lt 10 ]; }
# Dimmed: the amber dot, and the ladder's sizes no longer in their full colours.
stale() { look && [ "$DOT_STALE" -ge 20 ] && [ "$E2E_BID_ROWS" -lt 5 ] && [ "$E2E_ASK_ROWS" -lt 5 ]; }
in_log() { grep -q "$1" "$E2E_OUT/quire.log"; }

e2e_poll 35 live || e2e_fail "no live book at first (s$shot)"
e2e_log "live book (s$shot)"

# The farm's notice may dim the ladder for the second its rows in flight are given; rows after
# that prove it live, and the window shows it so, with no 2104 ever sent.
e2e_poll 40 in_log "WARN quire::ibkr: Market depth for AAPL interrupted: gateway lost its market data farm (2103)" ||
  e2e_fail "no WARN line for the broken farm"
e2e_poll 10 in_log "INFO quire::ibkr: Market depth for AAPL is live again" ||
  e2e_fail "the rows after the farm's notice did not bring depth back"
e2e_poll 10 live || e2e_fail "the ladder stayed dimmed while its rows flowed after the farm's notice (s$shot)"
e2e_log "live while an unrelated farm is broken (s$shot)"

e2e_poll 45 stale || e2e_fail "the book was not marked stale after the link was lost (s$shot)"
e2e_log "stale after 1100 (s$shot)"
in_log "WARN quire::ibkr: Market depth for AAPL interrupted: gateway lost its link to the broker (1100)" ||
  e2e_fail "no WARN line for the lost link"

e2e_poll 30 live || e2e_fail "the book did not come back after 1102 (s$shot)"
e2e_log "live again after 1102 (s$shot)"
[ "$(grep -c "INFO quire::ibkr: Market depth for AAPL is live again" "$E2E_OUT/quire.log")" -ge 2 ] ||
  e2e_fail "no INFO line for live again after 1102"

# Silence: probed after 2 s, given up 10 s later, then one reconnect after 1 s.
e2e_poll 40 in_log "the gateway stopped answering" || e2e_fail "the silent gateway was not found"
e2e_log "silent gateway found"
e2e_poll 30 in_log "Reconnecting to AAPL (attempt 1)" || e2e_fail "no reconnect"
e2e_poll 30 live || e2e_fail "no live book after the reconnect (s$shot)"
e2e_log "live book after the reconnect (s$shot)"
[ "$(grep -cE 'Connected (to IBKR at|with alternate)' "$E2E_OUT/quire.log")" -ge 2 ] ||
  e2e_fail "the reconnect did not open a second connection"

# ---- a drag of the depth slider ----------------------------------------------------------

# As a hand drags it: from 7 to 50 in about half a second, each step an input of its own. The
# live connection is asked for depth alone again while the drag goes on, each request living
# its least time before the next; the trades are left as they are.
deep_before=$E2E_BID_ROWS
sessions=$(grep -c ': accepted from' "$E2E_OUT/sim.log")
depth_asked=$(grep -c ': reqMktDepth id' "$E2E_OUT/sim.log")
e2e_shot slider || e2e_fail "no screenshot before the drag"
# The slider's filled track is drawn in the bid colour, from its left end to the thumb, and is
# the only such colour in the toolbar's right half.
left=$(python3 "$E2E_HERE/pixels.py" --left "$E2E_OUT/slider.ppm" $((E2E_X + E2E_W / 2)) "$E2E_Y" \
  $((E2E_W / 2)) 36 "$TOL" "$BID")
[ "${left:--1}" -ge 0 ] || e2e_fail "no depth slider in the toolbar (slider.png)"
y=$((E2E_Y + 18))
# The thumb of 7 sits about 17 px from the track's end; the track is 80 px long.
drag=(mousemove --sync $((left + 17)) "$y" mousedown 1)
for x in $(seq $((left + 18)) $((left + 90))); do drag+=(sleep 0.007 mousemove "$x" "$y"); done
drag+=(mouseup 1)
xdotool "${drag[@]}" || e2e_fail "xdotool could not drag the slider"
e2e_log "dragged the depth slider from 7 to 50"

last_depth_is_50() { grep ': reqMktDepth id' "$E2E_OUT/sim.log" | tail -n1 | grep -q ' rows 50 smart'; }
e2e_poll 30 last_depth_is_50 ||
  e2e_fail "the last depth request did not ask for 50 rows: $(grep ': reqMktDepth id' "$E2E_OUT/sim.log" | tail -n1)"
# A deeper ladder: at least four rows more a side (a row's digits take about 9 of its 20 px).
deeper() { live && [ "$E2E_BID_ROWS" -ge $((deep_before + 36)) ]; }
e2e_poll 30 deeper ||
  e2e_fail "no live, deeper book and tape after the drag: bid sizes took $deep_before pixel rows before, $E2E_BID_ROWS after (s$shot)"
e2e_log "live book and tape at depth 50 (s$shot)"
[ "$(grep -c ': accepted from' "$E2E_OUT/sim.log")" -eq "$sessions" ] ||
  e2e_fail "the drag opened a gateway session"
asked=$(($(grep -c ': reqMktDepth id' "$E2E_OUT/sim.log") - depth_asked))
[ "$asked" -le 6 ] || e2e_fail "the drag made $asked depth requests, not a few coalesced ones"
! grep -E 'error (100|10190)' "$E2E_OUT/sim.log" || e2e_fail "the gateway refused a request for its rules"
e2e_log "the drag cost no session and $asked depth requests, none refused"

e2e_log "PASS"
