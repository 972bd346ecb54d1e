#!/usr/bin/env bash
# The watch application in a real X session (Xvfb and a window manager): the game keeps running
# while another window has the focus, closing the window through the window manager saves once,
# the next launch resumes from that save, minimising saves and showing the window again goes on,
# a quick key press reaches the game, and SIGTERM saves once more.
# Usage: window_manager.sh WATCH STATE_TOOL DEMO_ROM
set -euo pipefail
watch=$1 state_tool=$2 demo=$3

for tool in Xvfb xdpyinfo openbox xdotool wmctrl xmessage python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  for log in watch wm xvfb; do
    [ -e "$work/$log.log" ] && { echo "$log log:"; cat "$work/$log.log"; }
  done
  exit 1
}
# Polls a command for up to thirty seconds: a sanitizer build on two busy cores is slow to start.
wait_for() {
  local deadline=$((SECONDS + 30))
  while [ "$SECONDS" -le "$deadline" ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

mkdir -p "$work/run" "$work/fb"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export TMPDIR="$work/tmp" QT_QPA_PLATFORM=xcb
# No session bus here: without an address, D-Bus would try to start one through the X server
# for SDL, which can hang the application's start.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
mkdir -p "$TMPDIR"

# The screen is also a file (XWD), so the test can see whether the picture moves.
Xvfb -displayfd 3 -screen 0 480x320x24 -fbdir "$work/fb" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
wait_for xdpyinfo || fail "the X server does not answer"
# A window manager that could not reach the display at once is started again.
start_wm() {
  openbox >"$work/wm.log" 2>&1 &
  wm_pid=$!
  pids+=("$wm_pid")
}
wm_ready() {
  kill -0 "$wm_pid" 2>/dev/null || start_wm
  wmctrl -m
}
start_wm
wait_for wm_ready || fail "the window manager did not start"

# A library holding the demo ROM, as a sync would have left it.
md5=$(md5sum "$demo" | cut -d' ' -f1)
library="$XDG_DATA_HOME/Kestrel/kestrel-watch"
mkdir -p "$library/ROMs" "$library/SaveStates"
cp "$demo" "$library/ROMs/$md5.nes"
printf '[{"name":"Demo","md5":"%s","fileSize":%d}]' "$md5" "$(stat -c %s "$demo")" >"$library/roms.json"
state="$library/SaveStates/$md5.watchstate"
outbox="$library/link/outbox"

queued() { find "$outbox" -name '*.plist' 2>/dev/null | wc -l; }
queued_is() { [ "$(queued)" -eq "$1" ]; }
saved_frame() { "$state_tool" show "$state" | python3 -c 'import json,sys; print(json.load(sys.stdin)["ppuState"]["frame"])'; }
screen_moves() {
  cp "$work/fb/Xvfb_screen0" "$work/before"
  sleep 0.3
  ! cmp -s "$work/fb/Xvfb_screen0" "$work/before"
}
screen_still() { ! screen_moves; }

# What there is to see when the window did not come: whether the application still runs, and every window's name.
no_window() {
  if kill -0 "$watch_pid" 2>/dev/null; then echo "the application is running"; else echo "the application has ended"; fi
  echo "windows:"
  xdotool search --name '' getwindowname %@ 2>/dev/null || true
  fail "no window"
}
# Launches the application and opens the game from the keyboard; sets $watch_pid and $window.
open_game() {
  "$watch" >"$work/watch.log" 2>&1 &
  watch_pid=$!
  pids+=("$watch_pid")
  # Two minutes: a sanitizer build sharing two cores with other tests can take long to map it.
  window=$(timeout 120 xdotool search --sync --onlyvisible --name '^Kestrel$' | head -1) || no_window
  xdotool windowactivate --sync "$window"
  sleep 0.3
  xdotool key --clearmodifiers Down Down Down Return  # past the header's two buttons
  sleep 0.5
}
# Waits for the application to end by itself and checks it ended well.
wait_exit() {
  for _ in $(seq 600); do kill -0 "$watch_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$watch_pid" 2>/dev/null && fail "$1: the application did not end"
  wait "$watch_pid" || fail "$1: the application ended with status $?"
}

# 1. Focus elsewhere: the game goes on, nothing is saved.
open_game
xmessage -geometry +300+200 "another window" &
pids+=($!)
other=$(timeout 60 xdotool search --sync --onlyvisible --name '^xmessage$' | head -1) || fail "no second window"
xdotool windowactivate --sync "$other"
[ "$(xdotool getactivewindow)" != "$window" ] || fail "the focus did not move"
wait_for screen_moves || fail "the picture stands still while the window is unfocused"
[ "$(queued)" -eq 0 ] || fail "losing the focus saved the game"
[ ! -e "$state" ] || fail "losing the focus wrote a state"

# 2. Closed by the window manager: saved once, queued once for the phone.
wmctrl -i -c "$window"
wait_exit "close"
[ -e "$state" ] || fail "closing did not save"
[ "$(queued)" -eq 1 ] || fail "closing queued $(queued) states for the phone, not 1"
first=$(saved_frame)

# 3. The next launch resumes from that save. Minimised it saves once, and shown again it goes on.
open_game
wait_for screen_moves || fail "the game did not run after the second launch"
xdotool windowminimize --sync "$window"
wait_for queued_is 2 || fail "minimising queued $(queued) states for the phone, not 2"
wmctrl -i -a "$window"
wait_for screen_moves || fail "the game did not go on once the window was shown again"
# A key pressed and released at once still reaches the game: Start pauses the demo, and the
# picture comes to rest (once the bar has faded out too).
xdotool key --clearmodifiers Return
wait_for screen_still || fail "a press of Enter did not reach the game"
# 4. SIGTERM saves once more.
kill -TERM "$watch_pid"
wait_exit "SIGTERM"
[ "$(queued)" -eq 3 ] || fail "SIGTERM left $(queued) states queued, not 3"
second=$(saved_frame)
[ "$second" -gt "$first" ] || fail "the state saved at SIGTERM (frame $second) is not past the first ($first)"
echo "focus loss, close, minimise and SIGTERM behaved (saved frames $first, then $second)"
