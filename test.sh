#!/usr/bin/env bash
# Builds and runs the whole test suite: ./test.sh [release|asan|tsan|debug]
# Installs what the project needs, builds the preset, starts a virtual X display for the tests
# that need a real X server, and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")"
preset="${1:-release}"

scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
scripts/with-test-services.sh ctest --preset "$preset" -j "$(nproc)" --no-tests=error
