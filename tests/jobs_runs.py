#!/usr/bin/env python3
"""Parallel jobs print the serial output, and an interrupted runner leaves
no process behind.

  * Serial and --jobs 8 runs of fixtures with every status, parameters,
    TODO both ways, crashes, a test marked to run alone, test output of
    their own, --fatal-failures and --summary, are compared: standard output, standard
    error, exit status and the JUnit and TAP reports, durations masked. The
    fixture whose tests finish out of order runs twenty times, to catch an
    ordering race.
  * The lanes fixture: the order holds when more configurations are pending
    than the runner keeps; each configuration runs once, also when there are
    many more slow ones than the lanes hold; four tests that wait for each
    other all meet under --jobs 4 (a silently serial run never would); a
    test marked to run alone sees no other beside it; a test that kills its
    own parallel job ends as an error with what that job held, saying how
    it ended, and the run finishes (and --summary lists each of them, in the
    table's order, with that line); 2,000 configurations under --jobs 2,
    with at most 64 descriptors open (a lane that kept one a configuration
    would run out), leave no descriptor open and no child behind, and a
    runner that was a subreaper before the run reaps its lanes itself.
  * A runner that waits for a test sleeping a second spends well under 0.2 s
    of processor time more than one whose test passes at once (its own and
    its children's, from wait4): serially, with a time limit (also without
    a pidfd, in slices), and under --jobs; a busy wait would spend a second.
  * SIGTERM to a runner whose test hangs (serial, and with parallel jobs)
    kills the test and the helper it started, ends the open line, leaves no
    half-written report, and the runner dies of SIGTERM.

    jobs_runs.py BINDIR
    jobs_runs.py BINDIR --soak ROUNDS JOBS   (the comparisons only, ROUNDS
                                              times each at --jobs JOBS; to
                                              run beside a load by hand)
"""

import ctypes
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time

import testlib
from testlib import check

MASK = [(re.compile(rb"\d+\.\d{8}(?!\d)"), b"#"), (re.compile(rb' (time|timestamp|hostname)="[^"]*"'), rb' \1="#"')]


def masked(data):
    for pattern, replacement in MASK:
        data = pattern.sub(replacement, data)
    return data


