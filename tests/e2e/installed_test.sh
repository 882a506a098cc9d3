#!/usr/bin/env bash
# The installed program: quire from BIN_DIR, started on AAPL against the simulator installed
# beside it, draws a live book in a private Xvfb, and its window class is the one the desktop
# entry names (so docks and task switchers show the entry's icon for it).
#
#   installed_test.sh BIN_DIR DESKTOP_FILE [OUT_DIR]
set -uo pipefail

bin=${1:?usage: installed_test.sh BIN_DIR DESKTOP_FILE [OUT_DIR]}
desktop=${2:?usage: installed_test.sh BIN_DIR DESKTOP_FILE [OUT_DIR]}
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_begin "${3:-$PWD/installed_test.out}"

e2e_start_x || e2e_fail "no X server"
e2e_start_sim "$bin" --seed 1 --rate 40 --trade-rate 4 || e2e_fail "no simulated gateway"
e2e_start_quire "$bin" AAPL
e2e_wait_window 60 'Quire$' || e2e_fail "the window of $bin/quire did not appear"
title_is() { [ "$(xdotool getwindowname "$E2E_WIN" 2>/dev/null)" = "$1" ]; }
e2e_poll 60 title_is "AAPL Quire" || e2e_fail "the title did not become 'AAPL Quire'"

want=$(sed -n 's/^StartupWMClass=//p' "$desktop")
class=$(xprop -id "$E2E_WIN" WM_CLASS)
if [ -z "$want" ] || [[ "$class" != *"\"$want\""* ]]; then
  e2e_fail "the window's $class does not hold the desktop entry's class '$want'"
fi

e2e_regions
drawn() { e2e_shot live && e2e_book_live live; }
e2e_poll 60 drawn ||
  e2e_fail "no live book: pixel rows of bid sizes ${E2E_BID_ROWS:-?}, of ask sizes ${E2E_ASK_ROWS:-?}, of the tape ${E2E_TAPE_ROWS:-?}"
e2e_log "live book from $bin/quire: pixel rows of bid sizes $E2E_BID_ROWS, of ask sizes $E2E_ASK_ROWS, of the tape $E2E_TAPE_ROWS"
e2e_log "PASS"
