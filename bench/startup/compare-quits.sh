#!/usr/bin/env bash
# Quitting against jalv (mda Piano): how often the JACK server had to wait for a client that
# was going ("client = ... was not finished" in jackd's log), over QUITS (default 20) quits by
# Ctrl+Q (the window under Xvfb) and by SIGTERM each, on one private JACK dummy server (48 kHz,
# 128 frames, real-time). Each program plays a note through its whole life. Goal: 0 lines.
#   bench/startup/compare-quits.sh <build dir>
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
korvani=$build/bin/korvani components=$build/components nibs=$build/share/korvani
quits=${QUITS:-20}

work=$(mktemp -d /tmp/korvani-bench-quits-XXXXXX)
server="bench-quits-$$"
jack_pid="" xvfb_pid="" seq_pid=""
cleanup() {
  [ -n "$seq_pid" ] && kill "$seq_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="$server"
jackd -n "$server" -R -d dummy -r 48000 -p 128 >"$work/jackd.log" 2>&1 &
jack_pid=$!
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.05; done
# A keyboard holding a note most of every second, connected to every program that starts.
jack_midiseq seq 48000 0 69 40000 >/dev/null 2>&1 &
seq_pid=$!
mkdir -p "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  mkfifo "$work/displayfd"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/displayfd" >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r -t 10 display <"$work/displayfd" || display=""
fi

not_finished() { grep -c "was not finished" "$work/jackd.log" || true; }
wait_for_port() {  # port: until it is connected to something, at most 15 s
  for _ in $(seq 300); do [ -n "$(jack_lsp -c "$1" 2>/dev/null | sed -n 2p)" ] && return 0; sleep 0.05; done
  return 1
}
connect_keyboard() {  # the program's MIDI input
  for _ in $(seq 300); do jack_connect seq:out "$1" 2>/dev/null && return 0; sleep 0.05; done
}
wait_gone() {  # pid
  for _ in $(seq 300); do kill -0 "$1" 2>/dev/null || { wait "$1" 2>/dev/null || true; return 0; }; sleep 0.05; done
  kill -9 "$1" 2>/dev/null || true
}

korvani_env=(env XDG_CONFIG_HOME="$work/config" KORVANI_COMPONENT_PATH="$components" KORVANI_NIB_PATH="$nibs"
             KORVANI_NO_DIALOGS=1)
run() {  # name, how (sigterm|ctrl+q), then the program
  local name=$1 how=$2; shift 2
  local before at_quit during_quits=0; before=$(not_finished)
  for _ in $(seq "$quits"); do
    "$@" < <(sleep 60) >/dev/null 2>&1 &  # jalv ends at the end of its input
    local pid=$!
    case $name in
      korvani*) wait_for_port "seq:out" ;;
      jalv) connect_keyboard "jalv:event_in"; wait_for_port "seq:out" ;;
    esac
    sleep 0.2  # a few cycles of sound
    at_quit=$(not_finished)
    if [ "$how" = ctrl+q ]; then
      local window
      window=$(DISPLAY=":$display" xdotool search --sync --onlyvisible --name '^(.* — )?Korvani$' 2>/dev/null | head -1)
      DISPLAY=":$display" xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q 2>/dev/null || true
    else
      kill -TERM "$pid"
    fi
    wait_gone "$pid"
    sleep 0.05  # the server's next cycles
    during_quits=$((during_quits + $(not_finished) - at_quit))
    jack_disconnect seq:out jalv:event_in 2>/dev/null || true
  done
  printf '%-10s %-8s %3s quits: %3s "not finished" lines while quitting, %3s in all\n' "$name" "$how" "$quits" \
    "$during_quits" "$(($(not_finished) - before))"
}

printf 'Quits on the JACK dummy driver (48 kHz, 128 frames), a note sounding\n'
run korvani sigterm "${korvani_env[@]}" QT_QPA_PLATFORM=offscreen "$korvani"
[ -n "${display:-}" ] && run korvani ctrl+q "${korvani_env[@]}" QT_QPA_PLATFORM=xcb DISPLAY=":$display" "$korvani"
if command -v jalv >/dev/null && [ -d /usr/lib/lv2/mda.lv2 ]; then
  run jalv sigterm jalv -n jalv http://drobilla.net/plugins/mda/Piano
fi
