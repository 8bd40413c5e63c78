#!/bin/bash
# Idle cost on the JACK dummy driver at 128 frames: CPU share, private memory (RssAnon) and the
# server's xruns, for jack_midisine (a trivial client) and then for korvani with its silent
# instrument, on one private server in the same run; idle_host (the toolbox's graph, output
# unit and a silent unit, without the application) tells the host layer's share apart.
# A benchmark, not a test.
# korvani also reports its own cycles (KORVANI_AUDIO_STATS): late ones are its own fault,
# skipped ones are the server's xruns as it saw them. For the 10-minute underrun run:
#   SKIP_IDLE_HOST=1 bench/audio/compare-peers.sh build/release 600
#   bench/audio/compare-peers.sh <build dir> [seconds per program, default 60]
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

# CPU time in nanoseconds, summed over the process's threads (schedstat: exact, not in ticks).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
rss_anon() { awk '/^RssAnon:/ {print $2}' "/proc/$1/status"; }

# measure <label> <pid>: prints "label cpu% rssanon_kB xruns"
measure() {
  local label=$1 pid=$2
  sleep 3  # settle: connections made, caches warm
  local before; before=$(cpu_ns "$pid")
  local xruns; xruns=$("$BUILD/bin/xrun_counter" "$SECONDS_EACH")
  local after; after=$(cpu_ns "$pid")
  local cpu; cpu=$(awk -v d=$((after - before)) -v s="$SECONDS_EACH" 'BEGIN {printf "%.2f", 100 * d / 1e9 / s}')
  echo "$label $cpu $(rss_anon "$pid") $xruns"
}

jack_midisine >/dev/null 2>&1 &
PEER=$!
PIDS+=($PEER)
PEER_LINE=$(measure jack_midisine "$PEER")
kill "$PEER"; wait "$PEER" 2>/dev/null || true

HOST_LINE="idle_host n/a n/a n/a"
if [ -z "${SKIP_IDLE_HOST:-}" ]; then
  KORVANI_AUDIO_BACKENDS=jack "$BUILD/bin/idle_host" >"$TMP/idle_host.log" 2>&1 &
  HOST=$!
  PIDS+=($HOST)
  HOST_LINE=$(measure idle_host "$HOST")
  kill "$HOST"; wait "$HOST" 2>/dev/null || true
fi

KORVANI_LINE="korvani n/a n/a n/a"
if [ -x "$BUILD/bin/korvani" ]; then
  mkdir -p "$TMP/config" "$TMP/runtime"; chmod 700 "$TMP/runtime"
  QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$TMP/config" XDG_RUNTIME_DIR="$TMP/runtime" \
    KORVANI_COMPONENT_PATH="$BUILD/components" KORVANI_NIB_PATH="$BUILD/share/korvani" KORVANI_NO_DIALOGS=1 KORVANI_AUDIO_STATS=1 \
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
grep -h "JACK cycles" "$TMP/korvani.log" 2>/dev/null || true
set -- $PEER_LINE; PEER_CPU=$2
set -- $HOST_LINE; H_CPU=$2
set -- $KORVANI_LINE; K_CPU=$2
[ "$H_CPU" != n/a ] && awk -v h="$H_CPU" -v p="$PEER_CPU" 'BEGIN { if (p > 0) printf "cpu ratio idle_host (toolbox host, silent unit) / jack_midisine: %.2f\n", h / p }'
if [ "$K_CPU" != n/a ]; then
  awk -v k="$K_CPU" -v p="$PEER_CPU" 'BEGIN { if (p > 0) printf "cpu ratio korvani / jack_midisine: %.2f (goal <= 1.2)\n", k / p }'
fi
