#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each.
# Usage: run-fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=$2
shopt -s nullglob
targets=("$build"/fuzzers/fuzz_*)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzzers"; exit 0; }
failed=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  artifacts="$build/artifacts/$name/"
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  echo "-- $name (${seconds}s)"
  log="$build/artifacts/$name.log"
  if ASAN_OPTIONS=detect_leaks=1 "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=0 -artifact_prefix="$artifacts" "$corpus" "${seeds[@]}" > "$log" 2>&1; then
    tail -n 1 "$log"
  else
    echo "!! $name failed; its report, and the input in $artifacts:"
    grep -E "ERROR|SUMMARY|#[0-9]+ 0x.* in " "$log" | head -n 30
    failed=1
  fi
done
exit "$failed"
