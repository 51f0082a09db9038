#!/usr/bin/env python3
"""A death check in a test that runs another thread, run 60 times: each run
must end, pass and warn. Under LeakSanitizer the statement's child used to
hang in the leak check at its exit now and then (the check stops the threads
it knows of, which the child does not have, and waits on a lock the other
thread held at the fork): about one run in twenty.

    death_beside_threads.py BINDIR
"""

import os
import subprocess
import sys

import testlib

RUNS = 60
WARNING = b"Warning: death.c:72: `exit(0)` forks a process of 2 threads: only this one goes on in the child\n"


def main():
    program = os.path.join(sys.argv[1], "death")
    for run in range(1, RUNS + 1):
        try:
            proc = testlib.run([program, "--seed", "1", "--show-stderr", "threads"], timeout=30)
        except subprocess.TimeoutExpired:
            print(f"FAIL: run {run} of {RUNS} had not ended after 30 s")
            return 1
        if proc.returncode != 0 or proc.stderr != WARNING:
            print(f"FAIL: run {run} of {RUNS}: status {proc.returncode}, stderr {proc.stderr!r}")
            return 1
    print(f"ok: {RUNS} runs ended, passed and warned")
    return 0


if __name__ == "__main__":
    sys.exit(main())
