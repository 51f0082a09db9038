#!/usr/bin/env python3
"""Rounds without an end (--until-fail without --repeat) end at an
interruption.

  * SIGINT or SIGTERM at a moment drawn at random (from a fixed seed, so
    that a failure can be run again) once the second round has begun, while
    a forked run of a passing test goes round after round, from the option
    and serially, from VETRA_UNTIL_FAIL=1, and under --jobs 2: the runner
    dies of that signal, ends the line it was printing and leaves no
    half-written report, also when the signal comes between two rounds.
  * The same for a --repeat whose rounds outlast the signal.
  * A runner of rounds, stopped thousands of times while its report is being
    written, never leaves SIGINT or SIGTERM to the program's disposition:
    in a round its own handler stands, between rounds the signals are held.
  * Under --no-fork, where no handler of the runner's stands, the runner
    dies of the signal too, through the program's disposition (the open
    line and the report are not looked at there).

    rounds_runs.py BINDIR
"""

import os
import random
import select
import signal
import subprocess
import sys
import tempfile
import time

import testlib
from testlib import check

RUNS = 12


def read_until(proc, marker, seconds):
    """What the program printed up to marker (or its end, or the time)."""
    seen = b""
    deadline = time.monotonic() + seconds
    while marker not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.1)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                break
            seen += chunk
    return seen


def interrupted(bindir, label, args, env_extra, forked, draw, second=b"Round 2\n"):
    """Runs the program RUNS times, each interrupted at a random moment
    once its second round has begun."""
    failures = []
    for run in range(RUNS):
        sig = signal.SIGINT if run % 2 == 0 else signal.SIGTERM
        delay = draw.random() * 0.1
        with tempfile.TemporaryDirectory() as folder:
            env = testlib.clean_env(dict(VETRA_JUNIT=os.path.join(folder, "r.xml"), **env_extra))
            proc = subprocess.Popen([os.path.join(bindir, args[0])] + args[1:], env=env, cwd=folder,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            begun = read_until(proc, second, 20)
            time.sleep(delay)
            proc.send_signal(sig)
            try:
                out, err = proc.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                out, err = proc.communicate()
            out = begun + out
            left = [n for n in os.listdir(folder) if n.startswith("r.xml")]
        what = f"run {run}, {sig.name} {delay:.3f} s into the second round"
        if proc.returncode != -sig:
            failures.append(f"{what}: status {proc.returncode}, stderr {err[-300:]!r}")
        elif second not in out:
            failures.append(f"{what}: ended before a second round: {out[-300:]!r}")
        elif forked and not out.endswith(b"\n"):
            failures.append(f"{what}: the last line is open: {out[-100:]!r}")
        elif forked and left:
            failures.append(f"{what}: half-written report left: {left}")
    check(f"{label}: each of {RUNS} interrupted runs dies of its signal, whole", not failures, "\n".join(failures))


def signal_bits(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1], 16)
    return 0


def stopped(pid):
    """Whether the process has stopped (or is gone, which ends the wait too)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(") ", 1)[-1][:1] in ("T", "t", "Z")
    except OSError:
        return True


def never_left_open(bindir):
    """Stops a runner of rounds thousands of times while its report is
    being written, and looks each time at what SIGINT and SIGTERM would
    meet: the run's own handler or a hold, never the program's disposition
    (which would leave the report half written). A round is short, so
    the samples fall between rounds too."""
    wanted = (1 << (signal.SIGINT - 1)) | (1 << (signal.SIGTERM - 1))
    open_samples, samples = [], 0
    with tempfile.TemporaryDirectory() as folder:
        env = testlib.clean_env(dict(VETRA_JUNIT=os.path.join(folder, "r.xml"), VETRA_REPEAT="100000000"))
        proc = subprocess.Popen([os.path.join(bindir, "traversal"), "--seed", "1", "/a/t"], env=env, cwd=folder,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 4
        while samples < 3000 and time.monotonic() < deadline and proc.poll() is None:
            os.kill(proc.pid, signal.SIGSTOP)
            while not stopped(proc.pid):
                time.sleep(0)
            if proc.poll() is not None:
                break
            if any(n.startswith("r.xml.") for n in os.listdir(folder)):
                samples += 1
                guarded = signal_bits(proc.pid, "SigCgt") | signal_bits(proc.pid, "SigBlk")
                if guarded & wanted != wanted:
                    open_samples.append(samples)
            os.kill(proc.pid, signal.SIGCONT)
        proc.kill()
        proc.wait()
    check(f"in {samples} samples of a runner of rounds writing its report, SIGINT and SIGTERM never meet the "
          "program's disposition", samples > 100 and not open_samples and proc.returncode == -signal.SIGKILL,
          f"{len(open_samples)} samples found them open; status {proc.returncode}")


def main():
    bindir = sys.argv[1]
    draw = random.Random(20261231)
    never_left_open(bindir)
    interrupted(bindir, "--until-fail alone", ["names", "--seed", "1", "--until-fail", "/f/e"], {}, True, draw)
    interrupted(bindir, "VETRA_UNTIL_FAIL=1", ["traversal", "--seed", "1", "/a/t"], {"VETRA_UNTIL_FAIL": "1"}, True,
                draw)
    interrupted(bindir, "--until-fail under --jobs 2", ["names", "--seed", "1", "--jobs", "2", "--until-fail", "/f/e"],
                {}, True, draw)
    interrupted(bindir, "VETRA_REPEAT", ["traversal", "--seed", "1", "/a/t"], {"VETRA_REPEAT": "100000000"}, True,
                draw, second=b"Round 2 of 100000000\n")
    interrupted(bindir, "--until-fail under --no-fork", ["names", "--seed", "1", "--no-fork", "--until-fail", "/f/e"],
                {}, False, draw)
    return testlib.status()


if __name__ == "__main__":
    sys.exit(main())
