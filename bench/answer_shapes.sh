#!/usr/bin/env bash
# Peak memory of `tarvane api GET` printing 64 MiB answers of every shape (answer_shapes.py and
# the generated listing) served with a Content-Length from a local server: for each shape the
# answer's size, the median peak resident memory of the tool over the runs, and their ratio.
# Needs build/tarvane and build/bench/json_bench (release) and python3.
#
# usage: bench/answer_shapes.sh [TOOL]   (TOOL: another build of the tool to measure, as it
#                                         stands; default build/tarvane, built first. RUNS=N
#                                         sets the runs, default 3)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${1:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build build --target tarvane json_bench >/dev/null
fi
tool="${1:-build/tarvane}"

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 bench/answer_shapes.py "$work"
"${JSON_BENCH:-build/bench/json_bench}" --generate="$work/listing.json"
export TARVANE_API_KEY="tvk_bench"
printf '%-14s %10s %10s %8s %9s\n' shape "answer MiB" "peak MiB" "peak/ans" "wall ms"
for file in "$work"/*.json; do
  shape=$(basename "$file" .json)
  rm -f "$work/port"
  python3 bench/listing_server.py "$work/port" 200 1 "$file" &
  server_pid=$!
  for _ in $(seq 1 600); do [ -s "$work/port" ] && break; sleep 0.1; done
  export TARVANE_API_URL="http://127.0.0.1:$(cat "$work/port")"
  peaks=()
  walls=()
  for _ in $(seq 1 "${RUNS:-3}"); do
    start=$(date +%s%N)
    peaks+=("$(/usr/bin/time -f %M "$tool" api GET /big 2>&1 >/dev/null | tail -n 1)")
    walls+=("$(( ($(date +%s%N) - start) / 1000000 ))")
  done
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  python3 - "$shape" "$(stat -c %s "$file")" "${#peaks[@]}" "${peaks[@]}" "${walls[@]}" <<'PY'
import statistics, sys
shape, size, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
peak = statistics.median(int(p) for p in sys.argv[4:4 + n]) * 1024
wall = statistics.median(int(w) for w in sys.argv[4 + n:])
print(f"{shape:<14} {size / 2**20:10.1f} {peak / 2**20:10.1f} {peak / size:7.2f}x {wall:9.0f}")
PY
done
