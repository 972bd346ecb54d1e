#!/usr/bin/env bash
# Installs what is missing, builds Kestrel and runs the main job: the headless
# runner plays the bundled demo ROM and writes its picture to demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
build/tools/runner/kestrel-run build/roms/demo.nes --frames 300 --input "120:right 200:" --png demo.png
echo "wrote demo.png"
