#!/usr/bin/env python3
"""vetra_discover_tests over the fixture discover_values, as CTest holds and
runs its tests, in a folder of its own that includes the target's CTest
file (so that this check never shares the build's CTest logs):

  * one CTest test per configuration, named after the test and the echo the
    reports give it, in the order of a run, and one for the plain test;
  * each runs the program itself (no shell), with EXTRA_ARGS, every
    parameter fixed by --param with its exact value (';', brackets, '%',
    a backslash, a newline first, an empty value, blanks, '${x}'), and its
    name;
  * run by CTest, each passes (the fixture fails a value that arrived
    otherwise than listed), the skipping test is reported skipped, and a
    TODO test that fails as expected passes.

    discovered_names.py INCLUDE_FILE
"""

import json
import os
import re
import subprocess
import sys
import tempfile

import testlib
from testlib import check

VALUES = ["plain", "a;b", "[x]", "%25", "back\\slash", "\nnewline first", "", " blank ", "tab\there", "]=]", "${x}",
          "#hash", "quote\""]
COUNTS = ["1", "2"]


def shown(value):
    """A value as the reports' echo writes it: control bytes as \\xNN, and
    quoted (its quotes and backslashes escaped) when it is empty, begins
    with a quote, or has a blank or a control byte at either end."""
    text = "".join(f"\\x{ord(c):02X}" if ord(c) < 0x20 else c for c in value)
    if value == "" or value[0] == '"' or value[0] in " \t" or value[-1] in " \t" or ord(value[0]) < 0x20 \
            or ord(value[-1]) < 0x20:
        inner = "".join("\\" + c if c in '"\\' else c for c in value)
        return '"' + "".join(f"\\x{ord(c):02X}" if ord(c) < 0x20 else c for c in inner) + '"'
    return text


def main():
    include = sys.argv[1]
    want = [(f"discovered.values [v={shown(v)}, n={n}]", v, n) for v in VALUES for n in COUNTS]
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as f:
            f.write(f"include([==[{include}]==])\n")
        shown_tests = testlib.run(["ctest", "--test-dir", folder, "--show-only=json-v1"], text=True)
        tests = json.loads(shown_tests.stdout)["tests"] if shown_tests.returncode == 0 else []
        names = [t["name"] for t in tests]
        check("one CTest test per configuration, named after the test and its echo, and one for the plain test",
              names == [w[0] for w in want] + ["discovered.skips", "discovered.todo"], "\n".join(map(repr, names)) + shown_tests.stderr)
        commands = {t["name"]: t.get("command", []) for t in tests}
        wrong = []
        for name, v, n in want:
            command = commands.get(name, [])
            if not command or os.path.basename(command[0]) != "discover_values" or \
                    command[1:] != ["--param", "v", v, "--param", "n", n, "--color", "never", "values"]:
                wrong.append(f"{name!r}: {command!r}")
        check("each runs the program itself with its exact values and its name", not wrong, "\n".join(wrong))

        proc = testlib.run(["ctest", "--test-dir", folder, "-j", "8", "--output-on-failure"], text=True, timeout=300)
        results = dict(re.findall(r"Test +#\d+: (.+?) \.+\**\s*(Passed|Failed|Skipped|Not Run)", proc.stdout))
        expected = {w[0]: "Passed" for w in want}
        expected["discovered.skips"] = "Skipped"
        expected["discovered.todo"] = "Passed"
        check("CTest runs each configuration alone and passes it; the skipping test is skipped", results == expected,
              proc.stdout[-4000:])
    return testlib.status()


if __name__ == "__main__":
    sys.exit(main())
