#!/usr/bin/env bash
# A window with nothing new to show draws nothing: the idle window, its symbol field focused
# with the caret in it, looks the same in every screenshot over two seconds (a blinking caret
# would redraw the page twice a second). The field still takes typed text.
#
#   still_window_test.sh BIN_DIR [OUT_DIR]
set -uo pipefail

bin=${1:?usage: still_window_test.sh BIN_DIR [OUT_DIR]}
bin=$(cd "$bin" && pwd)
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_begin "${2:-$PWD/still_window_test.out}" import convert md5sum

e2e_start_x || e2e_fail "no X server"
e2e_start_sim "$bin" --seed 1 || e2e_fail "no simulated gateway"
e2e_start_quire "$bin" # no symbol: no connection, the symbol field gets the focus
e2e_wait_window 60 "Quire$" || e2e_fail "the window did not appear"
e2e_regions

# The focused field has a border in the accent colour.
focused() {
  e2e_shot toolbar || return 1
  read -r accent _ < <(e2e_count_in toolbar TOOLBAR "$BID")
  [ "${accent:-0}" -ge 100 ]
}
e2e_poll 60 focused || e2e_fail "the symbol field did not get the focus (accent pixels: ${accent:-0})"

toolbar_digest() {
  e2e_shot "$1" || return 1
  convert "$E2E_OUT/$1.png" -crop "${TOOLBAR[2]}x${TOOLBAR[3]}+${TOOLBAR[0]}+${TOOLBAR[1]}" ppm:- | md5sum
}
first=$(toolbar_digest still-0) || e2e_fail "no screenshot"
for i in 1 2 3 4 5 6 7; do
  sleep 0.3
  now=$(toolbar_digest "still-$i") || e2e_fail "no screenshot"
  [ "$now" = "$first" ] ||
    e2e_fail "the idle toolbar changed between screenshots 0 and $i (see still-0.png, still-$i.png)"
done
e2e_log "the idle toolbar stayed the same in 8 screenshots over ~2 s"

xdotool type --delay 50 MS
typed() { [ "$(toolbar_digest typed)" != "$first" ]; }
e2e_poll 10 typed || e2e_fail "typing into the symbol field changed nothing"
e2e_log "PASS"
