#!/usr/bin/env python3
"""Runs shell commands side by side, interleaved, and prints their medians.

usage: interleave.py [--runs N] [--warmup N] [--bytes N] [--json FILE] NAME=COMMAND ...

Each round runs every command once, in turn, so that a load that comes and goes on a shared
machine falls on all of them alike. For each command it prints the median wall time, the
median CPU time (user + system, of the command and its children), the median peak resident
memory of the largest process and the median number of page faults, and the ratio of each
median to the first command's. With --bytes, also the wall and CPU throughput in MB/s. Output
goes to /dev/null; a command that fails stops the measurement.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time


def run_once(command):
    start = time.perf_counter()
    with open(os.devnull, "wb") as sink:
        process = subprocess.Popen(["bash", "-c", command], stdout=sink)
        _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed (status {status}): {command}")
    return {
        "wall": wall,
        "cpu": usage.ru_utime + usage.ru_stime,
        "rss_kib": usage.ru_maxrss,  # the largest process of the pipeline
        "faults": usage.ru_minflt + usage.ru_majflt,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--bytes", type=int, default=0)
    parser.add_argument("--json")
    parser.add_argument("commands", nargs="+")
    args = parser.parse_args()
    commands = [c.split("=", 1) for c in args.commands]

    for _ in range(args.warmup):
        for _, command in commands:
            run_once(command)
    samples = {name: [] for name, _ in commands}
    for _ in range(args.runs):
        for name, command in commands:
            samples[name].append(run_once(command))

    medians = {
        name: {k: statistics.median(s[k] for s in runs) for k in runs[0]}
        for name, runs in samples.items()
    }
    first = medians[commands[0][0]]
    width = max(len(name) for name, _ in commands)
    print(f"medians of {args.runs} interleaved runs; ratios against {commands[0][0]}")
    for name, _ in commands:
        m = medians[name]
        line = (f"  {name:<{width}}  wall {m['wall'] * 1000:7.0f} ms {m['wall'] / first['wall']:6.2f}x"
                f"  cpu {m['cpu'] * 1000:7.0f} ms {m['cpu'] / first['cpu']:6.2f}x"
                f"  peak {m['rss_kib'] / 1024:6.1f} MiB  faults {m['faults']:7.0f}")
        if args.bytes:
            mb = args.bytes / 1e6
            line += f"  {mb / m['wall']:6.0f} MB/s wall {mb / m['cpu']:6.0f} MB/s cpu"
            line += f"  peak {m['rss_kib'] * 1024 / args.bytes:4.2f}x the answer"
        print(line)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(medians, f)


if __name__ == "__main__":
    main()
