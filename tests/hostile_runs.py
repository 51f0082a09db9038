#!/usr/bin/env python3
"""Processes of tests that must end with the run, and standard input:

  * a daemon a passing test started (a session of its own) is gone after a
    run with no time limit and no jobs, and with jobs; so are two, read
    from one list of children;
  * both with trees read from the kernel's lists of children and by a walk
    over all of /proc (internal_walk, as on kernels without those lists);
  * the same on a busy machine: a crowd of sleeping processes makes each
    walk slow and a churn of short ones moves the pids on, as on a loaded
    CI host, where a chain member that forks and exits while a walk goes on
    must still be seen, and the walk must not chase the chain for ever;
  * a fork chain (a helper that forks its successor and exits every
    millisecond) is gone after its test timed out, serially and under jobs
    (each lane is a subreaper, so the chain's members come back to it);
  * ^C from a terminal (SIGINT to the whole process group) gives the
    interrupted test no result line and starts no next test (five times
    each way, since the race it mends is one of timing);
  * under --jobs a test reads nothing of the runner's standard input (an
    empty one, also where the runner has none open; with no eventfd either,
    a lane's socket that is descriptor 0 still ends the lane);
    serially it reads the runner's.

    hostile_runs.py BINDIR
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

import testlib
from testlib import check



def left_running(pids_file):
    """The noted processes still running, given 10 s to go (one that is not
    the runner's child dies asynchronously after SIGKILL). A chain's member
    lives a millisecond, so a check of the noted pids alone can miss a chain
    that goes on: the file must also stop growing for a second."""
    deadline = time.monotonic() + 10
    quiet_since, size = time.monotonic(), -1
    while True:
        with open(pids_file) as f:
            pids = [int(p) for p in f.read().split()]
        if len(pids) != size:
            quiet_since, size = time.monotonic(), len(pids)
        left = [p for p in pids if testlib.alive(p)]
        quiet = time.monotonic() - quiet_since >= 1
        if (not left and quiet) or time.monotonic() > deadline:
            return pids, left if quiet else left + ["(still noting)"]
        time.sleep(0.05)


def run(bindir, args, env_extra=None, program="hostile_processes", **kw):
    return testlib.run([os.path.join(bindir, program), "--seed", "1", *args], env_extra, timeout=60, **kw)


CHAINS = ((["--timeout", "0.5", "chain", "after"], "a fork chain of a test that timed out"),
          (["--jobs", "2", "--timeout", "0.5", "chain", "after"],
           "a fork chain of a test that timed out, with --jobs 2"))
DAEMONS = ((["daemon", "after"], "a daemon of a passing test"),
           (["--jobs", "2", "daemon", "after"], "a daemon of a passing test, with --jobs 2"),
           # Two in one list of children: each pid read from it whole.
           (["daemon", "daemon", "after"], "two daemons of passing tests"))


def processes_end_with_the_run(bindir, program, probes=DAEMONS + CHAINS, where=""):
    for args, name in probes:
        with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as folder:
            pids_file = os.path.join(folder, "pids")
            open(pids_file, "w").close()
            proc = run(bindir, args, {"HOSTILE_PIDS": pids_file}, program, stdin=subprocess.DEVNULL)
            pids, left = left_running(pids_file)
        check(f"{program}: {name}{where}: ends with the run ({len(pids)} noted)", pids and not left and b"after" in proc.stdout,
              f"still running: {left}\n{proc.stdout.decode(errors='replace')}")


def busy_machine(crowd=1000, churners=4):
    """Starts the crowd and the churn; returns their pids, or None when the
    machine lets no more processes be made."""
    pids = []
    try:
        for _ in range(crowd):
            pid = os.fork()
            if pid == 0:
                signal.pause()
                os._exit(0)
            pids.append(pid)
        for _ in range(churners):
            pid = os.fork()
            if pid == 0:
                while True:
                    child = os.fork()
                    if child == 0:
                        os._exit(0)
                    os.waitpid(child, 0)
            pids.append(pid)
    except OSError as error:
        print(f"skipped: the busy machine: {error}")
        end_busy_machine(pids)
        return None
    return pids


def end_busy_machine(pids):
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    for pid in pids:
        os.waitpid(pid, 0)


def chains_on_a_busy_machine(bindir):
    pids = busy_machine()
    if pids is None:
        return
    try:
        for program in ("hostile_processes", "internal_walk"):
            processes_end_with_the_run(bindir, program, CHAINS, " on a busy machine")
    finally:
        end_busy_machine(pids)


def control_c(bindir):
    for jobs in ([], ["--jobs", "2"]) * 5:
        proc = subprocess.Popen([os.path.join(bindir, "hostile_processes"), "--seed", "1", *jobs, "chain", "after"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True, env=testlib.clean_env())
        time.sleep(0.5)
        os.killpg(proc.pid, signal.SIGINT)
        out, _ = proc.communicate(timeout=20)
        label = f"^C to the process group{' with --jobs 2' if jobs else ''}"
        want = b"Running test suite with seed 0x00000001...\nchain" + b" " * 32 + b"\n"
        check(f"{label}: no result for the interrupted test, no next test, death by SIGINT",
              out == want and proc.returncode == -signal.SIGINT, f"{proc.returncode} {out!r}")


def standard_input(bindir):
    serial = run(bindir, ["reads stdin"], input=b"x")
    parallel = run(bindir, ["--jobs", "2", "reads stdin"], input=b"x")
    check("serially a test reads the runner's standard input", b"stdin: x\n" in serial.stdout, repr(serial.stdout))
    check("under --jobs a test reads an empty standard input", b"stdin: end of /dev/null\n" in parallel.stdout,
          repr(parallel.stdout))
    closed = run(bindir, ["--jobs", "2", "reads stdin"], stdin=subprocess.DEVNULL, preexec_fn=lambda: os.close(0))
    check("under --jobs a runner without standard input gives a test an empty one",
          b"stdin: end of /dev/null\n" in closed.stdout, repr(closed.stdout))
    # Without an eventfd either, a lane's socket is descriptor 0, and is closed at the end all the same.
    ends = run(bindir, ["--fail", "eventfd", "1", "100", "a", "b"], {"VETRA_JOBS": "2"}, "internal_faults",
               stdin=subprocess.DEVNULL, preexec_fn=lambda: os.close(0))
    check("under --jobs a runner without standard input or an eventfd ends its lanes",
          ends.returncode == 0 and b"2 of 2 (100%)" in ends.stdout, repr(ends.stdout))


def main():
    bindir = sys.argv[1]
    # Trees read from the kernel's lists of children, and by a walk over
    # every process, as on kernels without those lists.
    processes_end_with_the_run(bindir, "hostile_processes")
    processes_end_with_the_run(bindir, "internal_walk")
    chains_on_a_busy_machine(bindir)
    control_c(bindir)
    standard_input(bindir)
    return testlib.status()


if __name__ == "__main__":
    sys.exit(main())
