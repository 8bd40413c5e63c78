#!/usr/bin/env bash
# Private memory (RssAnon) of korvani hosting its synthesizer with every installed LV2 bundle and
# with none (LV2_PATH an empty folder), beside jalv (mda Piano) and amsynth, each started by
# startup_probe on one private JACK dummy server and measured 2 s after its ports appear,
# headless and with windows under Xvfb. Goal: korvani with the bundles within 10 % of korvani
# without. Then instrument switches through the host (switch_memory, headless): RssAnon of each
# instrument from the first round trip to the last of SWITCHES (default 50) switches, for pairs
# of LV2 instruments and an LV2 instrument with the synthesizer. Goal: growth within 1 MB.
#   bench/memory/compare-peers.sh <build dir>
# RUNS (default 3) runs per program; medians are printed.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
probe=$build/bin/startup_probe korvani=$build/bin/korvani switcher=$build/bin/switch_memory
components=$build/components nibs=$build/share/korvani
runs=${RUNS:-3} switches=${SWITCHES:-50}

work=$(mktemp -d /tmp/korvani-bench-memory-XXXXXX)
server="bench-memory-$$"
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
mkdir -p "$work/home" "$work/config" "$work/cache" "$work/runtime" "$work/no-lv2"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
bundles=$( (find /usr/lib/lv2 /usr/local/lib/lv2 "$HOME/.lv2" -mindepth 1 -maxdepth 1 -type d 2>/dev/null || true) | wc -l)

korvani_env=(env XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" KORVANI_COMPONENT_PATH="$components"
             KORVANI_NIB_PATH="$nibs" KORVANI_NO_DIALOGS=1)
have_jalv=0; command -v jalv >/dev/null && [ -d /usr/lib/lv2/mda.lv2 ] && have_jalv=1
have_amsynth=0; command -v amsynth >/dev/null && have_amsynth=1

if command -v Xvfb >/dev/null; then
  mkfifo "$work/displayfd"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/displayfd" >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r -t 10 display <"$work/displayfd" || display=""
fi

measure() {  # name, then the probe's arguments
  local name=$1; shift
  : >"$work/$name.txt"
  for _ in $(seq "$runs"); do
    "$@" 2>>"$work/$name.err" >>"$work/$name.txt" || echo "rss_anon_kb=0" >>"$work/$name.txt"
    sleep 0.3
  done
}
median() {  # file, field
  grep -oE "(^|[ >])$2=[-0-9.]+" "$1" | sed 's/.*=//' | awk '$1 > 0' | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.0f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "n/a" }'; }

# The instrument list is built once into the cache; the runs measured start from it, as every
# start but the first after an installation does.
"${korvani_env[@]}" QT_QPA_PLATFORM=offscreen "$probe" --client korvani -- "$korvani" >/dev/null 2>&1 || true
for view in headless window; do
  if [ "$view" = headless ]; then
    shown=(QT_QPA_PLATFORM=offscreen)
  else
    [ -n "${display:-}" ] || continue
    shown=(QT_QPA_PLATFORM=xcb DISPLAY=":$display")
  fi
  measure "korvani-all-$view" "${korvani_env[@]}" "${shown[@]}" "$probe" --client korvani --rss-after 2 -- "$korvani"
  measure "korvani-none-$view" "${korvani_env[@]}" LV2_PATH="$work/no-lv2" "${shown[@]}" "$probe" --client korvani \
    --rss-after 2 -- "$korvani"
  if [ "$have_jalv" = 1 ]; then
    if [ "$view" = headless ]; then
      measure "jalv-$view" "$probe" --client jalv --connect-midi --rss-after 2 -- jalv -n jalv \
        http://drobilla.net/plugins/mda/Piano
    else
      measure "jalv-$view" env DISPLAY=":$display" "$probe" --client jalv --connect-midi --rss-after 2 -- jalv.gtk3 \
        -n jalv http://drobilla.net/plugins/mda/Piano
    fi
  fi
  if [ "$have_amsynth" = 1 ]; then
    if [ "$view" = headless ]; then
      measure "amsynth-$view" env HOME="$work/home" "$probe" --client amsynth --connect-midi --rss-after 2 -- \
        amsynth -x -n amsynth
    else
      measure "amsynth-$view" env HOME="$work/home" DISPLAY=":$display" "$probe" --client amsynth --connect-midi \
        --rss-after 2 -- amsynth -n amsynth
    fi
  fi
done

printf '\nPrivate memory once running (RssAnon, kB, median of %s runs; %s LV2 bundles installed)\n' "$runs" "$bundles"
printf '%-10s %26s %26s %12s %12s\n' "" "korvani, all bundles" "korvani, no bundle" jalv amsynth
for view in headless window; do
  [ -s "$work/korvani-all-$view.txt" ] || continue
  all=$(median "$work/korvani-all-$view.txt" rss_anon_kb) none=$(median "$work/korvani-none-$view.txt" rss_anon_kb)
  jalv=n/a amsynth=n/a
  [ -s "$work/jalv-$view.txt" ] && jalv=$(median "$work/jalv-$view.txt" rss_anon_kb)
  [ -s "$work/amsynth-$view.txt" ] && amsynth=$(median "$work/amsynth-$view.txt" rss_anon_kb)
  printf '%-10s %26s %26s %12s %12s\n' "$view" "$all" "$none" "$jalv" "$amsynth"
  echo "  $view: all bundles / no bundle $(ratio "$all" "$none") (goal at most 1.10)"
done

# Instrument switches through the host: each pair whose instruments are installed.
printf '\nInstrument switches through the host, headless (%s switches, RssAnon kB per instrument)\n' "$switches"
pairs=("MDA Piano|MDA DX10" "Korvani: Polysynth|MDA Piano" "padthv1|setBfree DSP Tonewheel Organ"
       "Korvani: Polysynth|ZynAddSubFX")
for pair in "${pairs[@]}"; do
  IFS='|' read -r a b <<<"$pair"
  rm -rf "$work/switch-config"
  if ! XDG_CONFIG_HOME="$work/switch-config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/switch-data" \
       KORVANI_COMPONENT_PATH="$components" KORVANI_NIB_PATH="$nibs" \
       "$switcher" --switches "$switches" "$a" "$b" >"$work/switch.txt" 2>"$work/switch.err"; then
    echo "  $a <-> $b: not measured ($(tail -n 1 "$work/switch.err"))"
    continue
  fi
  growth=$(grep -oE 'growth_kb=[-0-9]+' "$work/switch.txt" | sed 's/growth_kb=//' | sort -n | tail -n 1)
  printf '  %-50s %s  largest growth %s kB (goal at most 1024)\n' "$a <-> $b:" \
    "$(grep '^instrument=' "$work/switch.txt" | sed 's/instrument=//' | tr '\n' ' ')" "$growth"
done
