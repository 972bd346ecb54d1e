#!/usr/bin/env bash
# Installs what is missing, builds Kestrel and runs the main job: the phone program serves a folder
# holding the bundled demo ROM, and the watch application opens on it, so the demo can be synced
# from "Available on iPhone", played, and found saved when reopened. Without a display the watch
# application runs offscreen for a few seconds and writes a screenshot of each screen to
# build/screenshots. The headless runner's picture of the demo is written to build/demo.png. Nothing
# is written outside build/ and the user's data folders.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
build/tools/runner/kestrel-run build/roms/demo.nes --frames 300 --input "120:right 200:" --png build/demo.png
echo "wrote build/demo.png"

phone_roms=build/phone/roms
phone_states=build/phone/states
mkdir -p "$phone_roms" "$phone_states"
cp build/roms/demo.nes "$phone_roms/"
build/tools/phone/kestrel-phone serve --roms "$phone_roms" --states "$phone_states" &
phone_pid=$!
trap 'kill "$phone_pid" 2>/dev/null || true; wait "$phone_pid" 2>/dev/null || true' EXIT

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Opening the watch application; the phone program serves $phone_roms."
  build/src/app/kestrel-watch
else
  echo "No display: running the watch application offscreen and writing a screenshot of each screen to build/screenshots/."
  QT_QPA_PLATFORM=offscreen timeout 120 build/src/app/kestrel-watch-tour --screenshots build/screenshots \
    --phone-states "$phone_states"
fi
