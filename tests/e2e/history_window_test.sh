#!/usr/bin/env bash
# The history view in the real window: `quire --history` opens with the view beside the book,
# the window wider by the view's width; after some seconds of the simulator's market the heat
# at its right edge is filled with colour and moves on from one screenshot to the next. The
# key h closes it: the window is as wide as before and shows the live book and tape as ever.
# Arguments after OUT_DIR go to the simulator instead of its own market, e.g. `--replay FILE
# --loop` for a recorded session.
#
#   history_window_test.sh BIN_DIR [OUT_DIR [SIM_ARG...]]
set -uo pipefail

bin=${1:?usage: history_window_test.sh BIN_DIR [OUT_DIR [SIM_ARG...]]}
bin=$(cd "$bin" && pwd)
sim_args=(--seed 1)
[ $# -gt 2 ] && sim_args=("${@:3}")
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_begin "${2:-$PWD/history_window_test.out}" xdotool import convert md5sum

WIDTH=1100     # the window's width as it opens
VIEW_WIDTH=480 # what the view adds to it
AXIS_WIDTH=56  # the price labels at the right of the heat
PROFILE_WIDTH=45 # the volume profile between the heat and the price labels
# A screen wide enough for the widened window.
E2E_SCREEN=1920x1080x24

e2e_start_x || e2e_fail "no X server"
e2e_start_sim "$bin" "${sim_args[@]}" || e2e_fail "no simulated gateway"
e2e_start_quire "$bin" --history --ibkr-rows 10 AAPL
e2e_wait_window 60 "Quire$" || e2e_fail "the window did not appear"

widened() { e2e_geometry && [ "$E2E_W" -eq $((WIDTH + VIEW_WIDTH)) ]; }
e2e_poll 30 widened || e2e_fail "the window did not widen by the view's width (width $E2E_W)"
e2e_log "the window widened to $E2E_W"

# The heat's right edge, newest columns (x y w h): below the bars and the view's own head,
# above its delta strip and foot.
HEAT=($((E2E_X + VIEW_WIDTH - AXIS_WIDTH - PROFILE_WIDTH - 1 - 40)) $((E2E_Y + 100)) 36 $((E2E_H - 100 - 110)))

# The share of the heat's right edge in colour (saturation over 40%): unknown prices, gaps and
# the page's background are grey.
coloured() {
  convert "$E2E_OUT/$1.png" -crop "${HEAT[2]}x${HEAT[3]}+${HEAT[0]}+${HEAT[1]}" +repage \
    -colorspace HSL -channel G -separate +channel -threshold 40% -format '%[fx:mean]' info:
}
heat_digest() {
  convert "$E2E_OUT/$1.png" -crop "${HEAT[2]}x${HEAT[3]}+${HEAT[0]}+${HEAT[1]}" ppm:- | md5sum
}

# A click on the footer takes the focus out of the symbol field, where keys are typing; then
# the one-minute span, whose columns come every few tenths of a second.
xdotool mousemove --sync $((E2E_X + E2E_W / 2)) $((E2E_Y + E2E_H - 10)) click 1
xdotool windowactivate --sync "$E2E_WIN" 2>/dev/null || true
xdotool key bracketleft

share=0
filled() {
  e2e_shot heat || return 1
  share=$(coloured heat) || return 1
  awk -v s="$share" 'BEGIN { exit !(s >= 0.5) }'
}
e2e_poll 90 filled || e2e_fail "the heat's right edge is not filled with colour (share $share, see heat.png)"
e2e_log "the heat's right edge is in colour (share $share)"

first=$(heat_digest heat)
moved() {
  e2e_shot heat-later || return 1
  [ "$(heat_digest heat-later)" != "$first" ]
}
e2e_poll 30 moved || e2e_fail "the heat did not move on (heat.png, heat-later.png)"
e2e_log "the heat moves on"

xdotool key h
narrowed() { e2e_geometry && [ "$E2E_W" -eq "$WIDTH" ]; }
e2e_poll 30 narrowed || e2e_fail "closing the view did not narrow the window back (width $E2E_W)"
e2e_regions
live() { e2e_shot closed && e2e_book_live closed; }
e2e_poll 30 live ||
  e2e_fail "after closing, the window shows no live book (bid rows ${E2E_BID_ROWS:-?}, ask rows ${E2E_ASK_ROWS:-?}, tape rows ${E2E_TAPE_ROWS:-?})"
e2e_log "closed: the window is $E2E_W wide with the live book and tape"
e2e_log "PASS"
