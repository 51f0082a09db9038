#!/usr/bin/env python3
"""Shards by index against shards by time: 1,000 configurations whose times
follow a long tail (bench/vetra_tail.c: eight of 1 to 2 s, the rest 1 to 10
ms), in 8 shards that run side by side. A first run (--jobs 8) writes the
JUnit report whose times --shard-times reads; then the 8 shards run by
index, and again by time. For each split: the slowest shard's wall time
(measured: each shard serial, its own process, the eight at once; the tests
sleep, so a loaded machine does not slow them much) and its exact time (the
sum of the nominal times of the configurations its report lists, from the
same formula as vetra_tail.c), against the ideal, the larger of total / 8
and the longest configuration. Checks that each split runs every
configuration once.

    bench/shard_times.py [BUILD_BIN]   (default build-bench/bin, built here
                                        as bench/run builds it)
"""

import os
import re
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARDS = 8
SLOW = [17, 212, 389, 461, 598, 733, 856, 977]
NAME = re.compile(rb'<testcase name="t\d+ \[i=(\d+)\]"')


def nominal_ms(i):
    if i in SLOW:
        return 1000 + SLOW.index(i) * 1000 // 7
    return 1 + ((i * 2654435761) >> 7) % 10


def env(extra):
    base = {k: v for k, v in os.environ.items() if not k.startswith(("VETRA_", "TEST_", "TESTBRIDGE_"))}
    base.update(extra)
    return base


def shards(program, folder, extra):
    """Runs the shards at once; each one's wall time and the configurations it ran."""
    procs = []
    for k in range(SHARDS):
        report = os.path.join(folder, f"shard{k}.xml")
        started = time.monotonic()
        proc = subprocess.Popen([program, "--junit", report], env=env(dict(extra, VETRA_SHARD=f"{k + 1}/{SHARDS}")),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append((proc, started, report))
    result = []
    for proc, started, report in procs:
        proc.wait()
        wall = time.monotonic() - started
        with open(report, "rb") as f:
            ran = [int(i) for i in NAME.findall(f.read())]
        result.append((wall, ran))
    return result


def main():
    bindir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build-bench", "bin")
    program = os.path.join(bindir, "vetra_tail")
    if len(sys.argv) == 1:
        build = os.path.join(SOURCE, "build-bench")
        subprocess.run(["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DVETRA_BUILD_BENCH=ON",
                        "-DVETRA_BUILD_TESTS=OFF", "-DVETRA_INSTALL=OFF"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "-j", "8", "--target", "vetra_tail"], check=True,
                       stdout=subprocess.DEVNULL)
    n = 1000
    total = sum(nominal_ms(i) for i in range(n))
    ideal = max(total / SHARDS, max(nominal_ms(i) for i in range(n)))
    with tempfile.TemporaryDirectory() as folder:
        first = os.path.join(folder, "first.xml")
        subprocess.run([program, "--jobs", "8", "--junit", first], env=env({}), stdout=subprocess.DEVNULL, check=True)
        rows = []
        for how, extra in (("by index", {}), ("by time (--shard-times)", {"VETRA_SHARD_TIMES": first})):
            result = shards(program, folder, extra)
            union = sorted(i for _, ran in result for i in ran)
            if union != list(range(n)):
                print(f"FAIL: sharding {how} did not run each configuration once")
                return 1
            exact = [sum(nominal_ms(i) for i in ran) for _, ran in result]
            walls = [wall for wall, _ in result]
            rows.append((how, max(exact), max(walls), min(exact), [len(ran) for _, ran in result]))
    print(f"{n} configurations, {SHARDS} shards; total {total / 1000:.2f} s, longest "
          f"{max(nominal_ms(i) for i in range(n)) / 1000:.2f} s, ideal slowest shard {ideal / 1000:.2f} s\n")
    print("| split | slowest shard, exact | slowest shard, measured | fastest shard, exact | ÷ ideal | configurations per shard |")
    print("|---|---|---|---|---|---|")
    for how, slowest, wall, fastest, counts in rows:
        print(f"| {how} | {slowest / 1000:.2f} s | {wall:.2f} s | {fastest / 1000:.2f} s | {slowest / ideal:.2f} | "
              f"{', '.join(map(str, counts))} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
