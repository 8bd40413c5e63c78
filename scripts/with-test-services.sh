#!/usr/bin/env bash
# Runs a command with the services the tests need: a virtual X display (Xvfb) whose name is
# given in KORVANI_TEST_X_DISPLAY, and a private runtime folder for Qt. JACK servers are started
# by the tests themselves, each under its own name. Everything is stopped again on exit.
set -euo pipefail

runtime="$(mktemp -d /tmp/korvani-runtime-XXXXXX)"
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
export JACK_NO_START_SERVER=1
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$runtime"
}
trap cleanup EXIT

# JACK keeps a table of servers in shared memory; servers that were killed stay in it and
# JACK refuses new ones once eight are listed. With no server running, start from a clean table.
if ! pgrep -x jackd >/dev/null 2>&1 && ! pgrep -x jackdbus >/dev/null 2>&1; then
  rm -f /dev/shm/jack-shm-registry /dev/shm/jack_sem.* /dev/shm/jack_db-*/* 2>/dev/null || true
  find /dev/shm -maxdepth 1 -name 'jack_*' -type s -delete 2>/dev/null || true
fi

if command -v Xvfb >/dev/null 2>&1; then
  fifo="$runtime/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  if read -r -t 10 display <"$fifo"; then
    export KORVANI_TEST_X_DISPLAY=":$display"
  else
    echo "with-test-services: Xvfb did not start; tests that need an X server are skipped" >&2
  fi
fi

"$@"
