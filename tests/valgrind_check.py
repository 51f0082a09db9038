#!/usr/bin/env python3
"""Runs programs under valgrind memcheck, following their forked children, and
fails on any memory error, any leak, or any descriptor left open at the exit
of the parent or of a child (descriptors inherited from outside aside).

    valgrind_check.py VALGRIND BINDIR PROGRAM [ARGS...]
"""

import os
import re
import subprocess
import sys
import tempfile

import testlib

OPEN_FD = re.compile(r"==(\d+)== Open file descriptor (\d+):(.*)")


def main():
    valgrind, bindir, program, *args = sys.argv[1:]
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "log.%p")
        cmd = [valgrind, "--quiet", "--error-exitcode=99", "--leak-check=full",
               "--errors-for-leak-kinds=definite,indirect", "--track-fds=yes",
               f"--log-file={log}", os.path.join(bindir, program), *args]
        proc = testlib.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        problems = []
        logs = sorted(os.listdir(tmp))
        for name in logs:
            with open(os.path.join(tmp, name)) as f:
                lines = f.read().splitlines()
            for i, line in enumerate(lines):
                m = OPEN_FD.match(line)
                if not m or int(m.group(2)) <= 2:
                    continue
                origin = lines[i + 1] if i + 1 < len(lines) else ""
                if "<inherited from parent>" not in origin:
                    problems.append(f"process {m.group(1)} left descriptor {m.group(2)} open:{m.group(3)}")
            if proc.returncode == 99:
                problems.extend(l for l in lines if "==" in l and "FILE DESCRIPTORS" not in l)
    if proc.returncode == 99:
        problems.insert(0, "valgrind found memory errors or leaks")
    if "--no-fork" not in args and len(logs) < 2:
        problems.append(f"expected the run to fork children, got {len(logs)} process logs")
    for p in problems:
        print("FAIL:", p)
    if not problems:
        print(f"ok: {program} {' '.join(args)}: {len(logs)} processes, no memory error, no leak, no descriptor left open")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
