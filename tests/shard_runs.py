#!/usr/bin/env python3
"""Reports read back by the program that wrote them, and the JUnit reader
under hostile files:

  * --rerun-failed from a run's own JUnit report runs exactly the
    configurations that report shows failed or erred, named as it names
    them (markup, control bytes, quoted echoes; table tests and registered
    ones), serially, in process and under --jobs; its own report then holds those and no other;
  * shards dealt by --shard-times from a run's report, and by index, for
    2, 3, 5 and 8 shards in each mode: together they run every
    configuration once, and every shard computes its part alone;
  * the reader never crashes or hangs and keeps its memory bounded: a 64
    MiB attribute, a name past the cap (left out, with a Warning), 200,000
    testcases, elements nested past 1,024 (refused), a NUL byte, random
    bytes; the peak memory of the run stays well under the file's size.

    shard_runs.py BINDIR
"""

import os
import random
import re
import resource
import subprocess
import sys
import tempfile

import testlib
from testlib import check

NAME = re.compile(rb'<testcase name="([^"]*)"')
FAILED = re.compile(rb'<testcase name="([^"]*)"[^>]*>\n      <(?:failure|error) ')
MODES = [[], ["--no-fork"], ["--jobs", "3"]]


def run(program, args, folder, extra=None):
    return testlib.run([program, "--seed", "1"] + args, extra, cwd=folder)


def names(path, pattern=NAME):
    with open(path, "rb") as f:
        return pattern.findall(f.read())


def rerun_round_trip(bindir):
    for fixture, selection in (("shards", []), ("reports", ["--filter", "-r/crash:r/big/*"]), ("registered", [])):
        program = os.path.join(bindir, fixture)
        for mode in MODES:
            with tempfile.TemporaryDirectory() as folder:
                run(program, mode + ["--junit", "first.xml"] + selection, folder)
                failed = names(os.path.join(folder, "first.xml"), FAILED)
                again = run(program, mode + ["--rerun-failed", "first.xml", "--junit", "second.xml"] + selection,
                            folder)
                ran = names(os.path.join(folder, "second.xml"))
                label = f"{fixture} {' '.join(mode) or 'forked'}"
                check(f"{label}: the rerun runs the {len(failed)} configurations that failed, and only those",
                      len(failed) >= 2 and ran == failed, f"failed: {failed}\nran: {ran}")
                line = f"Info: rerunning {len(failed)} of {len(failed)} failed configurations in 'first.xml'\n"
                check(f"{label}: the rerun says how many it found", line.encode() in again.stderr,
                      again.stderr.decode(errors="replace"))
                # What the rerun left failed is what it ran: a second rerun
                # from its report runs the same again.
                run(program, mode + ["--rerun-failed", "second.xml", "--junit", "third.xml"] + selection, folder)
                check(f"{label}: a rerun of the rerun runs the same",
                      names(os.path.join(folder, "third.xml")) == failed)


def shard_unions(bindir):
    program = os.path.join(bindir, "shards")
    with tempfile.TemporaryDirectory() as folder:
        run(program, ["--junit", "all.xml"], folder)
        everything = sorted(names(os.path.join(folder, "all.xml")))
        for mode in MODES:
            for total in (2, 3, 5, 8):
                for times in (["--shard-times", "all.xml"], []):
                    union = []
                    for index in range(total):
                        report = f"shard{index}.xml"
                        run(program, mode + times + ["--junit", report], folder,
                            {"VETRA_TOTAL_SHARDS": str(total), "VETRA_SHARD_INDEX": str(index)})
                        union += names(os.path.join(folder, report))
                    how = "by time" if times else "by index"
                    check(f"{' '.join(mode) or 'forked'}, {total} shards {how}: each of the {len(everything)} "
                          f"configurations runs once", sorted(union) == everything,
                          f"expected {everything}\ngot {sorted(union)}")


# A small process that forks the program and reports its peak memory: the
# peak of a process counts what it held before exec, so the program must
# not be forked from this script, which holds the files it wrote.
MEASURE = """
import os, sys
pid = os.fork()
if pid == 0:
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
os.write(2, b"peak=%d\\n" % usage.ru_maxrss)
sys.exit(os.waitstatus_to_exitcode(status))
"""


def peak_run(program, args, folder):
    """Runs the program; its exit status, standard error and peak memory in KiB."""
    proc = subprocess.run([sys.executable, "-c", MEASURE, program] + args, cwd=folder, env=testlib.clean_env(),
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
    err = proc.stderr.decode(errors="replace")
    peak = re.search(r"peak=(\d+)\n$", err)
    return proc.returncode, err, int(peak.group(1)) if peak else -1


def hostile_files(bindir):
    program = os.path.join(bindir, "shards")
    rng = random.Random(7)
    big = 64 << 20
    files = {
        "huge_attribute.xml": (b'<testsuites><testsuite name="' + b"x" * big + b'"><testcase name="s/b"><failure/>'
                               b'</testcase></testsuite></testsuites>', 0, "Info: rerunning 1 of 1 failed"),
        "long_name.xml": (b'<testsuites><testcase name="' + b"n" * (2 << 20) + b'"><failure/></testcase>'
                          b'<testcase name="s/b"><error/></testcase></testsuites>', 0,
                          "Warning: the JUnit report 'long_name.xml' holds more than vetra keeps"),
        "many.xml": (b"<testsuites>" + b"".join(b'<testcase name="s/gone %d" time="0.1"><failure/></testcase>' % i
                                                for i in range(200000)) + b"</testsuites>", 0,
                     "Info: rerunning 0 of 200000 failed configurations in 'many.xml' (200000 no longer exist)"),
        "deep.xml": (b"<a>" * 1100 + b"</a>" * 1100, 1, "malformed XML at line 1 (elements nested deeper than 1024)"),
        "nul.xml": (b"<testsuites>\n<testcase name=\"s/b\">\0</testcase></testsuites>", 1,
                    "malformed XML at line 2 (a NUL byte)"),
        "random.xml": (bytes(rng.randrange(1, 256) for _ in range(1 << 20)), 1, "Error: unable to read the JUnit report"),
        "entities.xml": (b'<t><testcase name="' + b"&amp;&#;&#x;&bogus;&#1114112;&" * 20000 + b'"/></t>', 0,
                         "Info: no failed configuration"),
    }
    with tempfile.TemporaryDirectory() as folder:
        sizes = {}
        for name, (data, _, _) in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
            sizes[name] = len(data)
        for name, (_, status, said) in files.items():
            code, err, peak = peak_run(program, ["--seed", "1", "--filter", "s/a:s/b", "--rerun-failed", name],
                                       folder)
            expected_code = 1 if status or "rerunning 1" in said or name == "long_name.xml" else 0
            check(f"{name} ({sizes[name] >> 10} KiB): ends with status {expected_code} saying {said!r}",
                  code == expected_code and said in err, f"status {code}, stderr: {err[:2000]}")
            # 64 MiB is the cap on names kept; a file is never held whole.
            if sizes[name] > 32 << 20:
                check(f"{name}: the peak memory ({peak} KiB) stays far below the file's size",
                      0 < peak < (sizes[name] >> 10) // 4, f"peak {peak} KiB")


def main():
    bindir = sys.argv[1]
    rerun_round_trip(bindir)
    shard_unions(bindir)
    hostile_files(bindir)
    return testlib.status()


if __name__ == "__main__":
    sys.exit(main())
