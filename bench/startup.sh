#!/usr/bin/env bash
# Start-up cost of commands that make no request (version, help, a group's help, an argument
# error, and the completion request that a shell makes on every Tab press), side by side with a
# dynamically linked C "hello" program. The tool must load the shared C library (libcurl comes
# with it at the first request), so that hello is its floor. Goal: each within 1.10 times it.
# A statically linked C++ hello is timed too, for reference.
# Prints the medians and the ratios. RUNS sets the number of runs per command (default 300).
set -euo pipefail
cd "$(dirname "$0")/.."

tool="build/tarvane"
if [ ! -x "$tool" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target tarvane
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/hello.c" <<'C'
#include <stdio.h>
int main(void) { puts("hello"); return 0; }
C
cat >"$work/hello.cpp" <<'CPP'
#include <iostream>
int main() { std::cout << "hello\n"; }
CPP
gcc -O2 -o "$work/hello" "$work/hello.c"
g++ -O2 -static -o "$work/hello-static" "$work/hello.cpp"

# -N: no shell in between; -i: the unknown command ends with status 1 on purpose.
hyperfine -N -i --style basic --warmup 30 --runs "${RUNS:-300}" --export-json "$work/times.json" \
  -n "hello (dynamic C)" "$work/hello" \
  -n "hello (static C++)" "$work/hello-static" \
  -n "tarvane --version" "$tool --version" \
  -n "tarvane help" "$tool help" \
  -n "tarvane volumes --help" "$tool volumes --help" \
  -n "tarvane bogus" "$tool bogus" \
  -n "tarvane __complete instances \"\"" "$tool __complete instances ''" >"$work/hyperfine.log" 2>&1 ||
  { cat "$work/hyperfine.log"; exit 1; }

python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["median"]
print(f"{'command':<34}{'median':>12}{'ratio':>9}")
for i, r in enumerate(results):
    ratio = r["median"] / base
    mark = "" if i < 2 else ("  ok" if ratio <= 1.10 else "  over 1.10")
    print(f"{r['command']:<34}{r['median'] * 1000:>9.3f} ms{ratio:>8.2f}x{mark}")
PY
