#!/usr/bin/env bash
# Builds of the tool side by side where users stand: the generated 64 MiB answer (`tarvane api
# GET`) served gzip-compressed, as APIs send it, and uncompressed; and the 100,000 items over
# 500 pages of `instances list` from a server that answers after a round trip of 0, 2 and
# 50 ms. In each case the builds run interleaved (bench/interleave.py), the first one named
# being the reference of the ratios, and their outputs are checked to be the same.
# Needs build/bench/json_bench (release, for the answer) and python3.
#
# usage: bench/builds_compare.sh NAME=COMMAND ...
#   COMMAND runs a build of the tool, e.g. "old=/tmp/old/tarvane" "new=build/tarvane"; it may
#   start with variable settings ("VAR=1 build/tarvane").
#   CASES: the cases to run (default "answer-gzip answer-plain list-0 list-2 list-50").
#   RUNS: rounds per case (default 7); RUNS_SLOW: rounds at 50 ms (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: $0 NAME=COMMAND ..." >&2; exit 2; }

work=$(mktemp -d)
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=""
}
trap 'stop_server; rm -rf "$work"' EXIT

# Starts listing_server.py with the given arguments and exports the tool's API address.
serve() {
  stop_server
  rm -f "$work/port"
  python3 bench/listing_server.py "$@" &
  server_pid=$!
  for _ in $(seq 1 600); do [ -s "$work/port" ] && break; sleep 0.1; done
  export TARVANE_API_URL="http://127.0.0.1:$(cat "$work/port")"
}

# Runs every build with `args`, checks that their outputs are the same, then measures.
compare() {
  local runs="$1" bytes="$2" args="$3"
  local -a commands=()
  local first=""
  for build in "${builds[@]}"; do
    local name="${build%%=*}" command="${build#*=}"
    bash -c "$command $args" >"$work/out"
    if [ -z "$first" ]; then
      cp "$work/out" "$work/first"
      first="$name"
    elif ! cmp -s "$work/out" "$work/first"; then
      echo "$name prints other bytes than $first" >&2
      exit 1
    fi
    commands+=("$name=$command $args")
  done
  python3 bench/interleave.py --runs "$runs" --bytes "$bytes" "${commands[@]}"
}

builds=("$@")
export TARVANE_API_KEY="tvk_bench" TARVANE_PROJECT="prj-bench"
for case in ${CASES:-answer-gzip answer-plain list-0 list-2 list-50}; do
  echo "== $case"
  case "$case" in
    answer-*)
      [ -s "$work/answer.json" ] || build/bench/json_bench --generate="$work/answer.json"
      serve "$work/port" 200 1 "$work/answer.json"
      path=/big
      [ "$case" = answer-gzip ] && path=/big-gzip
      compare "${RUNS:-7}" "$(stat -c %s "$work/answer.json")" "api GET $path"
      ;;
    list-*)
      delay="${case#list-}"
      serve --delay-ms "$delay" "$work/port" 100000 500
      runs="${RUNS:-7}"
      [ "$delay" -ge 50 ] && runs="${RUNS_SLOW:-3}"
      compare "$runs" 0 "instances list"
      ;;
    *) echo "unknown case $case" >&2; exit 2 ;;
  esac
done
