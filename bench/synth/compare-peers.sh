#!/usr/bin/env bash
# CPU per sounding voice of the Korvani synthesizer against amsynth, in the same run: each
# synth in turn is a client of a private JACK server on the dummy driver (48 kHz, 128 frames)
# and holds the same chord from jack_midiseq; its CPU time is read from /proc over a window.
#   bench/synth/compare-peers.sh <build dir> [seconds] [baseline build dir]
# With a baseline (another build's synth_jack_host, e.g. of main) its figures come in the same
# run too, before and after side by side.
set -euo pipefail

HOST="${1:?build dir}/bin/synth_jack_host"
BASELINE=${3:+$3/bin/synth_jack_host}
[ -z "$BASELINE" ] || [ -x "$BASELINE" ] || { echo "synth compare-peers: no synth host at $BASELINE" >&2; exit 2; }
SECONDS_MEASURED=${2:-10}
for tool in jackd jack_lsp jack_connect jack_midiseq amsynth; do
  if ! command -v "$tool" >/dev/null; then
    echo "synth compare-peers: $tool is missing; install the peers with scripts/install-deps.sh --bench" >&2
    exit 2
  fi
done
[ -x "$HOST" ] || { echo "synth compare-peers: no synth host at $HOST (build the release preset)" >&2; exit 2; }

SERVER="korvani-synth-bench-$$"
export JACK_DEFAULT_SERVER="$SERVER" JACK_NO_START_SERVER=1
WORK=$(mktemp -d)
JACKD=""
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$JACKD" ]; then kill "$JACKD" 2>/dev/null || true; wait "$JACKD" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

jackd -n "$SERVER" -R -d dummy -r 48000 -p 128 >"$WORK/jackd.log" 2>&1 &
JACKD=$!
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || { echo "synth compare-peers: jackd did not start" >&2; cat "$WORK/jackd.log" >&2; exit 1; }

# CPU time of a process in nanoseconds, summed over its threads (schedstat: exact, where the
# clock ticks of /proc/PID/stat count a hundredth of a second).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
wait_port() {
  for _ in $(seq 150); do jack_lsp 2>/dev/null | grep -qxF "$1" && return 0; sleep 0.1; done
  echo "synth compare-peers: port $1 did not appear" >&2
  return 1
}
connect() {
  for _ in $(seq 50); do jack_connect "$1" "$2" 2>/dev/null && return 0; sleep 0.1; done
  echo "synth compare-peers: could not connect $1 to $2" >&2
  return 1
}

# Holds `count` notes from note 30 upward (every other semitone for 8, chromatic for 64) and
# prints the synth's CPU in per cent of one core.
measure() {
  local label=$1 client=$2 count=$3
  shift 3
  "$@" >"$WORK/$label-$count.log" 2>&1 &
  local synth=$!
  PIDS+=("$synth")
  wait_port "$client:midi_in"
  local length=$((48000 * (SECONDS_MEASURED + 20)))
  local args=() step=1 note
  [ "$count" -le 16 ] && step=4
  for ((i = 0; i < count; i++)); do
    note=$((30 + i * step))
    args+=(48000 "$note" $((length - 48001)))  # a second late: time to connect the sequencer
  done
  jack_midiseq "seq$label$count" "$length" "${args[@]}" >/dev/null 2>&1 &
  local seq=$!
  PIDS+=("$seq")
  wait_port "seq$label$count:out"
  connect "seq$label$count:out" "$client:midi_in"
  sleep 4  # the chord has started and is past its attack
  local t0 t1
  t0=$(cpu_ns "$synth")
  sleep "$SECONDS_MEASURED"
  t1=$(cpu_ns "$synth")
  kill "$seq" "$synth" 2>/dev/null || true
  wait "$seq" "$synth" 2>/dev/null || true
  sed -n 's/^voices sounding/  korvani, '"$count"' notes: voices sounding/p' "$WORK/$label-$count.log" >&2
  awk -v d=$((t1 - t0)) -v s="$SECONDS_MEASURED" 'BEGIN { printf "%.3f", d * 100 / 1e9 / s }'
}

export HOME="$WORK"  # amsynth keeps its settings and banks under HOME
mkdir -p "$WORK/.local/share/amsynth"

echo "CPU in % of one core at 48 kHz, 128 frames, holding the chord (lower is better)"
printf "%-9s %-6s %10s %10s %14s %14s %8s\n" korvani notes amsynth korvani "amsynth/voice" "korvani/voice" ratio
for count in 8 64; do
  for build in ${BASELINE:+baseline} this; do
    host=$HOST
    [ "$build" = baseline ] && host=$BASELINE
    # amsynth plays fewer voices than it is sent unless told (-p): both sound every note here.
    peer=$(measure amsynth amsynth "$count" amsynth -x -p 64 -n amsynth --jack_autoconnect=false)
    ours=$(measure "korvani$build" korvani-synth "$count" "$host" korvani-synth 64)
    awk -v b="$build" -v n="$count" -v a="$peer" -v k="$ours" 'BEGIN {
      printf "%-9s %-6d %10.2f %10.2f %14.3f %14.3f %8.2f\n", b, n, a, k, a / n, k / n, (a > 0 ? k / a : 0) }'
  done
done
echo "ratio: korvani's CPU over amsynth's for the same notes (amsynth with -p 64); goal at 64 notes: at most 0.25"
