#!/usr/bin/env bash
# Writes services/cli/startup_order.txt: the code sections of the functions that the commands
# making no request run (version, help, a group's help, an argument error, completion
# requests), which the linker places together at the start of the tool's code: kept together
# they take a few pages instead of one page in each stretch of the program, so every start
# touches fewer pages. The list is sorted by name, so that a new one differs from the old one
# only where the code did. Run it again after renaming or adding what those commands run
# (bench/startup.sh shows the effect); a name that no longer exists is simply passed over.
# Needs valgrind and the release build.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release --target tarvane >/dev/null
tool="build/tarvane"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run=0
profile() {
  run=$((run + 1))
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/run.$run" "$tool" "$@" \
    >/dev/null 2>&1 || true
}
profile --version
profile help
profile volumes --help
profile instances list --help
profile bogus
profile __complete ''
profile __complete instances ''
profile __complete instances list --

python3 - "$work" "$tool" services/cli/startup_order.txt <<'PY'
import glob, re, subprocess, sys
work, tool, out = sys.argv[1:]
# Every function that ran in any of the profiles.
names = set()
for path in glob.glob(f"{work}/run.*"):
    for line in open(path, errors="replace"):
        m = re.match(r"c?fn=\(\d+\)(?: (.+))?$", line.rstrip("\n"))
        if m and m.group(1):
            names.add(m.group(1))
defined = set()
for line in subprocess.run(["nm", tool], capture_output=True, text=True).stdout.splitlines():
    parts = line.split()
    if len(parts) == 3 and parts[1] in "tTwW":
        defined.add(parts[2])
lines = set()
for name in names:
    if name not in defined:
        continue
    # A constructor or destructor has its code in the section of the C2/D2 variant.
    lines.add(".text." + name)
    lines.add(".text." + re.sub(r"([CD])[01]E", r"\g<1>2E", name))
with open(out, "w") as f:
    f.write("\n".join(sorted(lines)) + "\n")
print(f"{out}: {len(lines)} sections")
PY
