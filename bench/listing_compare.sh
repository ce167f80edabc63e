#!/usr/bin/env bash
# Lists 100,000 items over 500 pages from a local server: the tool's table against one curl
# process fetching the same pages (reusing its connection), alone (the floor that the transfer
# sets) and piped to jq, interleaved (bench/interleave.py), with medians of wall and CPU time,
# peak memory and page faults. Also reports the tool's peak memory per output form. Needs
# build/tarvane (release), curl, jq, python3 and /usr/bin/time.
#
# usage: bench/listing_compare.sh [ITEMS] [PAGES]
set -euo pipefail
cd "$(dirname "$0")/.."
items="${1:-100000}"
pages="${2:-500}"

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 bench/listing_server.py "$work/port" "$items" "$pages" &
server_pid=$!
for _ in $(seq 1 600); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
base="http://127.0.0.1:$port"
list="/v1/projects/prj-bench/instances"

export TARVANE_API_URL="$base" TARVANE_API_KEY="tvk_bench" TARVANE_PROJECT="prj-bench"

# The same pages in one curl process: the first one, then p1 .. p(PAGES-1) by curl's URL range.
urls="'$base$list?pageSize=200'"
[ "$pages" -gt 1 ] && urls+=" '$base$list?pageSize=200&pageToken=p[1-$((pages - 1))]'"
formatter='.items[] | [.id, (.name // .type), (.status.phase // .status), .createdAt] | @tsv'
pipeline="curl -sSf $urls | jq -r '$formatter'"

tool_lines=$(build/tarvane instances list | wc -l)
curl_lines=$(bash -c "$pipeline" | wc -l)
echo "lines: tarvane $tool_lines (with header), curl | jq $curl_lines"

python3 bench/interleave.py --runs "${RUNS:-10}" --json "$work/medians.json" \
  "tarvane=build/tarvane instances list" \
  "curl alone=curl -sSf $urls" \
  "curl | jq=$pipeline"

python3 - "$work/medians.json" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
t, a, c = (m[n] for n in ("tarvane", "curl alone", "curl | jq"))
print(f"tarvane / curl alone: wall {t['wall'] / a['wall']:.2f}x, cpu {t['cpu'] / a['cpu']:.2f}x")
print(f"tarvane / curl | jq: wall {t['wall'] / c['wall']:.2f}x")
PY

peak() {
  /usr/bin/time -v build/tarvane instances list "$@" 2>"$work/time" >/dev/null
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time"
}
echo "tarvane peak RSS: table $(peak) KiB, one page $(peak --all=false) KiB, JSON $(peak -o json) KiB"
