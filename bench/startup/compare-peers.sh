#!/usr/bin/env bash
# Start-up of korvani against jalv (mda Piano) and amsynth, each started the same way by
# startup_probe on one private JACK dummy server, headless: from exec to the program's JACK ports,
# and to the first sound after a note. The programs take turns run after run, so that a slow
# moment of the machine falls on all of them. Then private memory (RssAnon) once running,
# against amsynth with its window under Xvfb. Goal: korvani's medians at most jalv's. Every
# program's MIDI input is connected by the probe the moment its ports are there, and a note sent
# at once (again every 200 ms until one sounds): a program that loses the first note shows it
# in "first note lost" and pays the 200 ms in its first sound.
#   bench/startup/compare-peers.sh <build dir>
# RUNS (default 11) runs per program; the median and the range are printed.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
probe=$build/bin/startup_probe korvani=$build/bin/korvani
components=$build/components nibs=$build/share/korvani
runs=${RUNS:-11}

work=$(mktemp -d /tmp/korvani-bench-startup-XXXXXX)
server="bench-startup-$$"
jack_pid="" xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="$server"
jackd -n "$server" -R -d dummy -r 48000 -p 128 >"$work/jackd.log" 2>&1 &
jack_pid=$!
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.05; done
mkdir -p "$work/home/.local/share" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

korvani_env=(env XDG_CONFIG_HOME="$work/config" KORVANI_COMPONENT_PATH="$components" KORVANI_NIB_PATH="$nibs"
             KORVANI_NO_DIALOGS=1)
have_jalv=0; command -v jalv >/dev/null && [ -d /usr/lib/lv2/mda.lv2 ] && have_jalv=1
have_amsynth=0; command -v amsynth >/dev/null && have_amsynth=1

run_once() {  # name, then the probe's arguments
  local name=$1; shift
  "$@" 2>>"$work/$name.err" >>"$work/$name.txt" || echo "ports_ms=-1 sound_ms=-1 note_to_sound_ms=-1 rss_anon_kb=0" >>"$work/$name.txt"
  sleep 0.3
}

measure() {  # name, then the probe's arguments: all runs of one program
  local name=$1; shift
  : >"$work/$name.txt"
  for _ in $(seq "$runs"); do run_once "$name" "$@"; done
}

