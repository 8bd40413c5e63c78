#!/usr/bin/env bash
# MIDI-to-audio delay on the JACK dummy driver at 64 and 256 frames, for Korvani (when built)
# and jalv with the mda Piano LV2 plug-in, measured the same way in the same run.
#   bench/latency/compare-peers.sh <build dir> [notes]
set -uo pipefail
# Absolute: the program ignores relative folders in its component search path.
BUILD=$(cd "${1:?build dir}" && pwd)
NOTES=${2:-200}
PROBE="$BUILD/bin/latency_probe"
export JACK_NO_START_SERVER=1
WORK=$(mktemp -d)
PIDS=()
MAIN=$BASHPID
# Background pipelines are subshells that may run the EXIT trap too: only the script cleans up.
cleanup() {
  [ "$BASHPID" = "$MAIN" ] || return 0
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# jackd refuses to start while too many servers run on the machine: try again for a while.
start_jackd() {
  for _ in $(seq 30); do
    jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$1" >"$WORK/jackd.log" 2>&1 &
    JACKD=$!
    for _ in $(seq 50); do
      jack_lsp >/dev/null 2>&1 && { PIDS+=("$JACKD"); return 0; }
      kill -0 "$JACKD" 2>/dev/null || break
      sleep 0.1
    done
    kill "$JACKD" 2>/dev/null; wait "$JACKD" 2>/dev/null
    sleep 2
  done
  return 1
}

for PERIOD in 64 256; do
  export JACK_DEFAULT_SERVER="korvani-latency-$$-$PERIOD"
  if ! start_jackd "$PERIOD"; then
    echo "period $PERIOD: jackd did not start: $(tail -n 1 "$WORK/jackd.log")"
    continue
  fi

  if command -v jalv >/dev/null && [ -d /usr/lib/lv2/mda.lv2 ]; then
    mkfifo "$WORK/jalv.in"
    # jalv quits at the end of its standard input: hold the FIFO open.
    sleep 100000 >"$WORK/jalv.in" & HOLD=$!; PIDS+=("$HOLD")
    jalv -n mdapiano http://drobilla.net/plugins/mda/Piano <"$WORK/jalv.in" >"$WORK/jalv.log" 2>&1 &
    JALV=$!; PIDS+=("$JALV")
    "$PROBE" mdapiano "$NOTES" | sed 's/^/jalv+mda Piano: /'
    kill "$JALV" "$HOLD" 2>/dev/null; wait "$JALV" "$HOLD" 2>/dev/null; rm -f "$WORK/jalv.in"
  else
    echo "jalv or mda-lv2 missing: scripts/install-deps.sh --bench"
  fi

  if [ -x "$BUILD/bin/korvani" ]; then
    # Korvani applies its stored buffer size to the server: store the period under test.
    mkdir -p "$WORK/config/korvani" "$WORK/runtime" && chmod 700 "$WORK/runtime"
    echo "{\"audioBSize\": $PERIOD}" >"$WORK/config/korvani/preferences.json"
    # Korvani takes up the sources present at its start: the probe's sender must be there first.
    "$PROBE" korvani "$NOTES" | sed 's/^/Korvani: /' &
    PROBER=$!
    for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q latency_sender:midi_out && break; sleep 0.1; done
    XDG_CONFIG_HOME="$WORK/config" XDG_RUNTIME_DIR="$WORK/runtime" KORVANI_COMPONENT_PATH="$BUILD/components" QT_QPA_PLATFORM=offscreen \
      KORVANI_AUDIO_BACKENDS=jack KORVANI_MIDI_BACKENDS=jack "$BUILD/bin/korvani" >"$WORK/korvani.log" 2>&1 &
    KORVANI=$!; PIDS+=("$KORVANI")
    wait "$PROBER"
    kill "$KORVANI" 2>/dev/null; wait "$KORVANI" 2>/dev/null
    [ -n "${LATENCY_VERBOSE:-}" ] && cat "$WORK/korvani.log"
  else
    echo "Korvani: $BUILD/bin/korvani not built"
  fi
  kill "$JACKD"; wait "$JACKD" 2>/dev/null
done
