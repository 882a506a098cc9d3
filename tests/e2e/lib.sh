# Helpers for driving Quire in a private X server: sourced by the end-to-end tests,
# bench/window_cost.sh and scripts/screenshot.sh. Every process started here is recorded and
# ended by e2e_cleanup.
# Callers start with e2e_begin (or set E2E_OUT, a directory for logs and screenshots, themselves).

E2E_PIDS=()
E2E_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

e2e_log() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*"; }

# Starts a test: OUT_DIR is emptied and becomes E2E_OUT (absolute), the tools are checked, and
# every process recorded here is ended when the script exits: e2e_begin OUT_DIR TOOL...
e2e_begin() {
  E2E_OUT=$1
  shift
  rm -rf "$E2E_OUT"
  mkdir -p "$E2E_OUT"
  E2E_OUT=$(cd "$E2E_OUT" && pwd)
  # Each test's history store of its own, never the user's.
  export XDG_DATA_HOME="$E2E_OUT/data"
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "missing tool: $tool" >&2
      exit 1
    fi
  done
  trap e2e_cleanup EXIT
  trap 'exit 1' INT TERM
}

# Ends a test as failed, with the tails of the logs and a screenshot of the window if it has one.
e2e_fail() {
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

# Ends the recorded processes, newest first, and waits for them.
e2e_cleanup() {
  local i pid
  for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${E2E_PIDS[i]}
    kill "$pid" 2>/dev/null || true
  done
  for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${E2E_PIDS[i]}
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  E2E_PIDS=()
}

# Polls a command every 0.2 s until it succeeds or SECONDS_ pass: e2e_poll SECONDS CMD...
e2e_poll() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  while true; do
    "$@" && return 0
    ((SECONDS >= end)) && return 1
    sleep 0.2
  done
}

# Starts Xvfb on the first free display from 90 on and openbox on it; exports DISPLAY. The
# screen is E2E_SCREEN (WIDTHxHEIGHTxDEPTH), 1280x800x24 unless set.
e2e_start_x() {
  local n pid
  for n in $(seq 90 160); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 "${E2E_SCREEN:-1280x800x24}" -nolisten tcp >"$E2E_OUT/xvfb.log" 2>&1 &
    pid=$!
    # Either the server answers and holds the display's lock (ours), or it gives up (display
    # taken meanwhile: another test's server may answer there in the moment before ours ends).
    if e2e_poll 30 _e2e_x_up "$n" "$pid" && kill -0 "$pid" 2>/dev/null && _e2e_x_ours "$n" "$pid"; then
      E2E_PIDS+=("$pid")
      export DISPLAY=":$n"
      break
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -z "${DISPLAY:-}" ] || ! xdotool getdisplaygeometry >/dev/null 2>&1; then
    e2e_log "no X server could be started"
    cat "$E2E_OUT/xvfb.log" >&2
    return 1
  fi
  # openbox now and then quits at once on a display that has just been recycled: try again.
  local try
  for try in 1 2 3; do
    openbox --sm-disable >"$E2E_OUT/openbox.log" 2>&1 &
    pid=$!
    E2E_PIDS+=("$pid")
    e2e_poll 30 _e2e_wm_up && break
    e2e_log "openbox did not come up on $DISPLAY (try $try)"
    cat "$E2E_OUT/openbox.log" >&2
    kill "$pid" 2>/dev/null || true
    [ "$try" -eq 3 ] && return 1
  done
  e2e_log "X server $DISPLAY with openbox"
}

_e2e_x_up() {
  if ! kill -0 "$2" 2>/dev/null; then
    return 0 # died: stop polling, the caller sees it
  fi
  _e2e_x_ours "$1" "$2" && [ -e "/tmp/.X11-unix/X$1" ] &&
    DISPLAY=":$1" xdotool getdisplaygeometry >/dev/null 2>&1
}

# Whether display N's lock names server PID: the one that answers there is then that one.
_e2e_x_ours() {
  [ "$(tr -d ' \n' <"/tmp/.X$1-lock" 2>/dev/null)" = "$2" ]
}

