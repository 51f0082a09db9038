#!/usr/bin/env python3
"""vetra's TAP read by the npm registry's readers: tap-parser (node-tap's
parser), tap-out (under tap-spec) and tap-mocha-reporter. Each must take
every line of a stream with every status, captures of free text, a crash
whose capture starts with a blank, and a failed check's line as a message:
tap-parser with no parse error and each YAML block read, tap-out without a
crash and with the right counts, tap-mocha-reporter showing the message.

Where npm or the registry cannot be reached, the check says "skipped" and
exits 77, so a machine without the network never fails for it.

    tap_readers.py BINDIR WORK_DIR
"""

import json
import os
import shutil
import subprocess
import sys

import testlib
from testlib import check

READERS = {"tap-parser": "18.3.4", "tap-out": "3.0.0", "tap-mocha-reporter": "5.0.4"}


def install(work, readers=READERS):
    """The readers in work/node_modules; false after saying why they cannot be had."""
    npm = shutil.which("npm")
    if npm is None:
        print("skipped: npm is not installed")
        return False
    if all(os.path.exists(os.path.join(work, "node_modules", name, "package.json")) for name in readers):
        return True
    os.makedirs(work, exist_ok=True)
    try:
        proc = subprocess.run([npm, "install", "--no-audit", "--no-fund", "--prefix", work,
                               *(f"{name}@{version}" for name, version in readers.items())],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=180)
    except subprocess.TimeoutExpired:
        print("skipped: the npm registry did not answer")
        return False
    if proc.returncode != 0:
        print("skipped: the npm registry cannot be reached\n" + proc.stdout[-1000:])
        return False
    return True


def reader(work, name, args, stream=None):
    return subprocess.run([os.path.join(work, "node_modules", ".bin", name), *args], input=stream,
                          stdin=subprocess.DEVNULL if stream is None else None, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=60, cwd=work)


def main():
    bindir, work = sys.argv[1], os.path.abspath(sys.argv[2])
    if not install(work):
        return 77
    streams = [testlib.run([os.path.join(bindir, program), "--seed", "1", *names], {"VETRA_TAP": "-"},
                           stderr=subprocess.DEVNULL).stdout
               for program, names in (("reports", ["r/", "r/kid/"]), ("check_messages", ["reported/"]))]
    counts = [(11, 6), (5, 5)]  # test lines, and the "not ok" among them
    for stream, (tests, failing) in zip(streams, counts):
        parsed = reader(work, "tap-parser", ["-j"], stream)
        events = json.loads(parsed.stdout) if parsed.returncode in (0, 1) and parsed.stdout.startswith(b"[") else []
        asserts = [e[1] for e in events if e[0] == "assert"]
        bad = [a for a in asserts if a.get("tapError")] + [e for e in events if e[0] == "extra"]
        blocks = [a for a in asserts if not a["ok"] and not a.get("todo")]
        check(f"tap-parser reads {tests} test lines and each YAML block",
              len(asserts) == tests and not bad and all(a.get("diag") and "message" in a["diag"] for a in blocks),
              parsed.stdout[-3000:].decode(errors="replace"))
        out = reader(work, "tap-out", [], stream)
        try:
            results = json.loads(out.stdout)
        except ValueError:
            results = None
        check(f"tap-out reads the stream without a crash ({tests} tests, {failing} failing)",
              out.returncode == 0 and results is not None and len(results["asserts"]) == tests and
              len(results["fail"]) == failing, out.stdout[-3000:].decode(errors="replace"))
    mocha = reader(work, "tap-mocha-reporter", ["spec"], streams[1]).stdout.decode(errors="replace")
    check("tap-mocha-reporter shows a failed check's line as the message",
          "check_messages.c:124: assertion failed: 1 == 2 (1 == 2)" in mocha, mocha[-3000:])
    mocha = reader(work, "tap-mocha-reporter", ["spec"], streams[0]).stdout.decode(errors="replace")
    check("tap-mocha-reporter shows a failure's message", "broke ]]> <&>" in mocha, mocha[-3000:])
    return testlib.status()


if __name__ == "__main__":
    sys.exit(main())
