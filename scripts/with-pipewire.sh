#!/usr/bin/env bash
# Runs a command against a private PipeWire daemon (a null sink, a graph of QUANTUM frames at
# 48 kHz) through PipeWire's JACK API, as a desktop that runs PipeWire has it:
#   scripts/with-pipewire.sh QUANTUM command [arguments...]
# The command sees KORVANI_PIPEWIRE_QUANTUM=QUANTUM. Exits 77 (skipped) when PipeWire is not
# installed or does not start here; the daemon is stopped again on exit.
set -euo pipefail
quantum="$1"
shift
if ! command -v pipewire >/dev/null 2>&1 || ! command -v pw-jack >/dev/null 2>&1; then
  echo "with-pipewire: PipeWire or its JACK API (pw-jack) is not installed" >&2
  exit 77
fi

folder="$(mktemp -d /tmp/korvani-pipewire-XXXXXX)"
chmod 700 "$folder"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$folder"
}
trap cleanup EXIT

cat >"$folder/pipewire.conf" <<CONF
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 48000
    default.clock.quantum = $quantum
    default.clock.min-quantum = 16
    default.clock.max-quantum = 2048
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt args = { nice.level = -11 } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-profiler }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access args = { } }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = metadata args = { metadata.name = default } }
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver node.group = pipewire.dummy
               priority.driver = 20000 } }
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Freewheel-Driver priority.driver = 19000
               node.group = pipewire.freewheel node.freewheel = true } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = null-sink node.description = "Null Sink"
               media.class = Audio/Sink audio.position = [ FL FR ] object.linger = true } }
]
CONF

# The daemon and its clients meet in the private folder, whatever XDG_RUNTIME_DIR says.
export PIPEWIRE_RUNTIME_DIR="$folder"
unset JACK_DEFAULT_SERVER
pipewire -c "$folder/pipewire.conf" >"$folder/pipewire.log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  [ -S "$folder/pipewire-0" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.05
done
if [ ! -S "$folder/pipewire-0" ]; then
  echo "with-pipewire: PipeWire did not start:" >&2
  cat "$folder/pipewire.log" >&2
  exit 77
fi
export KORVANI_PIPEWIRE_QUANTUM="$quantum"
status=0
pw-jack "$@" || status=$?
exit "$status"