_e2e_wm_up() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# Starts the simulated gateway on a free loopback port; sets E2E_SIM_PORT. Extra arguments
# go to the simulator.
e2e_start_sim() {
  local bin=$1
  shift
  # The log is truncated by the started process, not by this shell: a log left by an earlier
  # simulator could otherwise be read first and give its stale port.
  rm -f "$E2E_OUT/sim.log"
  "$bin/quire-gateway-sim" --listen 127.0.0.1 --port 0 "$@" >"$E2E_OUT/sim.log" 2>&1 &
  E2E_SIM_PID=$!
  E2E_PIDS+=("$E2E_SIM_PID")
  E2E_SIM_PORT=""
  if ! e2e_poll 30 _e2e_sim_port; then
    e2e_log "the simulated gateway did not report its port"
    cat "$E2E_OUT/sim.log" >&2
    return 1
  fi
  e2e_log "simulated gateway on 127.0.0.1:$E2E_SIM_PORT"
}

_e2e_sim_port() {
  E2E_SIM_PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$E2E_OUT/sim.log" 2>/dev/null | head -n1)
  [ -n "$E2E_SIM_PORT" ]
}

# With a simulator started with --events-on-signal: lets its Nth event go, and waits until it
# has counted the signal (two signals pending at once would count as one).
e2e_sim_event() {
  local n=$1
  kill -USR1 "$E2E_SIM_PID" || return 1
  e2e_poll 30 grep -q "^signal $n lets the next event go" "$E2E_OUT/sim.log" ||
    e2e_fail "the simulator did not count signal $n"
}

# Starts quire against the simulator; sets E2E_QUIRE_PID. Extra arguments go to quire.
e2e_start_quire() {
  local bin=$1
  shift
  NO_COLOR=1 "$bin/quire" --host 127.0.0.1 --port "$E2E_SIM_PORT" "$@" \
    >"$E2E_OUT/quire.log" 2>"$E2E_OUT/quire.err" &
  E2E_QUIRE_PID=$!
  E2E_PIDS+=("$E2E_QUIRE_PID")
}

# Waits for a visible window whose name matches PATTERN (default ^Quire); sets E2E_WIN and
# its client-area geometry E2E_X E2E_Y E2E_W E2E_H (root coordinates).
e2e_wait_window() {
  local limit=$1 pattern=${2:-^Quire} ids="" end=$((SECONDS + $1))
  # A search stops at once with BadWindow when a window goes away while it looks (a starting
  # GTK program makes and drops several): look again until the time is up.
  while ((SECONDS < end)); do
    ids=$(timeout $((end - SECONDS)) xdotool search --sync --onlyvisible --name "$pattern" 2>/dev/null) && break
    sleep 0.2
  done
  E2E_WIN=$(printf '%s\n' "$ids" | head -n1)
  if [ -z "$E2E_WIN" ]; then
    e2e_log "no window named '$pattern' within ${limit}s"
    return 1
  fi
  e2e_geometry
}

# xwininfo rather than xdotool getwindowgeometry: under a reparenting window manager the
# latter reports the client area shifted by the frame.
e2e_geometry() {
  local info
  info=$(xwininfo -id "$E2E_WIN") || return 1
  E2E_X=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
  E2E_Y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
  E2E_W=$(sed -n 's/^ *Width: *//p' <<<"$info")
  E2E_H=$(sed -n 's/^ *Height: *//p' <<<"$info")
}

# Takes a screenshot of the whole screen: NAME.png and NAME.ppm in E2E_OUT.
e2e_shot() {
  import -window root "$E2E_OUT/$1.png" 2>/dev/null &&
    convert "$E2E_OUT/$1.png" "$E2E_OUT/$1.ppm"
}

# Counts pixels of colours in a rectangle of a screenshot: e2e_count NAME X Y W H TOL COLOURS...
# Prints "pixels rows".
e2e_count() {
  local name=$1
  shift
  python3 "$E2E_HERE/pixels.py" "$E2E_OUT/$name.ppm" "$@"
}