values() {  # file, field: the values of the runs that got there, sorted
  grep -oE "(^|[ >])$2=[-0-9.]+" "$1" | sed 's/.*=//' | awk '$1 >= 0' | sort -n
}
median() {  # file, field
  values "$1" "$2" |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
spread() {  # file, field: "median [min..max]"
  values "$1" "$2" | awk -v m="$(median "$1" "$2")" '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else printf "%s [%s..%s]\n", m, v[1], v[NR] }'
}

korvani_run=("${korvani_env[@]}" QT_QPA_PLATFORM=offscreen "$probe" --client korvani --connect-midi -- "$korvani")
# The same program with the polysynth as its only component: the start without any LV2 listing.
mkdir -p "$work/polysynth-only"
ln -s "$components/korvani-polysynth.so" "$work/polysynth-only/"
korvani_poly_run=("${korvani_env[@]}" KORVANI_COMPONENT_PATH="$work/polysynth-only" QT_QPA_PLATFORM=offscreen "$probe"
                  --client korvani --connect-midi -- "$korvani")
jalv_run=("$probe" --client jalv --connect-midi -- jalv -n jalv http://drobilla.net/plugins/mda/Piano)
amsynth_run=(env HOME="$work/home" "$probe" --client amsynth --connect-midi -- amsynth -x -n amsynth)
: >"$work/korvani.txt"; : >"$work/korvani-poly.txt"; : >"$work/jalv.txt"; : >"$work/amsynth.txt"
for _ in $(seq "$runs"); do
  run_once korvani "${korvani_run[@]}"
  run_once korvani-poly "${korvani_poly_run[@]}"
  [ "$have_jalv" = 1 ] && run_once jalv "${jalv_run[@]}"
  [ "$have_amsynth" = 1 ] && run_once amsynth "${amsynth_run[@]}"
done

printf '\nStart-up on the JACK dummy driver (48 kHz, 128 frames), headless, %s runs taking turns, median [range]\n' "$runs"
printf '%-12s %22s %22s %18s %16s\n' program "ports (ms)" "first sound (ms)" "note->sound (ms)" "first note lost"
for name in korvani korvani-poly jalv amsynth; do
  [ -s "$work/$name.txt" ] || continue
  lost=$(grep -oE 'notes=[0-9]+' "$work/$name.txt" | awk -F= '$2 > 1' | wc -l)
  printf '%-12s %22s %22s %18s %16s\n' "$name" "$(spread "$work/$name.txt" ports_ms)" \
    "$(spread "$work/$name.txt" sound_ms)" "$(median "$work/$name.txt" note_to_sound_ms)" "$lost of $runs"
done
echo "each run (ms from exec: ports, first sound; -1: no sound within 30 s):"
for name in korvani korvani-poly jalv amsynth; do
  [ -s "$work/$name.txt" ] || continue
  printf '  %-10s %s\n' "$name" "$(grep -o 'ports_ms=[-0-9.]* sound_ms=[-0-9.]*' "$work/$name.txt" |
    sed 's/ports_ms=//; s/ sound_ms=/\//' | tr '\n' ' ')"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "n/a" }'; }
if [ -s "$work/jalv.txt" ]; then
  echo "korvani (polysynth only) / jalv: first sound" \
       "$(ratio "$(median "$work/korvani-poly.txt" sound_ms)" "$(median "$work/jalv.txt" sound_ms)")"
  echo "korvani / jalv: ports $(ratio "$(median "$work/korvani.txt" ports_ms)" "$(median "$work/jalv.txt" ports_ms)")," \
       "first sound $(ratio "$(median "$work/korvani.txt" sound_ms)" "$(median "$work/jalv.txt" sound_ms)")"
fi
if [ -s "$work/amsynth.txt" ]; then
  echo "korvani / amsynth: ports $(ratio "$(median "$work/korvani.txt" ports_ms)" "$(median "$work/amsynth.txt" ports_ms)")," \
       "first sound $(ratio "$(median "$work/korvani.txt" sound_ms)" "$(median "$work/amsynth.txt" sound_ms)")"
fi

# Memory once running, with windows on a virtual X display.
if command -v Xvfb >/dev/null; then
  mkfifo "$work/displayfd"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/displayfd" >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r -t 10 display <"$work/displayfd" || display=""
fi
runs=3
measure korvani-offscreen "${korvani_env[@]}" QT_QPA_PLATFORM=offscreen "$probe" --client korvani --rss-after 2 -- "$korvani"
if [ -n "${display:-}" ]; then
  measure korvani-window "${korvani_env[@]}" QT_QPA_PLATFORM=xcb DISPLAY=":$display" "$probe" --client korvani --rss-after 2 -- "$korvani"
  [ "$have_amsynth" = 1 ] && measure amsynth-window env HOME="$work/home" DISPLAY=":$display" "$probe" --client amsynth \
    --connect-midi --rss-after 2 -- amsynth -n amsynth
fi
printf '\nPrivate memory once running (RssAnon, kB, median of %s runs)\n' "$runs"
for name in korvani-offscreen korvani-window amsynth-window; do
  [ -s "$work/$name.txt" ] || continue
  printf '%-22s %10s\n' "$name" "$(median "$work/$name.txt" rss_anon_kb)"
done
if [ -s "$work/amsynth-window.txt" ] && [ -s "$work/korvani-window.txt" ]; then
  echo "korvani / amsynth (both with their window): $(ratio "$(median "$work/korvani-window.txt" rss_anon_kb)" \
    "$(median "$work/amsynth-window.txt" rss_anon_kb)")"
fi
for name in korvani jalv amsynth korvani-window amsynth-window; do
  if [ -s "$work/$name.err" ] && grep -q "ended early\|no JACK" "$work/$name.err"; then
    echo "note: $name: $(grep -m1 "ended early\|no JACK" "$work/$name.err")"
  fi
done
