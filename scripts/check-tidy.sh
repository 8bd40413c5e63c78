#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the product's sources (not tests, benchmarks or fuzzers)
# with the compile commands of a build: scripts/check-tidy.sh [build folder, default build/release].
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
[ -f "$build/compile_commands.json" ] || { echo "check-tidy: no $build/compile_commands.json; build first" >&2; exit 2; }
mapfile -t files < <(python3 - "$build/compile_commands.json" <<'PY'
import json, os, sys
root = os.getcwd() + "/"
for entry in json.load(open(sys.argv[1])):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    rel = path[len(root):] if path.startswith(root) else None
    if rel and rel.split("/")[0] in {"platform", "framework", "host", "editor", "chooser", "utility", "components"} \
            and "/testing/" not in rel:
        print(path)
PY
)
out="$(mktemp)"
status=0
printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet >"$out" 2>/dev/null || status=$?
if [ "$status" -ne 0 ] || grep -q ': error:\|: warning:' "$out"; then
  grep -A3 ': error:\|: warning:' "$out" >&2 || cat "$out" >&2
  rm -f "$out"
  echo "check-tidy: findings above (fix them, or justify one in place with NOLINT(check): why)" >&2
  exit 1
fi
rm -f "$out"
echo "check-tidy: ${#files[@]} sources clean"
