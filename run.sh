#!/usr/bin/env bash
# Builds Korvani, installs it and its instrument for the current user, and starts it.
# With no JACK server and no sound card it plays on the Null Output.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
# Its own build folder, so that the test suite's build keeps its tests.
cmake --preset release -B build/app -DKORVANI_BUILD_TESTS=OFF -DKORVANI_BUILD_BENCH=OFF >/dev/null
cmake --build build/app -j "$(nproc)"
prefix="${KORVANI_PREFIX:-$HOME/.local}"
cmake --install build/app --prefix "$prefix" >/dev/null
# The instrument goes into the user's component folder, where the Component Manager looks first.
components="${XDG_DATA_HOME:-$HOME/.local/share}/korvani/components"
mkdir -p "$components"
cp -f "$prefix"/lib/korvani/components/*.so "$components"/
exec "$prefix/bin/korvani" "$@"
