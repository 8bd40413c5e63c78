#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (default 60) under the address and undefined-behaviour
# sanitizers, each over a copy of its seed corpus, all at once:  scripts/run-fuzzers.sh [SECONDS]
# Every fuzz/<input>/ folder holds one target, fuzz_<input>, and its seeds in corpus/. Fails when
# a target crashes, leaks, hangs or breaks one of its own checks; the input that did it is kept
# under build/fuzz/artifacts/<input>/ and its path printed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/run-fuzzers.sh [SECONDS]" >&2; exit 2; }

inputs=()
for folder in fuzz/*/; do
  [ -f "$folder/CMakeLists.txt" ] || continue
  input=$(basename "$folder")
  [ -d "$folder/corpus" ] || { echo "run-fuzzers: $folder has no corpus/ of seeds" >&2; exit 1; }
  inputs+=("$input")
done
[ "${#inputs[@]}" -gt 0 ] || { echo "run-fuzzers: no fuzz targets under fuzz/" >&2; exit 1; }

scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${inputs[@]/#/fuzz_}"

build=$PWD/build/fuzz
work=$(mktemp -d /tmp/korvani-fuzz-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/runtime"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config"
export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# New inputs go to the copy, so the repository keeps only the seeds written by hand.
for input in "${inputs[@]}"; do
  mkdir -p "$work/$input" "$build/artifacts/$input"
  cp -r "fuzz/$input/corpus" "$work/$input/corpus"
  "$build/bin/fuzz_$input" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$input/" "$work/$input/corpus" >"$work/$input/log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!inputs[@]}"; do
  input=${inputs[$i]} status=0
  wait "${pids[$i]}" || status=$?
  log="$work/$input/log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    echo "fuzz_$input: passed, ${execs:-?} runs, ${cov:-no coverage reported}"
  else
    failed=1
    echo "fuzz_$input: FAILED (exit $status) after ${execs:-?} runs"
    # The report and the first frames of its stack, then the sanitizer's one-line summary.
    awk '/ERROR: |runtime error:|deadly signal|ALARM|out-of-memory/ { n = 30 } n-- > 0' "$log" | head -n 40 | sed 's/^/  | /'
    grep -E '^SUMMARY: ' "$log" | sed 's/^/  /' || true
    for artifact in $(sed -n 's/.*Test unit written to \([^ ]*\).*/\1/p' "$log"); do
      echo "  input kept: $artifact (reproduce: $build/bin/fuzz_$input $artifact)"
    done
  fi
done
exit "$failed"
