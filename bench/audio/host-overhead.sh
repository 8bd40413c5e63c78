#!/usr/bin/env bash
# Host overhead per render cycle at 32, 128 and 1024 frames, as one small table: a test device
# pulls the graph (output unit and a silent instrument) on this thread (bench_audio_render's
# BM_GraphCycle), beside the silent instrument rendered alone (BM_InstrumentAlone); the
# difference is the toolbox's share. Medians of REPETITIONS runs (default 10), in nanoseconds,
# and the share of the cycle's duration at 48 kHz. A benchmark, not a test.
#   bench/audio/host-overhead.sh <build dir>
set -euo pipefail
BUILD=$(cd "${1:?build dir}" && pwd)
"$BUILD/bin/bench_audio_render" --benchmark_filter='^BM_(GraphCycle|InstrumentAlone)/' \
  --benchmark_repetitions="${REPETITIONS:-10}" --benchmark_report_aggregates_only=true \
  --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
median = {}
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        name, frames = b["run_name"].split("/")
        scale = {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]
        median[(name, int(frames))] = b["real_time"] * scale
print("%6s %12s %11s %11s %10s" % ("frames", "graph cycle", "unit alone", "host share", "% of cycle"))
for frames in (32, 128, 1024):
    graph, alone = median[("BM_GraphCycle", frames)], median[("BM_InstrumentAlone", frames)]
    budget = frames * 1e9 / 48000
    print(f"{frames:>6} {graph:>9.0f} ns {alone:>8.0f} ns {graph - alone:>8.0f} ns {100 * graph / budget:>9.3f}%")
'
