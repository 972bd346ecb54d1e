#!/usr/bin/env bash
# A second start of the watch on the same library leaves the first running, has it bring its window
# forward, and ends; once the first has ended, a new start runs. Usage: second_instance.sh WATCH
set -euo pipefail
watch=$1
work=$(mktemp -d)
trap 'kill "$first" 2>/dev/null || true; wait "$first" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/run"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export QT_QPA_PLATFORM=offscreen

"$watch" >"$work/first.log" 2>&1 &
first=$!
for _ in $(seq 100); do
  [ -S "$work/run/kestrel-watch.socket" ] && break
  sleep 0.1
done
[ -S "$work/run/kestrel-watch.socket" ] || { echo "the first watch never listened"; cat "$work/first.log"; exit 1; }
inode=$(stat -c %i "$work/run/kestrel-watch.socket")

status=0
"$watch" >"$work/second.log" 2>&1 || status=$?
cat "$work/second.log"
[ "$status" -eq 0 ] || { echo "second start ended with $status"; exit 1; }
grep -q "kestrel-watch is already running on this library (process $first); its window was brought forward" \
  "$work/second.log"
kill -0 "$first"
# The first one's socket is the same file as before.
[ "$(stat -c %i "$work/run/kestrel-watch.socket")" = "$inode" ]

kill "$first"
wait "$first" || true
"$watch" >"$work/third.log" 2>&1 &
first=$!
for _ in $(seq 100); do
  [ -S "$work/run/kestrel-watch.socket" ] && break
  sleep 0.1
done
kill -0 "$first"
if grep -q "already running" "$work/third.log"; then exit 1; fi
