#!/usr/bin/env bash
# Builds Korvani, installs it for the current user, and starts it.
# With no JACK server and no sound card it plays on the Null Output.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
# Its own build folder, so that the test suite's build keeps its tests. Quiet: the compiler's
# lines are kept in a log and shown only when the build fails.
echo "run.sh: building Korvani (a few minutes the first time)..."
log="build/app-build.log"
mkdir -p build
if ! { cmake --preset release -B build/app -DKORVANI_BUILD_TESTS=OFF -DKORVANI_BUILD_BENCH=OFF &&
  cmake --build build/app -j "$(nproc)"; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "run.sh: the build failed; the whole log is in $log" >&2
  exit 1
fi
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
echo "run.sh: Korvani is installed in $prefix/bin/korvani (and in the desktop's menu)."
case ":$PATH:" in
  *":$prefix/bin:"*)
    echo "run.sh: start it again with: korvani" ;;
  *)
    echo "run.sh: start it again with: $prefix/bin/korvani"
    echo "run.sh: to start it as just 'korvani', put $prefix/bin on your PATH, e.g. add this line to ~/.profile:"
    echo "          export PATH=\"$prefix/bin:\$PATH\"" ;;
esac
echo "run.sh: starting Korvani..."
exec "$prefix/bin/korvani" "$@"
