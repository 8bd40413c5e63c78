#!/usr/bin/env bash
# Builds Korvani, installs it for the current user, and starts it.
# With no JACK server and no sound card it plays on the Null Output.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
# Its own build folder, so that the test suite's build keeps its tests.
cmake --preset release -B build/app -DKORVANI_BUILD_TESTS=OFF -DKORVANI_BUILD_BENCH=OFF >/dev/null
cmake --build build/app -j "$(nproc)"
# Into the user's prefix (or KORVANI_PREFIX): the program finds its instrument and interface
# file beside itself, and the desktop's menu shows it.
prefix="${KORVANI_PREFIX:-$HOME/.local}"
cmake --install build/app --prefix "$prefix" >/dev/null
# Earlier versions of this script copied the instrument into the user's component folder, which
# is searched first: such a copy would stand in front of the one just installed.
components="${XDG_DATA_HOME:-$HOME/.local/share}/korvani/components"
for installed in "$prefix"/lib/korvani/components/*.so; do
  old="$components/$(basename "$installed")"
  if [ -f "$old" ]; then
    echo "run.sh: removing the old copy $old"
    rm -f "$old"
  fi
done
exec "$prefix/bin/korvani" "$@"
