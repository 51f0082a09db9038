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
`mask: none` turns both masks off (for programs with a fixed clock).
`argv0: NAME` runs the program under that name (for texts that show it).
`stdout-to: PATH` opens PATH for standard output (/dev/full, say); the
case then expects nothing on stdout.
`tty: stdout` runs the program with standard output on a pseudo-terminal
in raw mode (no newline translation), for what the program does on a
terminal.
`streams: merged` sends standard error into the same pipe as standard
output, so the case pins the order of the two; it then has only a stdout
section.

So that trailing blanks can be read, a line that ends in a blank is written
in the case with a '$' after it; the '$' is not part of the output.  The
escape character is written as '\e'.

A file may hold a table of cases: keys before the first line '=== NAME' are
shared, and each '=== NAME' starts a case of its own (its keys override the
shared ones).  CTest registers each as case.FILE.NAME.
"""

import difflib
import os
import re
import shlex
import subprocess
import sys
import tty

DURATION = re.compile(rb"\d+\.\d{8}(?!\d)")
SEED = re.compile(rb"^(Running test suite with seed )0x[0-9a-f]{8}(\.\.\.)$", re.M)


def split_cases(path):
    """Returns the shared lines and a {name: lines} table of the file."""
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8").split("\n")
    shared, cases, current = [], {}, None
    for line in lines:
        if line.startswith("=== "):
            current = line[4:].strip()
            cases[current] = []
        elif current is None:
            shared.append(line)
        else:
            cases[current].append(line)
    return shared, cases


def parse_case(path, name):
    shared, cases = split_cases(path)
    if name is None:
        if cases:
            raise SystemExit(f"{path}: holds several cases, name one of: {' '.join(cases)}")
        lines = shared
    else:
        if name not in cases:
            raise SystemExit(f"{path}: no case named {name!r}")
        # Shared keys come first, so the case's own override them; sections
        # live only in the case.
        lines = [l for l in shared if not l.startswith("--- ")] + cases[name]
    case = {"run": None, "env": {}, "status": 0, "mask": "durations",
            "stdout": b"", "stderr": b"", "timeout": 120, "streams": "separate", "argv0": None,
            "tty": None, "stdout-to": None}
    section = None
    noeol = {}
    bodies = {"stdout": [], "stderr": []}
    for line in lines:
        if line.startswith("--- "):
            words = line[4:].split()
            section = words[0]
            if section not in bodies:
                raise SystemExit(f"{path}: unknown section {section!r}")
            noeol[section] = "noeol" in words[1:]
            continue
        if section is not None:
            bodies[section].append(line)
            continue
        if not line.strip() or line.startswith("#"):
            continue
        key, _, value = line.partition(":")
        value = value.strip()
        if key == "run":
            case["run"] = shlex.split(value)
        elif key == "env":
            var, _, val = value.partition("=")
            case["env"][var] = val
        elif key == "status":
            case["status"] = int(value)
        elif key == "mask":
            case["mask"] = value
        elif key == "argv0":
            case["argv0"] = value
        elif key == "streams":
            case["streams"] = value
        elif key == "stdout-to":
            case["stdout-to"] = value
        elif key == "tty":
            case["tty"] = value
        elif key == "timeout":
            case["timeout"] = int(value)
        else:
            raise SystemExit(f"{path}: unknown key {key!r}")
    if not case["run"]:
        raise SystemExit(f"{path}: no 'run:' line")
    for section, body in bodies.items():
        # The blank lines that end a section belong to the file, not the output.
        while body and body[-1] == "":
            body.pop()
        text = "".join(unmark(l) + "\n" for l in body)
        if noeol.get(section) and text.endswith("\n"):
            text = text[:-1]
        case[section] = text.encode("utf-8")
    return case


def unmark(line):
    line = line.replace("\\e", "\x1b")
    return line[:-1] if line.endswith(" $") else line


def mark(text):
    """Turns output into the form the case files are written in."""
    out = []
    for line in text.decode("utf-8", "backslashreplace").split("\n"):
        line = line.replace("\x1b", "\\e")
        out.append(line + "$" if line.endswith(" ") else line)
    return out


def mask(case, data):
    if case["mask"] == "none":
        return data
    data = DURATION.sub(b"#.########", data)
    if "--seed" not in case["run"]:
        data = SEED.sub(rb"\g<1>0x########\g<2>", data)
    return data


def run_on_terminal(args, program, env, timeout):
    """Runs the program with standard output on a raw pseudo-terminal."""
    master, slave = os.openpty()
    tty.setraw(slave)
    try:
        proc = subprocess.Popen(args, executable=program, env=env, stdin=subprocess.DEVNULL, stdout=slave,
                                stderr=subprocess.PIPE)
    finally:
        os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: every writer has closed the terminal
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    _, err = proc.communicate(timeout=timeout)
    return subprocess.CompletedProcess(args, proc.returncode, out, err)


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit("usage: run_case.py CASEFILE [NAME] BINDIR")
    path, bindir = sys.argv[1], sys.argv[-1]
    name = sys.argv[2] if len(sys.argv) == 4 else None
    case = parse_case(path, name)
    program = os.path.join(bindir, case["run"][0])
    env = dict(os.environ)
    # Crashes in test code must reach the framework as signals, also in a
    # sanitizer build.
    env.setdefault("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:detect_leaks=1:allocator_may_return_null=1")
    env.setdefault("LC_ALL", "C")
    env.update(case["env"])
    try:
        argv0 = case["argv0"] or program
        if case["tty"] == "stdout":
            proc = run_on_terminal([argv0] + case["run"][1:], program, env, case["timeout"])
        elif case["stdout-to"]:
            with open(case["stdout-to"], "wb") as out:
                proc = subprocess.run([argv0] + case["run"][1:], executable=program, env=env,
                                      stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE,
                                      timeout=case["timeout"])
        else:
            proc = subprocess.run([argv0] + case["run"][1:], executable=program, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT if case["streams"] == "merged" else subprocess.PIPE,
                                  timeout=case["timeout"])
    except subprocess.TimeoutExpired:
        print(f"FAIL: {path}: timed out after {case['timeout']} s")
        return 1
    failed = False
    for stream in ("stdout", "stderr"):
        actual = mask(case, getattr(proc, stream) or b"")
        if actual != case[stream]:
            failed = True
            print(f"--- {stream} differs (- expected, + actual):")
            diff = difflib.unified_diff(mark(case[stream]), mark(actual), "expected", "actual", lineterm="")
            sys.stdout.write("\n".join(diff) + "\n")
    if proc.returncode != case["status"]:
        failed = True
        print(f"--- exit status: expected {case['status']}, got {proc.returncode}")
    if failed:
        print(f"FAIL: {path}" + (f" case {name}" if name else ""))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
