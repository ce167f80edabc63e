#!/usr/bin/env bash
# Reads the generated 64 MiB listing answer and prints it with sorted keys, three ways: this
# library (read into a Value, write the document form), `jq -S .` and
# `python3 -m json.tool --sort-keys`. Prints the median times, their ratios, and the peak
# resident memory of one run of each as a multiple of the document's size.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${RUNS:-5}"

cmake --preset release >/dev/null
cmake --build build --target json_bench >/dev/null
bench=build/bench/json_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --generate="$work/listing.json"

hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  -n tarvaneapi "$bench --print=$work/listing.json > /dev/null" \
  -n "jq -S ." "jq -S . $work/listing.json > /dev/null" \
  -n "python3 json.tool" "python3 -m json.tool --sort-keys $work/listing.json > /dev/null" \
  >/dev/null

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
peaks="$(peak "$bench" --print="$work/listing.json") $(peak jq -S . "$work/listing.json")"
peaks="$peaks $(peak python3 -m json.tool --sort-keys "$work/listing.json")"

python3 - "$work/times.json" "$(stat -c %s "$work/listing.json")" $peaks <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
size = int(sys.argv[2])
size_mb = size / 1e6
peaks_kib = [int(p) for p in sys.argv[3:]]
base = results[0]["median"]
print(f"document: {size_mb:.1f} MB; wall time is the median of {len(results[0]['times'])} runs,")
print("CPU time the mean of user + system time (steadier on a shared machine)")
cpu_base = results[0]["user"] + results[0]["system"]
for r, kib in zip(results, peaks_kib):
    m = r["median"]
    cpu = r["user"] + r["system"]
    print(f"  {r['command']:<18} wall {m * 1000:7.0f} ms {size_mb / m:7.1f} MB/s {m / base:5.1f}x"
          f"   cpu {cpu * 1000:7.0f} ms {size_mb / cpu:7.1f} MB/s {cpu / cpu_base:5.1f}x"
          f"   peak {kib / 1024:6.0f} MiB {kib * 1024 / size:5.2f}x the document")
PY
