#!/usr/bin/env python3
"""The replay of a test's standard error is byte-exact: a flood of 196 MiB and
a line of binary bytes (NUL, invalid UTF-8, an escape sequence) come back
exactly as written, nothing lost and nothing added, in a child process and in
the runner's own process.

    replay_bytes.py BINDIR
"""

import os
import subprocess
import sys

FLOOD = bytes(range(251)) * 4096 * 200
BINARY = b"NUL\0 invalid \xff\xfe\xc3( \x80\x1b[0m end\0"


def run(bindir, *args):
    env = dict(os.environ, LC_ALL="C")
    return subprocess.run([os.path.join(bindir, "hostile"), "--seed", "1", *args], env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=300)


def check(bindir, mode, name, expected):
    proc = run(bindir, *mode, name)
    problems = []
    if proc.stderr != expected:
        same = next((i for i, (a, b) in enumerate(zip(proc.stderr, expected)) if a != b),
                    min(len(proc.stderr), len(expected)))
        problems.append(f"standard error differs: {len(proc.stderr)} bytes against {len(expected)}, "
                        f"first difference at byte {same}")
    if proc.returncode != 1:
        problems.append(f"exit status {proc.returncode}, expected 1")
    if b"[ FAIL  ]" not in proc.stdout:
        problems.append("no FAIL result line: " + proc.stdout.decode(errors="replace"))
    label = f"{name} {' '.join(mode) or '(in a child)'}"
    for p in problems:
        print(f"FAIL: {label}: {p}")
    if not problems:
        print(f"ok: {label}")
    return not problems


def main():
    bindir = sys.argv[1]
    results = [check(bindir, mode, name, data)
               for mode in ((), ("--no-fork",))
               for name, data in (("any/flood", FLOOD), ("any/binary", BINARY))]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
