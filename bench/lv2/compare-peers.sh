#!/usr/bin/env bash
# The same LV2 plug-ins (mda Piano and mda JX10) played by Korvani, through its LV2 bridge, and by
# jalv, on one private JACK dummy server (48 kHz, 128 frames) in the same run:
#   CPU: each program in turn holds 8, then 64 notes from jack_midiseq; its CPU time (all
#        threads, /proc schedstat) over a window. Goal: korvani / jalv at most 1.05.
#   note to sound: latency_probe (bench/latency) writes notes at random frames of their cycles
#        and finds the first sounding frame. Goal: korvani's median equal to jalv's (0 for Piano).
#   exec to ports: startup_probe (bench/startup), from exec to the program's JACK ports. Goal:
#        korvani's median at most jalv's.
# Korvani is started with the plug-in as its stored instrument: the preferences hold the
# identity the bridge gives it (FNV-1a 64 of the URI, components/lv2/README.md), written here
# from the URI alone.
#   bench/lv2/compare-peers.sh <build dir> [seconds of CPU per run, default 10] [latency notes, default 60]
# RUNS=n sets the runs (default 5); THREADS=1 also prints each thread's share of every CPU run.
set -uo pipefail
BUILD=$(cd "${1:?build dir}" && pwd)
SECONDS_MEASURED=${2:-10}
NOTES=${3:-60}
RUNS=${RUNS:-5}
for tool in jackd jack_lsp jack_connect jack_midiseq jalv python3; do
  command -v "$tool" >/dev/null || { echo "lv2 compare-peers: $tool is missing (scripts/install-deps.sh --bench)" >&2; exit 2; }
done
[ -d /usr/lib/lv2/mda.lv2 ] || { echo "lv2 compare-peers: mda-lv2 is missing" >&2; exit 2; }
for program in korvani latency_probe startup_probe; do
  [ -x "$BUILD/bin/$program" ] || { echo "lv2 compare-peers: $BUILD/bin/$program is not built" >&2; exit 2; }
done

SERVER="korvani-lv2-bench-$$"
export JACK_DEFAULT_SERVER="$SERVER" JACK_NO_START_SERVER=1
WORK=$(mktemp -d)
MAIN=$BASHPID
PIDS=()
JACKD=""
cleanup() {
  [ "$BASHPID" = "$MAIN" ] || return 0
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  [ -n "$JACKD" ] && { kill "$JACKD" 2>/dev/null; wait "$JACKD" 2>/dev/null; }
  rm -rf "$WORK"
}
trap cleanup EXIT

# jackd refuses to start while too many servers run on the machine: try again for a while.
for _ in $(seq 60); do
  jackd -n "$SERVER" -R -d dummy -r 48000 -p 128 >"$WORK/jackd.log" 2>&1 &
  JACKD=$!
  for _ in $(seq 50); do
    jack_lsp >/dev/null 2>&1 && break 2
    kill -0 "$JACKD" 2>/dev/null || break
    sleep 0.1
  done
  kill "$JACKD" 2>/dev/null; wait "$JACKD" 2>/dev/null; JACKD=""
  sleep 2
done
jack_lsp >/dev/null 2>&1 || { echo "lv2 compare-peers: jackd did not start" >&2; cat "$WORK/jackd.log" >&2; exit 1; }
mkdir -p "$WORK/runtime" "$WORK/data" && chmod 700 "$WORK/runtime"
export XDG_RUNTIME_DIR="$WORK/runtime" XDG_DATA_HOME="$WORK/data"