# The page's colours that the checks look for, and the tolerance per channel (~10% of full
# scale) that anti-aliasing and the screen depth need.
BID='#00c850'
ASK='#dc3232'
TEXT='#ececec'
TOL=26
TAPE_WIDTH=320

# Regions of the window, in root coordinates. The page stacks a toolbar, a company line, the
# main area and a footer; the main area holds the ladder side (flexible) and the tape panel
# (the right 320 px). The band below the top bars and above the footer is what is looked at.
# The ladder's outer columns (14% each) hold only the bid and ask sizes of its body rows:
# the header there is grey, the top-of-book row leaves them empty and the statistics bar is
# centred, so coloured rows in them are ladder rows. Sets LADDER, BID_SIZES, ASK_SIZES, TAPE
# and TOOLBAR (x y w h each).
e2e_regions() {
  e2e_geometry
  local top=$((E2E_Y + 45)) bottom=$((E2E_Y + E2E_H - 24))
  local lw=$((E2E_W - TAPE_WIDTH - 1))
  LADDER=("$E2E_X" "$top" "$lw" $((bottom - top)))
  BID_SIZES=("$E2E_X" "$top" $((lw * 14 / 100)) $((bottom - top)))
  ASK_SIZES=($((E2E_X + lw - lw * 14 / 100)) "$top" $((lw * 14 / 100)) $((bottom - top)))
  TAPE=($((E2E_X + E2E_W - TAPE_WIDTH)) "$top" "$TAPE_WIDTH" $((bottom - top)))
  TOOLBAR=("$E2E_X" "$E2E_Y" 420 36)
}

# Counts colours in a named region: e2e_count_in SHOT REGION_NAME COLOURS... -> "pixels rows"
e2e_count_in() {
  local shot=$1 region=$2
  shift 2
  local -n r=$region
  e2e_count "$shot" "${r[@]}" "$TOL" "$@"
}

# Measures the ladder and the tape in screenshot SHOT (after e2e_regions): sets
# E2E_LADDER_BID and E2E_LADDER_ASK (pixels), E2E_BID_ROWS and E2E_ASK_ROWS (pixel rows of the
# size columns), E2E_TAPE_PX and E2E_TAPE_ROWS. One reading of the image: on a loaded machine
# each look must stay short, or a timed event of the simulator passes between two looks.
e2e_book_counts() {
  local out
  out=$(python3 "$E2E_HERE/pixels.py" "$E2E_OUT/$1.ppm" \
    "${LADDER[@]}" "$TOL" "$BID" -- "${LADDER[@]}" "$TOL" "$ASK" -- \
    "${BID_SIZES[@]}" "$TOL" "$BID" -- "${ASK_SIZES[@]}" "$TOL" "$ASK" -- \
    "${TAPE[@]}" "$TOL" "$BID" "$ASK" "$TEXT") || return 1
  {
    read -r E2E_LADDER_BID _
    read -r E2E_LADDER_ASK _
    read -r _ E2E_BID_ROWS
    read -r _ E2E_ASK_ROWS
    read -r E2E_TAPE_PX E2E_TAPE_ROWS
  } <<<"$out"
  [ -n "$E2E_LADDER_BID" ] && [ -n "$E2E_BID_ROWS" ] && [ -n "$E2E_TAPE_ROWS" ]
}

# Whether screenshot SHOT shows a live book: several ladder rows of green bid and red ask sizes
# (the size columns are empty until depth arrives) and rows of trades in the tape.
e2e_book_live() {
  e2e_book_counts "$1" &&
    [ "$E2E_BID_ROWS" -ge 20 ] && [ "$E2E_ASK_ROWS" -ge 20 ] && [ "$E2E_TAPE_ROWS" -ge 30 ]
}

# Quire logs the first frame that shows a crossed book or one market maker twice at one
# price, and the first row past the end of a shifting side; prints such lines and fails if the
# log holds any.
e2e_no_unsound_book() {
  ! grep -E "Depth book for .* (is crossed|shows .* twice)|Depth row past the end|Depth stream for .* frames crossed" \
    "$E2E_OUT/quire.log"
}
