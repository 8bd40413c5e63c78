#!/bin/bash
# Idle cost and the editor window's cost, per thread, on one private JACK server (dummy driver,
# 48 kHz, 128 frames) in the same run: jack_midisine (a trivial client), then korvani with its
# window drawn offscreen (QT_QPA_PLATFORM=offscreen, nothing on a display), shown on a private
# Xvfb, and hidden there (its windows unmapped with xdotool once shown, as a window manager does
# when it minimises them), each idle and with 8 notes held from jack_midiseq. For every program: CPU in %
# of one core per thread (schedstat, nanoseconds) and wakeups a second, then the totals.
# Goals: idle korvani at most 1.1x jack_midisine, shown or hidden; with 8 notes, the shown window
# at most 0.3 points of a core over the same program with its window hidden (and, as before, over
# the offscreen one). A benchmark, not a test.
#   bench/audio/window-cost.sh <build dir> [seconds per measure, default 20] [baseline build dir]
# A baseline build (e.g. of main) is measured in the same run, before and after side by side.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SECONDS_EACH=${2:-20}
BASELINE=${3:+$(cd "$3" && pwd)}
for tool in jackd jack_lsp jack_connect jack_midiseq jack_midisine Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "window-cost: $tool is missing (scripts/install-deps.sh --bench)" >&2; exit 2; }
done
NAME=korvani-window-$$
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
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$TMP/display" >"$TMP/xvfb.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$TMP/display" ] && break; sleep 0.1; done
DISPLAY_NUMBER=$(cat "$TMP/display")
[ -n "$DISPLAY_NUMBER" ] || { echo "window-cost: Xvfb did not start" >&2; exit 1; }
for _ in $(seq 300); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || { echo "window-cost: jackd did not start" >&2; exit 1; }

# One line per thread: tid, CPU nanoseconds, voluntary switches (each one a wakeup).
threads() {
  for t in /proc/"$1"/task/*; do
    echo "${t##*/} $(cut -d' ' -f1 "$t/schedstat" 2>/dev/null || echo 0) $(awk '/^voluntary/ {print $2}' "$t/status" 2>/dev/null || echo 0)"
  done | sort
}
# measure <label> <pid>: per-thread lines, then "<label> total <cpu%>" on stdout's last line.
measure() {
  local label=$1 pid=$2
  sleep 3  # settle: connections made, caches warm, the editor gone quiet
  threads "$pid" >"$TMP/t0"
  sleep "$SECONDS_EACH"
  threads "$pid" >"$TMP/t1"
  join "$TMP/t0" "$TMP/t1" | awk -v s="$SECONDS_EACH" -v l="$label" '{
      cpu = ($4 - $2) / 1e9 / s * 100; total += cpu
      if (cpu >= 0.005) printf "    %-26s thread %-8s %7.3f %%  %6.1f wakeups/s\n", l, $1, cpu, ($5 - $3) / s }
    END { printf "%s total %.3f\n", l, total }'
}

wait_port() {
  for _ in $(seq 150); do jack_lsp 2>/dev/null | grep -qxF "$1" && return 0; sleep 0.1; done
  echo "window-cost: port $1 did not appear" >&2
  return 1
}

# hide <pid>: unmaps the program's shown windows on the display, once there are some.
hide() {
  local windows=""
  for _ in $(seq 150); do
    windows=$(DISPLAY=":$DISPLAY_NUMBER" xdotool search --onlyvisible --pid "$1" 2>/dev/null || true)
    [ -n "$windows" ] && break
    sleep 0.1
  done
  [ -n "$windows" ] || { echo "window-cost: korvani showed no window" >&2; return 1; }
  for w in $windows; do DISPLAY=":$DISPLAY_NUMBER" xdotool windowunmap "$w"; done
}

# korvani <build> <platform offscreen|xcb|hidden> <notes 0|8>: starts korvani, holds the notes,
# prints the measure.
korvani() {
  local build=$1 platform=$2 notes=$3 label
  label="korvani-$([ "$build" = "$BUILD" ] && echo this || echo baseline)-$platform-$notes"
  local home="$TMP/$label"
  mkdir -p "$home/config" "$home/runtime" "$home/data"
  chmod 700 "$home/runtime"
  local library=()  # a copied build finds its own toolbox first
  [ "$build" = "$BUILD" ] || library=(LD_LIBRARY_PATH="$build/lib")
  local qpa=$platform
  [ "$platform" != hidden ] || qpa=xcb
  env "${library[@]}" DISPLAY=":$DISPLAY_NUMBER" QT_QPA_PLATFORM="$qpa" XDG_CONFIG_HOME="$home/config" \
    XDG_RUNTIME_DIR="$home/runtime" XDG_DATA_HOME="$home/data" KORVANI_COMPONENT_PATH="$build/components" \
    KORVANI_NIB_PATH="$build/share/korvani" KORVANI_NO_DIALOGS=1 "$build/bin/korvani" >"$home/log" 2>&1 &
  local pid=$!
  PIDS+=($pid)
  wait_port "korvani:Input Port"
  [ "$platform" != hidden ] || hide "$pid"
  local seq=""
  if [ "$notes" -gt 0 ]; then
    local length=$((48000 * (SECONDS_EACH + 30))) args=()
    for ((i = 0; i < notes; i++)); do args+=(4800 $((48 + i * 3)) $((length - 4801))); done
    jack_midiseq "seq-$label" "$length" "${args[@]}" >/dev/null 2>&1 &
    seq=$!
    PIDS+=($seq)
    wait_port "seq-$label:out"
    # korvani may have connected the new source itself already.
    jack_connect "seq-$label:out" "korvani:Input Port" 2>/dev/null ||
      jack_lsp -c "seq-$label:out" | grep -qF "korvani:Input Port" ||
      { echo "window-cost: could not connect the notes to korvani" >&2; exit 1; }
  fi
  measure "$label" "$pid"
  [ -z "$seq" ] || { kill "$seq"; wait "$seq" 2>/dev/null || true; }
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

jack_midisine >/dev/null 2>&1 &
PEER=$!
PIDS+=($PEER)
measure jack_midisine "$PEER" | tee "$TMP/results"
kill "$PEER"
wait "$PEER" 2>/dev/null || true
for notes in 0 8; do
  for build in ${BASELINE:+"$BASELINE"} "$BUILD"; do
    for platform in offscreen xcb hidden; do korvani "$build" "$platform" "$notes" | tee -a "$TMP/results"; done
  done
done

echo
echo "CPU in % of one core, all threads (lower is better)"
awk '/ total / { cpu[$1] = $3; order[++n] = $1 } END {
    peer = cpu["jack_midisine"]
    for (i = 1; i <= n; i++) {
      l = order[i]; line = sprintf("%-30s %7.3f", l, cpu[l])
      if (l ~ /-0$/ && peer > 0) line = line sprintf("   %.2fx jack_midisine (goal <= 1.1)", cpu[l] / peer)
      if (l ~ /-xcb-8$/) { off = l; sub(/-xcb-8$/, "-offscreen-8", off); hid = l; sub(/-xcb-8$/, "-hidden-8", hid)
        line = line sprintf("   window: %+.3f points over hidden (goal <= 0.3), %+.3f over offscreen",
                            cpu[l] - cpu[hid], cpu[l] - cpu[off]) }
      print line
    } }' "$TMP/results"
