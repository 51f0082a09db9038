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
`run_case.py --program-prefix=P ...` runs P followed by the case's program
in its place, under the case's own program name: the same fixture built
another way (against the previous header, say) must print the same.
Under VETRA_CASE_LIBC=musl, musl's texts for errors and bad patterns are
read as glibc's (see MUSL_TEXTS).
`stdout-to: PATH` opens PATH for standard output (/dev/full, say); the
case then expects nothing on stdout.
`byte-order: big` (or `little`) runs the case only for programs of that
byte order (VETRA_CASE_BYTE_ORDER, else this machine's), and skips it
(status 77) for the other.
`tty: stdout` runs the program with standard output on a pseudo-terminal
in raw mode (no newline translation), for what the program does on a
terminal.
`streams: merged` sends standard error into the same pipe as standard
output, so the case pins the order of the two; it then has only a stdout
section.

So that trailing blanks can be read, a line that ends in a blank is written
in the case with a '$' after it; the '$' is not part of the output.  The
escape character is written as '\e'.

Every case runs in an empty temporary folder. `--- file NAME` expects a
file of that name there after the run (a report); in files, the run-dependent
attributes time, timestamp and hostname read "#". `--- given NAME` is a
file written there before the run (a report for the program to read), its
lines as written, '$' and '\e' read as in the other sections; one before
the first '=== NAME' is given to every case of the file that has none of
that name. `validate: NAME` checks the
file NAME with xmllint against the project's JUnit schema
(tests/schemas/junit.xsd) and, where it exists, the shared one beside the
repository (../shared/schemas/junit-10.xsd), and `prove: NAME` has prove
parse the TAP file NAME, which must hold no parse error. `absent: NAME`
expects no file NAME. `ignore: stderr` leaves standard error unchecked (for
replays of bytes that a case file cannot hold; tests/replay_bytes.py checks
those byte for byte); `ignore: stdout` does the same for standard output.
A case never states what it does not compare: a `--- stdout` or `--- stderr`
section while an `ignore:` of that stream is in force (the case's own or the
shared one) is an error of the case file, and so is an `ignore:` of anything
but stdout and stderr; the runner refuses the case, saying why, and the test
fails. A row under a shared `ignore:` that states the stream gives its own
empty `ignore:`.

The program runs in the environment of tests/testlib.py's clean_env(): none
of the variables exported in the caller's shell that steer a vetra program
(VETRA_*, TEST_*, TESTBRIDGE_*, GTEST_*, XML_OUTPUT_FILE, NO_COLOR, TERM)
reaches it; TERM=xterm and what `env:` sets do.

A file may hold a table of cases: keys before the first line '=== NAME' are
shared, and each '=== NAME' starts a case of its own (its keys override the
shared ones).  CTest registers each as case.FILE.NAME.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import tty

import testlib

DURATION = re.compile(rb"\d+\.\d{8}(?!\d)")
FILE_FIELDS = re.compile(rb' (time|timestamp|hostname)="[^"]*"')
SEED = re.compile(rb"^(Running test suite with seed )0x[0-9a-f]{8}(\.\.\.)$", re.M)
STREAMS = ("stdout", "stderr")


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
        # live only in the case, but for the shared given files.
        shared, shared_given = shared_given_files(shared)
        lines = [l for l in shared if not l.startswith("--- ")] + cases[name]
    case = {"run": None, "env": {}, "status": 0, "mask": "durations",
            "stdout": b"", "stderr": b"", "timeout": 120, "streams": "separate", "argv0": None,
            "tty": None, "stdout-to": None, "byte-order": None,
            "files": {}, "given": {}, "validate": [], "prove": [], "absent": [], "ignore": []}
    section = None
    noeol = {}
    stated = set()  # the streams whose sections the case states
    bodies = {"stdout": [], "stderr": []}
    for line in lines:
        if line.startswith("--- file ") or line.startswith("--- given "):
            kind, _, file_name = line[4:].partition(" ")
            section = kind + " " + file_name.strip()
            bodies[section] = []
            continue
        if line.startswith("--- "):
            words = line[4:].split()
            section = words[0]
            if section not in bodies:
                raise SystemExit(f"{path}: unknown section {section!r}")
            noeol[section] = "noeol" in words[1:]
            stated.add(section)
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
        elif key == "absent":
            case["absent"].append(value)
        elif key == "ignore":
            case["ignore"] = value.split()  # a case's own line replaces the shared one
            unknown = [word for word in case["ignore"] if word not in STREAMS]
            if unknown:
                raise SystemExit(f"{where(path, name)}: 'ignore: {value}' names {' '.join(unknown)}, "
                                 f"but it takes only {' and '.join(STREAMS)}")
        elif key == "validate":
            case["validate"].append(value)
        elif key == "prove":
            case["prove"].append(value)
        elif key == "stdout-to":
            case["stdout-to"] = value
        elif key == "tty":
            case["tty"] = value
        elif key == "byte-order":
            case["byte-order"] = value
        elif key == "timeout":
            case["timeout"] = int(value)
        else:
            raise SystemExit(f"{path}: unknown key {key!r}")
    if name is not None:
        for given, text in shared_given.items():
            case["given"].setdefault(given, text)
    if not case["run"]:
        raise SystemExit(f"{path}: no 'run:' line")
    for stream in STREAMS:
        if stream in case["ignore"] and stream in stated:
            raise SystemExit(f"{where(path, name)}: states a '--- {stream}' section while 'ignore: "
                             f"{' '.join(case['ignore'])}' is in force, so the section would never be compared; "
                             f"drop one of the two (a row under a shared 'ignore:' gives its own empty 'ignore:')")
    for section, body in bodies.items():
        # The blank lines that end a section belong to the file, not the output.
        while body and body[-1] == "":
            body.pop()
        text = "".join(unmark(l) + "\n" for l in body)
        if noeol.get(section) and text.endswith("\n"):
            text = text[:-1]
        if section.startswith("file "):
            case["files"][section[5:]] = text.encode("utf-8")
        elif section.startswith("given "):
            case["given"][section[6:]] = text.encode("utf-8")
        else:
            case[section] = text.encode("utf-8")
    return case


def shared_given_files(shared):
    """The shared lines less their `--- given NAME` sections, and those files."""
    kept, files, current = [], {}, None
    for line in shared:
        if line.startswith("--- given "):
            current = line[len("--- given "):].strip()
            files[current] = []
        elif current is not None:
            files[current].append(line)
        else:
            kept.append(line)
    for body in files.values():
        while body and body[-1] == "":
            body.pop()
    return kept, {n: "".join(unmark(l) + "\n" for l in body).encode("utf-8") for n, body in files.items()}


def where(path, name):
    return f"{path}" + (f" case {name}" if name else "")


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


def check_files(case, folder):
    """Compares, validates and parses the files the run wrote."""
    ok = True
    for name, expected in case["files"].items():
        try:
            with open(os.path.join(folder, name), "rb") as f:
                actual = FILE_FIELDS.sub(rb' \1="#"', f.read())
            if os.environ.get("VETRA_CASE_EMULATOR"):
                actual = QEMU_SIGNAL.sub(b"", actual)
        except OSError as e:
            print(f"--- file {name}: {e}")
            ok = False
            continue
        actual = mask(case, actual)
        if actual != expected:
            ok = False
            print(f"--- file {name} differs (- expected, + actual):")
            print(testlib.diff(mark(expected), mark(actual)))
    for name in case["absent"]:
        if os.path.exists(os.path.join(folder, name)):
            ok = False
            print(f"--- file {name} exists, expected none")
    for name in case["validate"]:
        valid, said = testlib.validate_junit(os.path.join(folder, name))
        if not valid:
            ok = False
            print(f"--- {name} is not valid JUnit XML:\n{said}")
        else:
            print(f"--- {name} is valid against {', '.join(testlib.schemas())}")
    for name in case["prove"]:
        proc = subprocess.run(["prove", "-v", "-e", "cat", os.path.join(folder, name)], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        out = proc.stdout.decode(errors="replace")
        if "Parse errors" in out or "No plan found" in out or "Files=1" not in out:
            ok = False
            print(f"--- prove does not accept {name}:\n" + out)
    return ok


def run_on_terminal(args, program, env, timeout, cwd):
    """Runs the program with standard output on a raw pseudo-terminal."""
    master, slave = os.openpty()
    tty.setraw(slave)
    try:
        proc = subprocess.Popen(args, executable=program, env=env, stdin=subprocess.DEVNULL, stdout=slave,
                                stderr=subprocess.PIPE, cwd=cwd)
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
    argv = sys.argv[1:]
    # --program-prefix=P runs P + the case's program, under the case's own
    # program name: the same fixture built another way must print the same.
    prefix = argv.pop(0).split("=", 1)[1] if argv and argv[0].startswith("--program-prefix=") else ""
    if len(argv) not in (2, 3):
        raise SystemExit("usage: run_case.py [--program-prefix=P] CASEFILE [NAME] BINDIR")
    path, bindir = argv[0], argv[-1]
    name = argv[1] if len(argv) == 3 else None
    case = parse_case(path, name)
    # A case of one byte order is skipped on the other: the programs' order
    # is VETRA_CASE_BYTE_ORDER's (a cross build's), else this machine's.
    order = os.environ.get("VETRA_CASE_BYTE_ORDER", sys.byteorder)
    if case["byte-order"] not in (None, order):
        print(f"skip: the case is for {case['byte-order']}-endian programs, these are {order}-endian")
        return 77
    program = os.path.join(bindir, prefix + case["run"][0])
    if prefix and case["argv0"] is None:
        case["argv0"] = os.path.join(bindir, case["run"][0])
    # Nothing the caller's shell exported steers the program: only the case.
    # The colour rules read NO_COLOR and TERM; a case says when it wants them.
    env = testlib.clean_env({"TERM": "xterm"})
    # Crashes in test code must reach the framework as signals, also in a
    # sanitizer build.
    env.setdefault("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:detect_leaks=1:allocator_may_return_null=1")
    env.update(case["env"])
    with tempfile.TemporaryDirectory() as folder:
        for given, text in case["given"].items():
            with open(os.path.join(folder, given), "wb") as f:
                f.write(text)
        try:
            proc = run_program(case, program, env, folder)
        except subprocess.TimeoutExpired:
            print(f"FAIL: {path}: timed out after {case['timeout']} s")
            return 1
        proc.cwd = folder
        return judge(case, proc, path, name)


def run_program(case, program, env, cwd):
    argv0 = case["argv0"] or program
    args = [argv0] + case["run"][1:]
    # A cross build's programs run under the emulator VETRA_CASE_EMULATOR
    # names (qemu-user, with its -0 for the program's argv[0]).
    emulator = os.environ.get("VETRA_CASE_EMULATOR", "").split()
    if emulator:
        args = emulator + ["-0", argv0, program] + case["run"][1:]
        program = shutil.which(emulator[0]) or emulator[0]
    if case["tty"] == "stdout":
        return run_on_terminal(args, program, env, case["timeout"], cwd)
    if case["stdout-to"]:
        with open(case["stdout-to"], "wb") as out:
            return subprocess.run(args, executable=program, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.PIPE, timeout=case["timeout"], cwd=cwd)
    return subprocess.run(args, executable=program, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT if case["streams"] == "merged" else subprocess.PIPE,
                          timeout=case["timeout"], cwd=cwd)


# The emulator's own line for a program that a signal ended, in the streams
# and inside a death check's quoted standard error.
QEMU_SIGNAL = re.compile(rb"[ \t]*qemu: uncaught target signal \d+ \([^)]*\) - core dumped(\n|\\n)")


# The texts the C library gives (strerror, regerror) where musl's differ
# from glibc's, which the cases hold: under VETRA_CASE_LIBC=musl a program's
# output is read with glibc's words, and everything else compared as it is.
MUSL_TEXTS = [
    (b"No file descriptors available (24)", b"Too many open files (24)"),
    (b"I/O error (5)", b"Input/output error (5)"),
    (b"invalid pattern '(x': Missing ')'", b"invalid pattern '(x': Unmatched ( or \\("),
]


def judge(case, proc, path, name):
    if os.environ.get("VETRA_CASE_EMULATOR"):
        proc.stdout = QEMU_SIGNAL.sub(b"", proc.stdout or b"")
        proc.stderr = QEMU_SIGNAL.sub(b"", proc.stderr or b"")
    if os.environ.get("VETRA_CASE_LIBC") == "musl":
        for musl, glibc in MUSL_TEXTS:
            proc.stdout = (proc.stdout or b"").replace(musl, glibc)
            proc.stderr = (proc.stderr or b"").replace(musl, glibc)
    failed = not check_files(case, proc.cwd)
    for stream in STREAMS:
        if stream in case["ignore"]:
            continue
        actual = mask(case, getattr(proc, stream) or b"")
        if actual != case[stream]:
            failed = True
            print(f"--- {stream} differs (- expected, + actual):")
            print(testlib.diff(mark(case[stream]), mark(actual)))
    if proc.returncode != case["status"]:
        failed = True
        print(f"--- exit status: expected {case['status']}, got {proc.returncode}")
    if failed:
        print(f"FAIL: {path}" + (f" case {name}" if name else ""))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
