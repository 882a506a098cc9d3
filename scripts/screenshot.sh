#!/usr/bin/env bash
# Takes the README's picture: Quire on AAPL from the simulated gateway in a private Xvfb,
# cropped to the window and written to docs/screenshot.png. With --history, the picture of the
# history view (docs/history.png): the window runs for a minute and a half, then the view
# opens at its one-minute span on what was recorded meanwhile.
#
#   scripts/screenshot.sh [--history] [BIN_DIR]      (default build/bin)
set -uo pipefail
cd "$(dirname "$0")/.."
history=0
if [ "${1:-}" = --history ]; then
  history=1
  shift
fi
bin=$(cd "${1:-build/bin}" && pwd)
E2E_OUT=$(mktemp -d)
. tests/e2e/lib.sh
trap 'e2e_cleanup; rm -rf "$E2E_OUT"' EXIT
((history)) && E2E_SCREEN=1920x1080x24 # room for the widened window

e2e_start_x || exit 1
e2e_start_sim "$bin" --seed 1 --rate 40 --trade-rate 6 || exit 1
e2e_start_quire "$bin" AAPL
e2e_wait_window 60 'Quire$' || exit 1
title_is() { [ "$(xdotool getwindowname "$E2E_WIN" 2>/dev/null)" = "$1" ]; }
e2e_poll 60 title_is "AAPL Quire" || { echo "not connected to AAPL" >&2; exit 1; }

# Wait until the tape has a screenful of trades (rows of coloured or light text).
tape_full() {
  e2e_geometry || return 1
  e2e_shot full || return 1
  local rows
  read -r _ rows < <(e2e_count full $((E2E_X + E2E_W - 320)) $((E2E_Y + 45)) 320 \
    $((E2E_H - 70)) "$TOL" "$BID" "$ASK" "$TEXT")
  [ "${rows:-0}" -ge 260 ]
}
e2e_poll 120 tape_full || echo "the tape is not full yet; taking the picture anyway" >&2
out=docs/screenshot.png
if ((history)); then
  out=docs/history.png
  sleep 75
  # A click on the footer takes the focus out of the symbol field, where keys are typing.
  xdotool mousemove --sync $((E2E_X + E2E_W / 2)) $((E2E_Y + E2E_H - 10)) click 1
  xdotool key h
  sleep 2
  xdotool key bracketleft
  sleep 3
  # the pointer over the chart, for its readout
  e2e_geometry
  xdotool mousemove --sync $((E2E_X + 300)) $((E2E_Y + E2E_H / 2))
  sleep 1
fi
e2e_geometry
e2e_shot final || exit 1
mkdir -p docs
convert "$E2E_OUT/final.png" -crop "${E2E_W}x${E2E_H}+${E2E_X}+${E2E_Y}" +repage \
  -strip -define png:compression-level=9 "$out"
echo "$out: ${E2E_W}x${E2E_H}, $(stat -c %s "$out") bytes"
