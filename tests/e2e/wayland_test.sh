#!/usr/bin/env bash
# Quire on a Wayland display: a headless weston (desktop shell, software rendering) and no X
# server at all. quire connects to the simulated gateway on AAPL and must draw a live book (seen
# in a screenshot through the compositor); the page then ticks "AOT", which this desktop cannot
# honour, so the box must go back with the refusal in the status; 60 s after the first book (room
# for slow screenshots on a loaded machine) the page closes the window and quire must exit with
# status 0. The compositor takes no synthetic input, so the page does the clicks itself
# (QUIRE_PAGE_ACTIONS).
#
#   wayland_test.sh BIN_DIR [OUT_DIR]
set -uo pipefail

bin=${1:?usage: wayland_test.sh BIN_DIR [OUT_DIR]}
bin=$(cd "$bin" && pwd)
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_begin "${2:-$PWD/wayland_test.out}" weston weston-screenshooter weston-debug convert python3

# GTK's header bar above the page: the window's opaque area starts with it.
TITLE_BAR=37

# ---- the compositor ------------------------------------------------------------------------
unset DISPLAY
export XDG_RUNTIME_DIR=$E2E_OUT/xdg
mkdir -m 700 "$XDG_RUNTIME_DIR"
export WAYLAND_DISPLAY=quire-e2e
# --debug lets a client take screenshots and read the scene.
weston --backend=headless-backend.so --use-pixman --width=1280 --height=800 \
  --socket="$WAYLAND_DISPLAY" --idle-time=0 --debug --shell=desktop-shell.so \
  >"$E2E_OUT/weston.log" 2>&1 &
E2E_PIDS+=("$!")
scene() { timeout 5 weston-debug scene-graph 2>/dev/null; }
e2e_poll 30 eval 'scene | grep -q "background for output"' || {
  cat "$E2E_OUT/weston.log" >&2
  e2e_fail "weston did not start"
}
e2e_log "weston on $WAYLAND_DISPLAY"

# The window's client area from the compositor's scene (the opaque part of quire's top-level
# view, without the header bar), in the same terms as lib.sh's X version.
e2e_geometry() {
  local rect
  rect=$(scene | grep -A3 "top-level window '.*Quire' of quire" |
    sed -n 's/^.*\[opaque: (\([0-9]*\), \([0-9]*\)) -> (\([0-9]*\), \([0-9]*\))\].*$/\1 \2 \3 \4/p' |
    head -n1)
  [ -n "$rect" ] || return 1
  read -r E2E_X E2E_Y x2 y2 <<<"$rect"
  E2E_Y=$((E2E_Y + TITLE_BAR))
  E2E_W=$((x2 - E2E_X))
  E2E_H=$((y2 - E2E_Y))
}

# The whole output through the compositor; the client writes into its working directory.
e2e_shot() {
  local files
  (cd "$E2E_OUT" && rm -f wayland-screenshot-*.png && weston-screenshooter >/dev/null 2>&1) || return 1
  files=("$E2E_OUT"/wayland-screenshot-*.png)
  [ -e "${files[0]}" ] && mv "${files[0]}" "$E2E_OUT/$1.png" && convert "$E2E_OUT/$1.png" "$E2E_OUT/$1.ppm"
}

# ---- quire ---------------------------------------------------------------------------------
e2e_start_sim "$bin" --seed 1 --rate 40 --trade-rate 4 || e2e_fail "no simulated gateway"
GDK_BACKEND=wayland QUIRE_PAGE_ACTIONS=always-on-top,close-after-60 e2e_start_quire "$bin" AAPL
E2E_WIN=wayland # e2e_fail takes a screenshot when a window is known
window_up() { scene | grep -q "top-level window 'AAPL Quire' of quire"; }
e2e_poll 60 window_up || e2e_fail "no window 'AAPL Quire' in the compositor's scene"
e2e_log "window 'AAPL Quire' shown"

shot=0
live() {
  shot=$((shot + 1))
  e2e_regions && e2e_shot "s$shot" && e2e_book_live "s$shot"
}
e2e_poll 30 live || e2e_fail "no live book in the window (s$shot)"
e2e_log "live book: $E2E_BID_ROWS bid and $E2E_ASK_ROWS ask pixel rows, $E2E_TAPE_ROWS in the tape (s$shot)"

refused='page-action always-on-top {"checked":false,"status":"Error: this desktop (Wayland) does not let a program keep its window above others: use \"Always on Top\" in the window menu (Alt+Space) instead"}'
e2e_poll 20 grep -qF "$refused" "$E2E_OUT/quire.err" ||
  e2e_fail "always-on-top was not refused as it should be on Wayland"
e2e_log "always-on-top refused, box unticked, the status says why"

exited() { ! kill -0 "$E2E_QUIRE_PID" 2>/dev/null; }
e2e_poll 90 exited || e2e_fail "quire still runs after the page closed its window"
wait "$E2E_QUIRE_PID"
status=$?
[ "$status" -eq 0 ] || e2e_fail "quire exited with status $status after the window closed"
e2e_no_unsound_book || e2e_fail "quire logged an unsound book"
e2e_log "the window closed; quire exited with status 0"
e2e_log "PASS"
