#!/usr/bin/env bash
# ROM files named to a second start of the watch are added by the first one, which opens the first
# good file; the second start ends. Usage: hand_over_files.sh WATCH ROM
set -euo pipefail
watch=$(realpath "$1")
rom=$2
work=$(mktemp -d)
first=
trap '[ -n "$first" ] && kill "$first" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/run" "$work/files"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export QT_QPA_PLATFORM=offscreen
cp "$rom" "$work/files/Handed Over.nes"
echo "not a cartridge" >"$work/files/notes.txt"

"$watch" >"$work/first.log" 2>&1 &
first=$!
for _ in $(seq 100); do
  ls "$work"/run/kestrel-watch-*.activate >/dev/null 2>&1 && break
  sleep 0.1
done

# Relative names, from another working folder than the first watch's.
status=0
(cd "$work/files" && "$watch" "Handed Over.nes" notes.txt) >"$work/second.log" 2>&1 || status=$?
cat "$work/second.log"
[ "$status" -eq 0 ] || { echo "second start ended with $status"; exit 1; }
grep -q "its window was brought forward and given 2 file(s) to add" "$work/second.log"
for _ in $(seq 100); do
  grep -q "Refused ROM file" "$work/first.log" && break
  sleep 0.1
done
cat "$work/first.log"
grep -qF "Added ROM file $work/files/Handed Over.nes as " "$work/first.log"
grep -qF "Refused ROM file $work/files/notes.txt: not an NES image" "$work/first.log"
grep -q '"name":"Handed Over"' "$work/data/Kestrel/kestrel-watch/roms.json"
kill -0 "$first"
