#!/usr/bin/env python3
"""Runs one output case and compares what the program printed with the case.

A case file names a program, its arguments and environment, and the expected
standard output, standard error and exit status:

    # what the case pins down (comment lines start with '#')
    run: fixture_name --seed 1 "a name with spaces"
    env: LC_ALL=C.UTF-8
    status: 1
    mask: durations
    --- stdout
    expected lines...
    --- stderr
    expected lines...

`run:` is split like a shell command line (no shell runs it); the program is
looked up in the binary folder given on the command line.  `env:` adds
variables (it may be given more than once).  A missing section expects no
output at all.  `--- stdout noeol` expects output whose last line has no
newline.

Masking, applied to the actual output before the comparison:
  * every duration (digits, '.', eight digits) becomes '#.########';
  * without a --seed argument, the seed of the header line becomes
    '0x########'.
`mask: none` turns the duration mask off (for programs with a fixed clock).

So that trailing blanks can be read, a line that ends in a blank is written
in the case with a '$' after it; the '$' is not part of the output.
"""

import difflib
import os
import re
import shlex
import subprocess
import sys

DURATION = re.compile(rb"\d+\.\d{8}")
SEED = re.compile(rb"^(Running test suite with seed )0x[0-9a-f]{8}(\.\.\.)$", re.M)


def parse_case(path):
    case = {"run": None, "env": {}, "status": 0, "mask": "durations",
            "stdout": b"", "stderr": b"", "timeout": 120}
    section = None
    noeol = {}
    lines = {"stdout": [], "stderr": []}
    with open(path, "rb") as f:
        raw = f.read().decode("utf-8")
    for line in raw.split("\n"):
        if line.startswith("--- "):
            words = line[4:].split()
            section = words[0]
            if section not in lines:
                raise SystemExit(f"{path}: unknown section {section!r}")
            noeol[section] = "noeol" in words[1:]
            continue
        if section is not None:
            lines[section].append(line)
            continue
        if not line.strip() or line.startswith("#"):
            continue
        key, _, value = line.partition(":")
        value = value.strip()
        if key == "run":
            case["run"] = shlex.split(value)
        elif key == "env":
            name, _, val = value.partition("=")
            case["env"][name] = val
        elif key == "status":
            case["status"] = int(value)
        elif key == "mask":
            case["mask"] = value
        elif key == "timeout":
            case["timeout"] = int(value)
        else:
            raise SystemExit(f"{path}: unknown key {key!r}")
    if not case["run"]:
        raise SystemExit(f"{path}: no 'run:' line")
    for name, body in lines.items():
        # The file's own last newline ends the section, not the output.
        while body and body[-1] == "":
            body.pop()
        text = "".join(unmark(l) + "\n" for l in body)
        if noeol.get(name) and text.endswith("\n"):
            text = text[:-1]
        case[name] = text.encode("utf-8")
    return case


def unmark(line):
    return line[:-1] if line.endswith(" $") else line


def mark(text):
    """Turns output into the form the case files are written in."""
    out = []
    for line in text.decode("utf-8", "backslashreplace").split("\n"):
        out.append(line + "$" if line.endswith(" ") else line)
    return out


def mask(case, data):
    if case["mask"] != "none":
        data = DURATION.sub(b"#.########", data)
    if "--seed" not in case["run"]:
        data = SEED.sub(rb"\g<1>0x########\g<2>", data)
    return data


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: run_case.py CASE BINDIR")
    path, bindir = sys.argv[1], sys.argv[2]
    case = parse_case(path)
    program = os.path.join(bindir, case["run"][0])
    env = dict(os.environ)
    # Crashes in test code must reach the framework as signals, also in a
    # sanitizer build.
    env.setdefault("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:detect_leaks=1")
    env.setdefault("LC_ALL", "C")
    env.update(case["env"])
    try:
        proc = subprocess.run([program] + case["run"][1:], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=case["timeout"])
    except subprocess.TimeoutExpired:
        print(f"FAIL: {path}: timed out after {case['timeout']} s")
        return 1
    failed = False
    for name in ("stdout", "stderr"):
        actual = mask(case, getattr(proc, name))
        if actual != case[name]:
            failed = True
            print(f"--- {name} differs (- expected, + actual):")
            diff = difflib.unified_diff(mark(case[name]), mark(actual), "expected", "actual", lineterm="")
            sys.stdout.write("\n".join(diff) + "\n")
    if proc.returncode != case["status"]:
        failed = True
        print(f"--- exit status: expected {case['status']}, got {proc.returncode}")
    if failed:
        print(f"FAIL: {path}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
