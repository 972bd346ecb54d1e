#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each, after a pass over the
# hostile inputs that are made at each run (too large to keep as seeds). Every input is held to
# a time limit, and memory to a limit, so that a decoder that floods memory or hangs fails the run:
# tight for the hostile pass, where each input runs once in a fresh process; looser while
# fuzzing, where the fuzzer's own records and the sanitizer's quarantine grow the process too.
# Usage: run-fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=$2
hostile_limits=(-rss_limit_mb=256 -timeout=2)
limits=(-rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=5)
shopt -s nullglob
targets=("$build"/fuzzers/fuzz_*)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzzers"; exit 0; }

hostile="$build/hostile-seeds"
if [ -x "$build/fuzz-tools/kestrel-fuzz-seeds" ]; then
  rm -rf "$hostile"
  "$build/fuzz-tools/kestrel-fuzz-seeds" "$hostile"
fi

failed=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  artifacts="$build/artifacts/$name/"
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  options=("${limits[@]}")
  case "$name" in
    fuzz_chunk_packet | fuzz_link_frame | fuzz_savestate) options+=(-dict=fuzz/dicts/property_list.dict) ;;
  esac
  log="$build/artifacts/$name.log"
  inputs=("$hostile/$name"/*)
  if [ ${#inputs[@]} -gt 0 ]; then
    echo "-- $name: ${#inputs[@]} hostile inputs"
    if ! ASAN_OPTIONS=detect_leaks=1 "$target" "${hostile_limits[@]}" -artifact_prefix="$artifacts" \
        "${inputs[@]}" > "$log" 2>&1; then
      echo "!! $name failed on a hostile input; its report:"
      grep -E "ERROR|SUMMARY|Running:|#[0-9]+ 0x.* in " "$log" | head -n 30 || true
      failed=1
      continue
    fi
  fi
  echo "-- $name (${seconds}s)"
  if ASAN_OPTIONS=detect_leaks=1 "$target" -max_total_time="$seconds" "${options[@]}" \
      -print_final_stats=0 -artifact_prefix="$artifacts" "$corpus" "${seeds[@]}" > "$log" 2>&1; then
    tail -n 1 "$log"
  else
    echo "!! $name failed; its report, and the input in $artifacts:"
    grep -E "ERROR|SUMMARY|#[0-9]+ 0x.* in " "$log" | head -n 30 || true
    failed=1
  fi
done
exit "$failed"
