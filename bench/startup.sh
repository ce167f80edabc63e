#!/usr/bin/env bash
# Start-up cost of commands that make no request (version, help, a group's help, an argument
# error, and the completion request that a shell makes on every Tab press), side by side with a
# dynamically linked C "hello" program. The tool must load the shared C library (libcurl comes
# with it at the first request), so that hello is its floor. Goal: each within 1.10 times it.
# A statically linked C++ hello is timed too, for reference.
# Prints the medians and the ratios. RUNS sets the number of rounds (default 1000), TOOL the
# program to time (default build/tarvane).
set -euo pipefail
cd "$(dirname "$0")/.."

tool="${TOOL:-build/tarvane}"  # TOOL names another build to time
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

# Interleaved rounds: each round runs every command once, in turn, so that a change of load
# on the machine falls on all of them alike (runs of one command after another drift apart by
# more than the differences being measured). No shell in between; the runner spawns each.
gcc -O2 -o "$work/rounds" bench/startup_rounds.c
names=("hello (dynamic C)" "hello (static C++)" "tarvane --version" "tarvane help"
       "tarvane volumes --help" "tarvane bogus" "tarvane __complete instances \"\"")
"$work/rounds" "${RUNS:-1000}" 50 -- "$work/hello" -- "$work/hello-static" \
  -- "$tool" --version -- "$tool" help -- "$tool" volumes --help -- "$tool" bogus \
  -- "$tool" __complete instances '' >"$work/medians"

mapfile -t medians <"$work/medians"
printf '%-34s%12s%9s\n' command median ratio
for i in "${!names[@]}"; do
  python3 -c '
import sys
name, us, base, i = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
ratio = us / base
mark = "" if i < 2 else ("  ok" if ratio <= 1.10 else "  over 1.10")
print(f"{name:<34}{us / 1000:>9.3f} ms{ratio:>8.2f}x{mark}")' "${names[$i]}" "${medians[$i]}" "${medians[0]}" "$i"
done
