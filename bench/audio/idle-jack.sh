#!/bin/bash
# Idle cost on the JACK dummy driver at 128 frames: CPU share, private memory (RssAnon) and the
# server's xruns, for jack_midisine (a trivial client) and then for korvani with its silent
# instrument, on one private server in the same run; idle_host (the toolbox's graph, output
# unit and a silent unit, without the application) tells the host layer's share apart.
# A benchmark, not a test.
#   bench/audio/idle-jack.sh <build dir> [seconds per program, default 60]
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SECONDS_EACH=${2:-60}
NAME=korvani-idle-$$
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
jack_lsp >/dev/null 2>&1 || { echo "jackd did not start" >&2; exit 1; }

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_anon() { awk '/^RssAnon:/ {print $2}' "/proc/$1/status"; }
HZ=$(getconf CLK_TCK)

# measure <label> <pid>: prints "label cpu% rssanon_kB xruns"
measure() {
  local label=$1 pid=$2
  sleep 3  # settle: connections made, caches warm
  local before; before=$(ticks "$pid")
  local xruns; xruns=$("$BUILD/bin/jack_xrun_counter" "$SECONDS_EACH")
  local after; after=$(ticks "$pid")
  local cpu; cpu=$(awk -v d=$((after - before)) -v hz="$HZ" -v s="$SECONDS_EACH" 'BEGIN {printf "%.2f", 100 * d / hz / s}')
  echo "$label $cpu $(rss_anon "$pid") $xruns"
}

jack_midisine >/dev/null 2>&1 &
PEER=$!
PIDS+=($PEER)
PEER_LINE=$(measure jack_midisine "$PEER")
kill "$PEER"; wait "$PEER" 2>/dev/null || true

KORVANI_AUDIO_BACKENDS=jack "$BUILD/bin/idle_host" >"$TMP/idle_host.log" 2>&1 &
HOST=$!
PIDS+=($HOST)
HOST_LINE=$(measure idle_host "$HOST")
kill "$HOST"; wait "$HOST" 2>/dev/null || true

KORVANI_LINE="korvani n/a n/a n/a"
if [ -x "$BUILD/bin/korvani" ]; then
  mkdir -p "$TMP/config" "$TMP/runtime"; chmod 700 "$TMP/runtime"
  QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$TMP/config" XDG_RUNTIME_DIR="$TMP/runtime" \
    KORVANI_COMPONENT_PATH="$BUILD/components" KORVANI_NIB_PATH="$BUILD/share/korvani" KORVANI_NO_DIALOGS=1 \
    "$BUILD/bin/korvani" >"$TMP/korvani.log" 2>&1 &
  KORVANI=$!
  PIDS+=($KORVANI)
  KORVANI_LINE=$(measure korvani "$KORVANI")
  kill "$KORVANI"; wait "$KORVANI" 2>/dev/null || true
else
  echo "($BUILD/bin/korvani is not built: only the peer is measured)" >&2
fi

printf "%-14s %8s %14s %8s\n" program "cpu_%" "RssAnon_kB" xruns
printf "%-14s %8s %14s %8s\n" $PEER_LINE
printf "%-14s %8s %14s %8s\n" $HOST_LINE
printf "%-14s %8s %14s %8s\n" $KORVANI_LINE
set -- $PEER_LINE; PEER_CPU=$2
set -- $HOST_LINE; H_CPU=$2
set -- $KORVANI_LINE; K_CPU=$2
awk -v h="$H_CPU" -v p="$PEER_CPU" 'BEGIN { if (p > 0) printf "cpu ratio idle_host (toolbox host, silent unit) / jack_midisine: %.2f\n", h / p }'
if [ "$K_CPU" != n/a ]; then
  awk -v k="$K_CPU" -v p="$PEER_CPU" 'BEGIN { if (p > 0) printf "cpu ratio korvani / jack_midisine: %.2f (goal <= 1.2)\n", k / p }'
fi
