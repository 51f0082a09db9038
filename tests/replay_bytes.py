#!/usr/bin/env python3
"""The replay of a test's standard error is byte-exact: a flood of 196 MiB and
a line of binary bytes (NUL, invalid UTF-8, an escape sequence) come back
exactly as written, nothing lost and nothing added, in a child process and in
the runner's own process. A 64 MiB capture reaches the JUnit report once, in
the failure's body, as its first and last MiB with a line saying how many
bytes were left out, and the file stays well-formed.

    replay_bytes.py BINDIR
"""

import os
import subprocess
import sys
import tempfile
import xml.sax

import testlib

FLOOD = bytes(range(251)) * 4096 * 200
BINARY = b"NUL\0 invalid \xff\xfe\xc3( \x80\x1b[0m end\0"


def run(bindir, *args):
    return testlib.run([os.path.join(bindir, "hostile"), "--seed", "1", *args], timeout=300)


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


class CaptureSizes(xml.sax.ContentHandler):
    def __init__(self):
        super().__init__()
        self.sizes, self.current = {}, None

    def startElement(self, name, attrs):
        if name in ("failure", "system-err"):
            self.current = name
            self.sizes[name] = 0

    def endElement(self, name):
        self.current = None

    def characters(self, content):
        if self.current:
            self.sizes[self.current] += len(content)


def big_report(bindir):
    with tempfile.TemporaryDirectory() as folder:
        report = os.path.join(folder, "big.xml")
        testlib.run([os.path.join(bindir, "reports"), "--seed", "1", "--junit", report, "r/big/"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        sizes = CaptureSizes()
        try:
            xml.sax.parse(report, sizes)
        except (OSError, xml.sax.SAXException) as e:
            print(f"FAIL: the 64 MiB report does not parse: {e}")
            return False
    left_out = f"\n[vetra: {(64 << 20) - (2 << 20)} bytes left out]\n"
    want = {"failure": (2 << 20) + len(left_out)}
    ok = sizes.sizes == want
    print(f"{'ok' if ok else 'FAIL'}: a 64 MiB capture in the JUnit report: {sizes.sizes}")
    return ok


def main():
    bindir = sys.argv[1]
    results = [check(bindir, mode, name, data)
               for mode in ((), ("--no-fork",))
               for name, data in (("any/flood", FLOOD), ("any/binary", BINARY))]
    results.append(big_report(bindir))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
