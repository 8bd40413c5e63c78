#!/bin/bash
# What recording the output adds to the CPU at 128 frames on the JACK dummy driver: idle_host
# (the toolbox's graph, output unit and a silent unit) without and then with a recording into a
# WAV file, in one run on one private server; the difference in percent of one core.
# A benchmark, not a test.
#   bench/audio/recording-cost.sh <build dir> [seconds each, default 30]
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SECONDS_EACH=${2:-30}
NAME=korvani-record-$$
export JACK_DEFAULT_SERVER=$NAME JACK_NO_START_SERVER=1
TMP=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

jackd -n "$NAME" -R -d dummy -r 48000 -p 128 >"$TMP/jackd.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 300); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || { echo "jackd did not start:" >&2; cat "$TMP/jackd.log" >&2; exit 1; }

cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }

# run <label> [file]: prints "label cpu%"
run() {
  local label=$1; shift
  KORVANI_AUDIO_BACKENDS=jack "$BUILD/bin/idle_host" "$@" >"$TMP/$label.log" 2>&1 &
  local pid=$!
  PIDS+=($pid)
  sleep 3
  local before; before=$(cpu_ns "$pid")
  sleep "$SECONDS_EACH"
  local after; after=$(cpu_ns "$pid")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  awk -v d=$((after - before)) -v s="$SECONDS_EACH" -v l="$label" 'BEGIN {printf "%s %.3f\n", l, 100 * d / 1e9 / s}'
}

PLAIN=$(run plain)
RECORDING=$(run recording "$TMP/take.wav")
printf "%-12s %8s\n" run "cpu_%"
printf "%-12s %8s\n" $PLAIN
printf "%-12s %8s\n" $RECORDING
ls -l "$TMP/take.wav" | awk '{printf "file: %.1f MB\n", $5 / 1e6}'
set -- $PLAIN; P=$2
set -- $RECORDING; R=$2
awk -v p="$P" -v r="$R" 'BEGIN { printf "recording adds %.3f %% of a core (goal < 1 %%)\n", r - p }'
