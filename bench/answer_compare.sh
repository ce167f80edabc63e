#!/usr/bin/env bash
# One large answer end to end: `tarvane api GET` of the generated 64 MiB listing served from a
# local server, side by side with `curl` alone (the transfer) and `curl | jq -S .` (a pipeline
# that prints the same document with sorted keys). The runs are interleaved; it prints the
# medians of wall and CPU time, peak memory and page faults, and the ratios against the tool.
# Needs build/tarvane and build/bench/json_bench (release), curl, jq and python3.
#
# usage: bench/answer_compare.sh   (RUNS=N sets the number of rounds, default 7)
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build build --target tarvane json_bench >/dev/null

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

build/bench/json_bench --generate="$work/answer.json"
size=$(stat -c %s "$work/answer.json")
python3 bench/listing_server.py "$work/port" 200 1 "$work/answer.json" &
server_pid=$!
for _ in $(seq 1 600); do [ -s "$work/port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/big"

export TARVANE_API_URL="${url%/big}" TARVANE_API_KEY="tvk_bench"
tool="build/tarvane api GET /big"
# The same bytes as the library's own document form of the answer.
build/bench/json_bench --print="$work/answer.json" >"$work/expected"
$tool | cmp -s - "$work/expected" || { echo "the tool's output differs from the library's" >&2; exit 1; }

python3 bench/interleave.py --runs "${RUNS:-7}" --bytes "$size" --json "$work/medians.json" \
  "tarvane=$tool" \
  "curl=curl -sSf $url -o /dev/null" \
  "curl | jq -S .=curl -sSf $url | jq -S ."

python3 - "$work/medians.json" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
t, c, j = m["tarvane"], m["curl"], m["curl | jq -S ."]
print(f"tarvane / curl alone: wall {t['wall'] / c['wall']:.2f}x")
print(f"curl | jq -S . / tarvane: wall {j['wall'] / t['wall']:.1f}x, cpu {j['cpu'] / t['cpu']:.1f}x")
PY
