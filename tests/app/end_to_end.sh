#!/usr/bin/env bash
# The watch application and the phone program as separate processes over the real link, in
# folders of their own: list, sync the demo ROM, play, close, check the state reached the phone,
# reopen and resume. Usage: end_to_end.sh PHONE TOUR DEMO_ROM
set -euo pipefail
phone=$1 tour=$2 demo=$3
work=$(mktemp -d)
trap 'kill "$phone_pid" 2>/dev/null || true; wait "$phone_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/run" "$work/roms" "$work/states"
chmod 700 "$work/run"
cp "$demo" "$work/roms/"
export XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export QT_QPA_PLATFORM=offscreen
"$phone" serve --roms "$work/roms" --states "$work/states" >"$work/phone.log" 2>&1 &
phone_pid=$!
if ! "$tour" --phone-states "$work/states"; then
  echo "phone log:"; cat "$work/phone.log"
  exit 1
fi
# A second launch finds the ROM already on the watch and the game where it was left.
"$tour" --phone-states "$work/states"
