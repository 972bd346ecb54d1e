#!/usr/bin/env bash
# Installs what is missing, builds Kestrel and runs every test: once in a normal
# build, once under AddressSanitizer and UndefinedBehaviorSanitizer, then each
# fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${KESTREL_FUZZ_SECONDS:-30}
# With KESTREL_DROP_BUILDS=1 (as CI runs it) each build tree is removed once its stage has
# passed, so the three builds never need the disk at once.
drop_builds=${KESTREL_DROP_BUILDS:-0}
done_with() {
  df -h . | tail -n 1
  if [ "$drop_builds" = 1 ]; then rm -rf "$1"; fi
}

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
done_with build

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTREL_SANITIZE=ON -DKESTREL_BUILD_BENCH=OFF
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
done_with build-sanitize

echo "== fuzz for ${fuzz_seconds}s per target"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTREL_FUZZ=ON -DKESTREL_BUILD_QT=OFF -DKESTREL_BUILD_BENCH=OFF
cmake --build build-fuzz -j "$jobs"
bash scripts/run-fuzzers.sh build-fuzz "$fuzz_seconds"
done_with build-fuzz

echo "== all tests passed"
