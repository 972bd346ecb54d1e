#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each, after a pass over the
# hostile inputs that are made at each run (too large to keep as seeds). Every input is held to
# a memory and a time limit, so that a decoder that floods memory or hangs fails the run.
# Usage: run-fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=$2
rss_limit_mb=${KESTREL_FUZZ_RSS_MB:-512}
input_seconds=${KESTREL_FUZZ_INPUT_SECONDS:-5}
limits=(-rss_limit_mb="$rss_limit_mb" -timeout="$input_seconds")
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
    if ! ASAN_OPTIONS=detect_leaks=1 "$target" "${limits[@]}" -artifact_prefix="$artifacts" "${inputs[@]}" \
        > "$log" 2>&1; then
      echo "!! $name failed on a hostile input; its report:"
      grep -E "ERROR|SUMMARY|Running:|#[0-9]+ 0x.* in " "$log" | head -n 30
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
    grep -E "ERROR|SUMMARY|#[0-9]+ 0x.* in " "$log" | head -n 30
    failed=1
  fi
done
exit "$failed"