thread_ns() { for t in /proc/"$1"/task/*; do echo "${t##*/} $(tr ' ' _ <"$t/comm") $(cut -d' ' -f1 "$t/schedstat")"; done 2>/dev/null; }
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
wait_port() {  # a port matching the pattern, printed
  for _ in $(seq 150); do
    local port; port=$(jack_lsp 2>/dev/null | grep -E -m1 "$1") && { echo "$port"; return 0; }
    sleep 0.1
  done
  return 1
}
connect() { for _ in $(seq 50); do jack_connect "$1" "$2" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.3f", a / b; else print "n/a" }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The preferences that make the plug-in Korvani's stored instrument.
prefs_for() {  # uri, folder
  mkdir -p "$2/korvani"
  python3 - "$1" >"$2/korvani/preferences.json" <<'PY'
import json, sys
h = 0xcbf29ce484222325
for c in sys.argv[1].encode():
    h = ((h ^ c) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
def code(half):
    v = 0
    for shift in (24, 16, 8, 0):
        v = (v << 8) | ord(alphabet[((half >> shift) & 0xFF) % 62])
    return v - (1 << 32) if v >= 1 << 31 else v
print(json.dumps({"type": 0x61756D75, "subtype": code(h >> 32), "manufacturer": code(h & 0xFFFFFFFF), "audioBSize": 128}))
PY
}

korvani_env() {  # config folder
  echo XDG_CONFIG_HOME="$1" KORVANI_COMPONENT_PATH="$BUILD/components" KORVANI_NIB_PATH="$BUILD/share/korvani" \
    QT_QPA_PLATFORM=offscreen KORVANI_NO_DIALOGS=1 KORVANI_AUDIO_BACKENDS=jack KORVANI_MIDI_BACKENDS=jack
}

# Starts the program playing the plug-in; its pid in PROGRAM, its MIDI input port in INPUT.
start_korvani() {  # uri
  prefs_for "$1" "$WORK/config"
  env $(korvani_env "$WORK/config") "$BUILD/bin/korvani" >"$WORK/korvani.log" 2>&1 &
  PROGRAM=$!; PIDS+=("$PROGRAM")
  wait_port '^korvani:out_1$' >/dev/null || return 1
  INPUT="korvani:Input Port"
}
start_jalv() {  # uri
  rm -f "$WORK/jalv.in"; mkfifo "$WORK/jalv.in"
  sleep 100000 >"$WORK/jalv.in" & HOLD=$!; PIDS+=("$HOLD")  # jalv quits at the end of its input
  jalv -n jalvbench "$1" <"$WORK/jalv.in" >"$WORK/jalv.log" 2>&1 &
  PROGRAM=$!; PIDS+=("$PROGRAM")
  INPUT=$(wait_port '^jalvbench:.*(in|In|midi|event)') || return 1
  for port in $(jack_lsp 2>/dev/null | grep -E '^jalvbench:' | grep -viE 'in|midi|event'); do
    connect "$port" system:playback_1 >/dev/null 2>&1
  done
}
stop_program() { kill "$PROGRAM" 2>/dev/null; wait "$PROGRAM" 2>/dev/null; [ -n "${HOLD:-}" ] && { kill "$HOLD" 2>/dev/null; wait "$HOLD" 2>/dev/null; HOLD=""; }; sleep 0.5; }

# CPU share (%) of a program holding count notes.
cpu_run() {  # program (korvani|jalv), uri, count
  "start_$1" "$2" || { echo "n/a"; stop_program; return; }
  local args=() step=2
  [ "$3" -gt 8 ] && step=1
  for i in $(seq 0 $(($3 - 1))); do args+=(0 $((30 + i * step)) 95000); done
  jack_midiseq chord 96000 "${args[@]}" >/dev/null 2>&1 &
  local seq=$!; PIDS+=("$seq")
  wait_port '^chord:out$' >/dev/null && connect chord:out "$INPUT"
  sleep 2
  local before after
  before=$(cpu_ns "$PROGRAM")
  [ -n "${THREADS:-}" ] && thread_ns "$PROGRAM" >"$WORK/threads-before.txt"
  sleep "$SECONDS_MEASURED"
  after=$(cpu_ns "$PROGRAM")
  if [ -n "${THREADS:-}" ]; then  # each thread's share (% of one core), to standard error
    thread_ns "$PROGRAM" | awk -v s="$SECONDS_MEASURED" -v who="$1 $3" 'NR == FNR { b[$1] = $3; next }
      { printf "  %s notes: thread %s (%s) %6.2f %%\n", who, $1, $2, ($3 - b[$1]) / (s * 1e7) }' "$WORK/threads-before.txt" - >&2
  fi
  kill "$seq" 2>/dev/null; wait "$seq" 2>/dev/null
  stop_program
  awk -v a="$before" -v b="$after" -v s="$SECONDS_MEASURED" 'BEGIN { printf "%.2f", (b - a) / (s * 1e7) }'
}

declare -A URIS=([Piano]=http://drobilla.net/plugins/mda/Piano [JX10]=http://drobilla.net/plugins/mda/JX10)
echo "LV2 plug-ins in Korvani and in jalv, JACK dummy driver 48 kHz / 128 frames, $RUNS runs each taking turns"
printf '\nCPU while holding notes (%% of one core, median of %s runs of %s s)\n' "$RUNS" "$SECONDS_MEASURED"
printf '%-8s %6s %10s %10s %14s\n' plug-in notes korvani jalv korvani/jalv
for plugin in Piano JX10; do
  for count in 8 64; do
    : >"$WORK/k.txt"; : >"$WORK/j.txt"
    for _ in $(seq "$RUNS"); do
      cpu_run korvani "${URIS[$plugin]}" "$count" >>"$WORK/k.txt"; echo >>"$WORK/k.txt"
      cpu_run jalv "${URIS[$plugin]}" "$count" >>"$WORK/j.txt"; echo >>"$WORK/j.txt"
    done
    k=$(grep -v n/a "$WORK/k.txt" | grep . | median); j=$(grep -v n/a "$WORK/j.txt" | grep . | median)
    printf '%-8s %6s %10s %10s %14s\n' "$plugin" "$count" "$k" "$j" "$(ratio "$k" "$j")"
  done
done

printf '\nNote to sound (frames: first sounding frame minus the note'"'"'s frame; %s notes at random frames)\n' "$NOTES"
printf "%-10s %6s %5s %5s %6s %6s %6s %6s %6s %6s %6s\n" client period notes heard missed min median max exact late xruns
for plugin in Piano JX10; do
  for program in jalv korvani; do
    if [ "$program" = korvani ]; then
      # Korvani takes up the MIDI sources present at its start: the probe's sender first.
      "$BUILD/bin/latency_probe" korvani "$NOTES" >"$WORK/probe.txt" 2>&1 &
      probe=$!
      for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q latency_sender:midi_out && break; sleep 0.1; done
      prefs_for "${URIS[$plugin]}" "$WORK/config"
      env $(korvani_env "$WORK/config") "$BUILD/bin/korvani" >"$WORK/korvani.log" 2>&1 &
      PROGRAM=$!; PIDS+=("$PROGRAM")
      wait "$probe"
      stop_program
    else
      start_jalv "${URIS[$plugin]}" || { echo "jalv did not start" >&2; stop_program; continue; }
      "$BUILD/bin/latency_probe" jalvbench "$NOTES" >"$WORK/probe.txt" 2>&1
      stop_program
    fi
    sed "s/^/$plugin /" "$WORK/probe.txt" | grep -vi '^\S* *client'
  done
done

printf '\nExec to JACK ports (ms, median of %s runs taking turns)\n' "$RUNS"
printf '%-8s %10s %10s %14s\n' plug-in korvani jalv korvani/jalv
for plugin in Piano JX10; do
  : >"$WORK/ks.txt"; : >"$WORK/js.txt"
  prefs_for "${URIS[$plugin]}" "$WORK/sconfig"
  for _ in $(seq "$RUNS"); do
    env $(korvani_env "$WORK/sconfig") "$BUILD/bin/startup_probe" --client korvani -- "$BUILD/bin/korvani" >>"$WORK/ks.txt" 2>>"$WORK/startup.err"
    sleep 0.3
    "$BUILD/bin/startup_probe" --client jalv --connect-midi -- jalv -n jalv "${URIS[$plugin]}" >>"$WORK/js.txt" 2>>"$WORK/startup.err"
    sleep 0.3
  done
  k=$(grep -oE 'ports_ms=[0-9.]+' "$WORK/ks.txt" | sed 's/.*=//' | median)
  j=$(grep -oE 'ports_ms=[0-9.]+' "$WORK/js.txt" | sed 's/.*=//' | median)
  printf '%-8s %10s %10s %14s\n' "$plugin" "$k" "$j" "$(ratio "$k" "$j")"
done
grep -h "not installed\|skipping" "$WORK/korvani.log" 2>/dev/null | head -3 || true