def run(bindir, program, args, jobs, folder):
    env = testlib.clean_env({"VETRA_JUNIT": os.path.join(folder, "out.xml"), "VETRA_TAP": os.path.join(folder, "out.tap")})
    # Crashes must reach the framework as signals, also in a sanitizer build.
    env.setdefault("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:detect_leaks=1")
    if jobs:
        env["VETRA_JOBS"] = str(jobs)
    proc = subprocess.run([os.path.join(bindir, program), "--seed", "1", *args], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    files = []
    for name in ("out.xml", "out.tap"):
        with open(os.path.join(folder, name), "rb") as f:
            files.append(masked(f.read()))
    return [masked(proc.stdout), masked(proc.stderr), proc.returncode] + files


JOBS = 8
SOAK = 0


def same_as_serial(bindir, program, args, rounds=1):
    rounds = SOAK or rounds
    with tempfile.TemporaryDirectory() as folder:
        serial = run(bindir, program, args, None, folder)
        for i in range(rounds):
            parallel = run(bindir, program, args, JOBS, folder)
            if parallel != serial:
                parts = ("stdout", "stderr", "status", "junit", "tap")
                differs = [p for p, a, b in zip(parts, serial, parallel) if a != b]
                detail = [f"round {i + 1}: {', '.join(differs)} differ"]
                for part, a, b in zip(parts, serial, parallel):
                    if a != b and isinstance(a, bytes):
                        detail.append(testlib.diff(testlib.lines(a), testlib.lines(b), "serial", f"--jobs {JOBS}",
                                                   context=1))
                    elif a != b:
                        detail.append(f"{part}: {a} against {b}")
                check(f"{program} {' '.join(args)}: --jobs {JOBS} prints the serial output", False, "\n".join(detail))
                return
    check(f"{program} {' '.join(args)}: --jobs {JOBS} prints the serial output ({rounds} rounds)", True)


def lanes_run(bindir, args, env_extra=None, **kw):
    return testlib.run([os.path.join(bindir, "lanes"), "--seed", "1", *args], env_extra, **kw)


def already_a_subreaper():
    """The runner starts as a subreaper of its own, so takes back no strays."""
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER


def few_descriptors():
    """At most 64 open descriptors: a lane that kept one a configuration would run out."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(64, soft), hard))


def table_errors(stdout, message):
    """The list --summary should print for the table's ERROR rows, each with message."""
    want, test = [], None
    for line in stdout.decode(errors="replace").split("\n"):
        if "tests successful" in line:
            break
        if not line.startswith(" "):
            test = line[:37].rstrip() if len(line) > 37 else line.rstrip()
        if "[ ERROR ]" in line:
            echo = line.split("[ ")[0].strip() if line.startswith("  ") else ""
            want.append(f"ERROR {test}{'  ' + echo if echo else ''}{message}")
    return want


def summary_list(stdout):
    """The lines after the summary line."""
    lines = stdout.decode(errors="replace").split("\n")
    at = next((i for i, l in enumerate(lines) if "tests successful" in l), len(lines))
    return [l for l in lines[at + 1:] if l]


def lanes(bindir):
    folder = os.environ["LANES_DIR"]
    proc = lanes_run(bindir, ["--jobs", "4", "count/"])
    with open(os.path.join(folder, "runs")) as f:
        runs = sorted(int(n) for n in f.read().split())
    check("forty slow configurations under --jobs 4 each run once",
          proc.returncode == 0 and runs == list(range(40)), f"{proc.returncode} {runs}")
    proc = lanes_run(bindir, ["--jobs", "4", "meet/"])
    check("four tests that wait for each other meet under --jobs 4", proc.returncode == 0,
          proc.stderr.decode(errors="replace"))
    proc = lanes_run(bindir, ["--jobs", "4", "alone/"])
    check("a test marked to run alone has no other beside it", proc.returncode == 0,
          proc.stderr.decode(errors="replace"))
    proc = lanes_run(bindir, ["--jobs", "2", "die/"])
    lines = masked(proc.stdout).decode(errors="replace").split("\n")
    results = [l for l in lines if "[ " in l]
    errors = [l for l in results if "[ ERROR ]" in l]
    ended = proc.stderr.decode(errors="replace").count(
        "Error: parallel job ended unexpectedly: killed by signal 9 (Killed)\n")
    check("a test that kills its own parallel job: it and what that job held end as errors saying how",
          proc.returncode == 1 and lines[1].startswith("die/kill lane") and "[ ERROR ]" in lines[1] and
          ended == len(errors) >= 1, f"{proc.returncode}, {ended} lines for {len(errors)} errors\n" +
          masked(proc.stdout).decode(errors="replace") + proc.stderr.decode(errors="replace"))
    check("... and the rest of the run finishes",
          len(results) == 41 and all("[ OK    ]" in l or "[ ERROR ]" in l for l in results), "\n".join(results))
    proc = lanes_run(bindir, ["--jobs", "2", "die/"], {"VETRA_SUMMARY": "1"})
    check("--summary lists each configuration a killed job held, in the table's order, saying how it ended",
          summary_list(proc.stdout) == table_errors(proc.stdout, ": Error: parallel job ended unexpectedly: "
                                                    "killed by signal 9 (Killed)") != [],
          proc.stdout.decode(errors="replace"))
    proc = lanes_run(bindir, ["--jobs", "2", "many/"], {"LANES_LEFT": "1"}, preexec_fn=few_descriptors)
    last = proc.stdout.decode(errors="replace").split("\n")[-2]
    check("2,000 configurations under --jobs 2 and a limit of 64 descriptors leave no descriptor and no child",
          proc.returncode == 0 and last == "descriptors gained: 0, children left: none",
          last + "\n" + proc.stderr.decode(errors="replace")[-2000:])
    proc = lanes_run(bindir, ["--jobs", "2", "ring/"], {"LANES_LEFT": "1"}, preexec_fn=already_a_subreaper)
    last = proc.stdout.decode(errors="replace").split("\n")[-2]
    check("a runner that is a subreaper already reaps its lanes itself",
          proc.returncode == 0 and last == "descriptors gained: 0, children left: none", last)


def cpu_seconds(bindir, program, args, env_extra=None):
    """The run's processor time: the runner's and that of the children it waited for."""
    env = testlib.clean_env(env_extra)
    proc = subprocess.Popen([os.path.join(bindir, program), "--seed", "1", *args], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime


def no_busy_wait(bindir):
    runs = [("lanes", [], "nap/second", "nap/none", None),
            ("lanes", ["--timeout", "5"], "nap/second", "nap/none", None),
            ("lanes", ["--jobs", "2"], "nap/second", "nap/none", None),
            ("lanes", ["--jobs", "2", "--timeout", "5"], "nap/second", "nap/none", None),
            # The hang ends at its limit of a second; the runner waits in slices.
            ("internal_faults", ["--fail", "pidfd", "1", "100"], "hang", "a", {"VETRA_TIMEOUT": "1"})]
    for program, args, sleeping, quick, env_extra in runs:
        spent = cpu_seconds(bindir, program, args + [sleeping], env_extra)
        base = cpu_seconds(bindir, program, args + [quick], env_extra)
        label = f"{program} {' '.join(args + [sleeping])}"
        check(f"{label}: waiting a second for a test costs the runner no processor time", spent - base < 0.2,
              f"{spent:.3f} s against {base:.3f} s for a test that passes at once")


def alive(pid):
    """Whether the process exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return not f.read().rsplit(") ", 1)[-1].startswith("Z")
    except OSError:
        return False


def interrupted(bindir, jobs):
    with tempfile.TemporaryDirectory() as folder:
        pids = os.path.join(folder, "pids")
        env = testlib.clean_env({"LIMITS_PIDFILE": pids, "VETRA_JUNIT": os.path.join(folder, "r.xml")})
        args = [os.path.join(bindir, "limits"), "--seed", "1"] + (["--jobs", str(jobs)] if jobs else []) + ["hang"]
        proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while not (os.path.exists(pids) and os.path.getsize(pids) > 0) and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.05)
        proc.send_signal(signal.SIGTERM)
        out, _ = proc.communicate(timeout=20)
        with open(pids) as f:
            test, helper = (int(p) for p in f.read().split())
        half_written = [n for n in os.listdir(folder) if n.startswith("r.xml")]
        # SIGKILL has been sent to both when the runner dies; a process that
        # is not the runner's own child may take a moment longer to go.
        deadline = time.monotonic() + 5
        while True:
            left = [p for p in (test, helper) if alive(p)]
            if not left or time.monotonic() > deadline:
                break
            time.sleep(0.02)
    label = f"SIGTERM during a hanging test{' with --jobs %d' % jobs if jobs else ''}"
    check(f"{label}: the runner dies of SIGTERM", proc.returncode == -signal.SIGTERM, f"status {proc.returncode}")
    check(f"{label}: the test and its helper are gone", not left, f"still running: {left}")
    want = b"Running test suite with seed 0x00000001...\nhang" + b" " * 33 + b"\n"
    testlib.same(f"{label}: the open line is ended", want, out)
    check(f"{label}: no half-written report is left", not half_written, str(half_written))


def main():
    global JOBS, SOAK
    bindir = sys.argv[1]
    if sys.argv[2:3] == ["--soak"]:
        SOAK, JOBS = int(sys.argv[3]), int(sys.argv[4])
    marks = tempfile.TemporaryDirectory()
    os.environ["LANES_DIR"] = marks.name
    same_as_serial(bindir, "jobs", [], rounds=20)
    same_as_serial(bindir, "jobs", ["--fatal-failures"], rounds=5)
    same_as_serial(bindir, "jobs", ["--show-stderr", "--iterations", "2"])
    same_as_serial(bindir, "jobs", ["--summary"], rounds=10)
    same_as_serial(bindir, "summary", ["--summary", "--timeout", "0.3", "--repeat", "2"])
    same_as_serial(bindir, "reports", ["r/", "r/kid/"])
    same_as_serial(bindir, "reports", ["--fatal-failures", "r/ok", "r/param", "r/fail", "r/kid/"])
    same_as_serial(bindir, "params", ["--show-stderr"])
    same_as_serial(bindir, "params", ["--fatal-failures"])
    same_as_serial(bindir, "params", ["--single", "--seed", "3"])
    same_as_serial(bindir, "traversal", ["--fatal-failures"])
    same_as_serial(bindir, "isolation", [])
    same_as_serial(bindir, "results", ["--show-stderr"])
    same_as_serial(bindir, "report_edges", ["plain", "counts/", "text/"])
    same_as_serial(bindir, "lanes", ["ring/"])
    same_as_serial(bindir, "limits", ["--timeout", "0.3", "hang", "todo hang", "helper holds", "atexit hang", "after"])
    if not SOAK:
        lanes(bindir)
        no_busy_wait(bindir)
        interrupted(bindir, 0)
        interrupted(bindir, 4)
    return testlib.status()


if __name__ == "__main__":
    sys.exit(main())
