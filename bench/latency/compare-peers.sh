#!/usr/bin/env bash
# Timing accuracy of live MIDI on the JACK dummy driver (48 kHz) at 64, 256 and 1024 frames:
# the first sounding frame of a client's output minus the frame at which the note was written
# into its MIDI input, for jalv with the mda Piano LV2 plug-in and for Korvani, measured the same
# way in the same run, one private server per buffer size.
#   bench/latency/compare-peers.sh <build dir> [notes] [--at FRAME] [--seed S]
#   (PERIODS="256" for some buffer sizes only; PROGRAM= for the polysynth's default preset)
# Method. latency_probe is two JACK clients: a sender writes each note-on at a random frame of
# its cycle (fixed seed: the same frames every run; --at writes every note at FRAME instead) and
# a recorder, which JACK runs after the target, finds the first frame above -80 dB on the
# target's outputs. Before each note the output must have been silent for 8 cycles and 50 ms;
# the note-off follows 20 ms after the note-on. So any sound from the note's cycle on is its
# onset: 0 is a sample-accurate host, a negative figure a host that starts the note before its
# frame (at its cycle's start), one period more a host that takes a cycle. The first note is
# not counted (connections settle).
# Korvani plays its polysynth with the factory preset that has the fastest attack ("Resonant
# Pluck", program 6: Amp Attack at its minimum, 1 ms), chosen by a program change the probe
# sends first. The attack's own delay is the "(direct)" row: the polysynth rendered directly
# through the component calls at the same frames (bench_latency_attack), no host in the way.
# Columns: client, period, notes sent, heard, missed, min, median and max delay in frames, notes
# heard exactly at their frame, notes heard a period or more after it, and the server's xruns
# during the notes (a skipped cycle makes notes late). Korvani's own count of late and skipped
# cycles (KORVANI_AUDIO_STATS) follows the table.
set -uo pipefail
# Absolute: the program ignores relative folders in its component search path.
BUILD=$(cd "${1:?build dir}" && pwd)
NOTES=${2:-200}
PROBE_ARGS=("${@:3}")
PERIODS=${PERIODS:-64 256 1024}
# PROGRAM= (empty) keeps the instrument's default preset.
PROGRAM=${PROGRAM-6}
KORVANI_ARGS=("${PROBE_ARGS[@]}")
[ -n "$PROGRAM" ] && KORVANI_ARGS+=(--program "$PROGRAM")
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

printf "%-10s %6s %5s %5s %6s %6s %6s %6s %6s %6s %6s\n" client period notes heard missed min median max exact late xruns
if [ -x "$BUILD/bin/bench_latency_attack" ]; then
  KORVANI_COMPONENT_PATH="$BUILD/components" "$BUILD/bin/bench_latency_attack" "$NOTES" --program "${PROGRAM:--1}" "${PROBE_ARGS[@]}" |
    while read -r row; do set -- $row; [[ " $PERIODS " == *" $2 "* ]] && echo "$row"; done
fi
for PERIOD in $PERIODS; do
  export JACK_DEFAULT_SERVER="korvani-latency-$$-$PERIOD"
  if ! start_jackd "$PERIOD"; then
    echo "period $PERIOD: jackd did not start: $(tail -n 1 "$WORK/jackd.log")" >&2
    continue
  fi

  if command -v jalv >/dev/null && [ -d /usr/lib/lv2/mda.lv2 ]; then
    mkfifo "$WORK/jalv.in"
    # jalv quits at the end of its standard input: hold the FIFO open.
    sleep 100000 >"$WORK/jalv.in" & HOLD=$!; PIDS+=("$HOLD")
    jalv -n mdapiano http://drobilla.net/plugins/mda/Piano <"$WORK/jalv.in" >"$WORK/jalv.log" 2>&1 &
    JALV=$!; PIDS+=("$JALV")
    "$PROBE" mdapiano "$NOTES" "${PROBE_ARGS[@]}"
    kill "$JALV" "$HOLD" 2>/dev/null; wait "$JALV" "$HOLD" 2>/dev/null; rm -f "$WORK/jalv.in"
  else
    echo "jalv or mda-lv2 missing: scripts/install-deps.sh --bench" >&2
  fi

  if [ -x "$BUILD/bin/korvani" ]; then
    # Korvani applies its stored buffer size to the server: store the period under test.
    mkdir -p "$WORK/config/korvani" "$WORK/runtime" && chmod 700 "$WORK/runtime"
    echo "{\"audioBSize\": $PERIOD}" >"$WORK/config/korvani/preferences.json"
    # Korvani takes up the sources present at its start: the probe's sender must be there first.
    "$PROBE" korvani "$NOTES" "${KORVANI_ARGS[@]}" &
    PROBER=$!
    for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q latency_sender:midi_out && break; sleep 0.1; done
    XDG_CONFIG_HOME="$WORK/config" XDG_RUNTIME_DIR="$WORK/runtime" KORVANI_COMPONENT_PATH="$BUILD/components" QT_QPA_PLATFORM=offscreen \
      KORVANI_AUDIO_BACKENDS=jack KORVANI_MIDI_BACKENDS=jack KORVANI_AUDIO_STATS=1 "$BUILD/bin/korvani" >"$WORK/korvani.log" 2>&1 &
    KORVANI=$!; PIDS+=("$KORVANI")
    wait "$PROBER"
    kill "$KORVANI" 2>/dev/null; wait "$KORVANI" 2>/dev/null
    grep -h "JACK cycles" "$WORK/korvani.log" | sed "s/^korvani:/korvani at $PERIOD frames:/" >>"$WORK/cycles.txt"
    [ -n "${LATENCY_VERBOSE:-}" ] && cat "$WORK/korvani.log"
  else
    echo "Korvani: $BUILD/bin/korvani not built" >&2
  fi
  kill "$JACKD"; wait "$JACKD" 2>/dev/null
done
cat "$WORK/cycles.txt" 2>/dev/null
