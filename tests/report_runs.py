#!/usr/bin/env python3
"""Report checks that a case file cannot mask or hold:

  * JUnit's run-dependent attributes, valid against the schemas as written
    (tests/testlib.py's validate_junit): hostname is gethostname(), timestamp
    reads YYYY-MM-DDThh:mm:ss (UTC, within a minute of the run), every time
    reads S.NNNNNNNNN, a suite's time is the sum of its tests' and the
    report's the sum of its suites'; a test that sleeps 0.2 s reports at
    least that, serial and under --jobs;
  * the program's name when argv[0] is the only argument;
  * names, Error lines and captures with tab, newline and carriage return
    read back by an XML parser as the same text, in a valid report;
  * a character across the capture's 64 KiB read boundary arrives whole,
    and an Error line past 4 KiB gives a message cut at 4,095 bytes;
  * a report whose last flush meets a full disk fails the run with its line
    and leaves no temporary file, and one whose buffers in /tmp meet a full
    disk fails with its cause and leaves the earlier report as it was (small
    tmpfs mounts in a mount namespace of their own; skipped with 77 where
    none can be made);
  * a test that crashes the runner or calls exit in process leaves the
    earlier reports as they were and no temporary file beside them;
  * a test ended at its time limit (1 s) reports less than twice the limit;
  * Bazel's premature-exit file is made with mode 0644 under umask 022,
    and so is a report;
  * a report path that is no regular file is written in place and stays
    what it was: a character device (a null and a full one, made with
    mknod in a folder of the check's own; skipped where mknod is not
    allowed), a pipe to a reader; a link is followed and stays a link;
  * under a file size limit a capture that reaches it is told (EFBIG), the
    runner survives its own line and the report's failure, and the next
    test runs; a test's child has SIGXFSZ's default disposition;
  * SIGTERM from a test and from a death check's statement (with a
    pattern and without): the runner dies of it, the earlier reports stay,
    no temporary file is left, the statement and its helper are gone;
  * a report folder's link pointed elsewhere during the run: both reports
    whole where it named, nothing in the other folder;
  * a report over the running program, a hard link to it, a library it
    runs or another running program is refused before anything runs
    (each of these in every mode where it can happen).

    report_runs.py BINDIR
"""

import datetime
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

import testlib
from testlib import check

SECONDS = re.compile(r"\d+\.\d{9}$")


def run(argv, folder, env_extra=None, executable=None):
    return testlib.run(argv, env_extra, executable=executable, cwd=folder, preexec_fn=lambda: os.umask(0o022))


def nanoseconds(text):
    whole, fraction = text.split(".")
    return int(whole) * 10**9 + int(fraction)


def attributes(program, jobs):
    label = f"JUnit attributes{' under --jobs 4' if jobs else ''}"
    with tempfile.TemporaryDirectory() as folder:
        args = [program, "--seed", "1", "--junit", "out.xml"] + (["--jobs", "4"] if jobs else []) + [
            "plain", "counts/", "slow/"]
        before = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)
        run(args, folder)
        after = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
        check(f"{label}: the report, its attributes as written, is valid JUnit",
              *testlib.validate_junit(os.path.join(folder, "out.xml")))
        root = ET.parse(os.path.join(folder, "out.xml")).getroot()
    suites = root.findall("testsuite")
    times = [root.get("time")] + [e.get("time") for e in root.iter() if e.tag in ("testsuite", "testcase")]
    check(f"{label}: every time reads S.NNNNNNNNN", all(SECONDS.match(t or "") for t in times), str(times))
    if not all(SECONDS.match(t or "") for t in times):
        return
    check(f"{label}: the report's time is the sum of its suites'",
          nanoseconds(root.get("time")) == sum(nanoseconds(s.get("time")) for s in suites))
    check(f"{label}: each suite's time is the sum of its tests'",
          all(nanoseconds(s.get("time")) == sum(nanoseconds(c.get("time")) for c in s.findall("testcase"))
              for s in suites))
    slept = [c for c in root.iter("testcase") if c.get("name") == "slow/sleep"]
    check(f"{label}: a test that sleeps 0.2 s reports at least that",
          len(slept) == 1 and nanoseconds(slept[0].get("time")) >= 200000000, str([c.get("time") for c in slept]))
    check(f"{label}: hostname is gethostname()", all(s.get("hostname") == socket.gethostname() for s in suites),
          str([s.get("hostname") for s in suites]))
    stamps = []
    for s in suites:
        try:
            stamps.append(datetime.datetime.strptime(s.get("timestamp"), "%Y-%m-%dT%H:%M:%S"))
        except (TypeError, ValueError):
            stamps.append(None)
    check(f"{label}: timestamp reads YYYY-MM-DDThh:mm:ss in UTC, taken during the run",
          all(t is not None and before <= t <= after for t in stamps) and
          all(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d", s.get("timestamp")) for s in suites),
          str([s.get("timestamp") for s in suites]))


def program_name_alone(program):
    with tempfile.TemporaryDirectory() as folder:
        proc = run(["report_edges"], folder, {"VETRA_JUNIT": "out.xml", "TESTBRIDGE_TEST_ONLY": "plain"}, program)
        root = ET.parse(os.path.join(folder, "out.xml")).getroot()
    names = [root.get("name")] + [s.get("name") for s in root.findall("testsuite")]
    check("argv[0] alone, without a folder: the report and the empty prefix's suite take its name",
          proc.returncode == 0 and names == ["report_edges", "report_edges"], f"{proc.returncode} {names}")


def control_bytes(program):
    name = "text/tab\there cr\rthere new\nline"
    with tempfile.TemporaryDirectory() as folder:
        run([program, "--seed", "1", "--junit", "out.xml", "--tap", "out.tap", "text/tab"], folder)
        check("a report with tab, newline and carriage return in a name and a message is valid JUnit",
              *testlib.validate_junit(os.path.join(folder, "out.xml")))
        root = ET.parse(os.path.join(folder, "out.xml")).getroot()
        with open(os.path.join(folder, "out.tap"), "rb") as f:
            tap = f.read()
    case = root.find("testsuite/testcase")
    failure = case.find("failure") if case is not None else None
    check("tab, newline and carriage return in a name read back as written",
          case is not None and case.get("name") == name, repr(case.get("name") if case is not None else None))
    check("tab and carriage return in an Error line read back in the message",
          failure is not None and failure.get("message") == "tab\there cr\rthere",
          repr(failure.get("message") if failure is not None else None))
    body = "Error: tab\there cr\rthere\nnext\tline\r\n"
    check("the capture reads back byte for byte in the failure, once",
          failure is not None and failure.text == body and case.find("system-err") is None,
          repr(failure.text if failure is not None else None))
    check("TAP writes them as visible escapes on the test's line",
          b"not ok 1 - text/tab\\x09here cr\\x0Dthere new\\x0Aline\n" in tap, tap[:200].decode(errors="replace"))


def long_captures(program):
    with tempfile.TemporaryDirectory() as folder:
        run([program, "--seed", "1", "--junit", "out.xml", "--tap", "out.tap", "big/straddle", "big/long"], folder)
        root = ET.parse(os.path.join(folder, "out.xml")).getroot()
        with open(os.path.join(folder, "out.tap"), encoding="utf-8") as f:
            tap = f.read()
    cases = {c.get("name"): c for c in root.iter("testcase")}
    straddle = cases.get("big/straddle")
    whole = "a" * 65535 + "\u20ac end\n"
    check("a character across the 64 KiB read boundary arrives whole in JUnit",
          straddle is not None and straddle.find("failure").text == whole)
    check("... and in TAP", "    " + "a" * 65535 + "\u20ac end\n  ...\n" in tap)
    long_error = cases.get("big/long error")
    message = long_error.find("failure").get("message") if long_error is not None else ""
    check("an Error line past 4 KiB gives a message of its first 4,095 bytes, the capture whole",
          message == "x" * 4095 and long_error.find("failure").text == "Error: " + "x" * 5000 + "\n",
          f"{len(message)} bytes")
    check("... and the same message in TAP", f'  message: "{"x" * 4095}"\n' in tap)


def long_failed_try(bindir):
    """A failed try's capture keeps its first and last 64 KiB in the report,
    with a line saying how much was left out, serially and from a lane."""
    for extra in ([], ["--jobs", "2"]):
        with tempfile.TemporaryDirectory() as folder:
            run([os.path.join(bindir, "retries"), "--seed", "1", "--retries", "1", "--junit", "out.xml", *extra,
                 "long first try"], folder)
            root = ET.parse(os.path.join(folder, "out.xml")).getroot()
        flaky = root.find(".//testcase/flakyFailure")
        text = flaky.find("system-err").text if flaky is not None and flaky.find("system-err") is not None else ""
        whole = "".join(f"{i:099d}\n" for i in range(2000)) + "end\n"
        keeps = 1 << 16
        check(f"a failed try's long capture keeps its two ends{' under --jobs' if extra else ''}",
              text == whole[:keeps] + f"\n[vetra: {len(whole) - 2 * keeps} bytes left out]\n" + whole[-keeps:],
              f"{len(text)} bytes: {text[:80]!r} ... {text[-80:]!r}")


def full_disk_at_the_last_flush(program):
    unshare = shutil.which("unshare")
    probe = subprocess.run([unshare, "-m", "true"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL) if unshare else None
    if probe is None or probe.returncode != 0:
        testlib.skip("a full disk", "it needs a mount namespace (root)")
        return
    with tempfile.TemporaryDirectory() as folder:
        small = os.path.join(folder, "small")
        os.mkdir(small)
        script = 'mount -t tmpfs -o size=64k vetra-full "$1" && shift && exec "$@"'
        proc = run([unshare, "-m", "--propagation", "private", "sh", "-c", script, "sh", small, program,
                    "--seed", "1", "--junit", "small/out.xml", "big/much"], folder)
        want = b"Error: unable to write report 'small/out.xml': No space left on device (28)\n"
        check("a full disk at the report's last flush fails the run with its line",
              proc.returncode == 1 and proc.stderr.endswith(want), f"{proc.returncode} {proc.stderr[-200:]!r}")
        check("... and leaves no temporary file", os.listdir(small) == [], str(os.listdir(small)))
    # The writer's own buffers, in a /tmp of 200 KiB: the run fails with the
    # cause and the report of an earlier run stays as it was.
    # The report lies outside /tmp, and the program is reached through the
    # working folder, which stays usable when the build itself lies in /tmp.
    folder = tempfile.mkdtemp(dir="/var/tmp")
    report = os.path.join(folder, "out.xml")
    with open(report, "w") as f:
        f.write("previous")
    script = 'cd "$1" && shift && mount -t tmpfs -o size=200k vetra-full /tmp && exec ./report_edges "$@"'
    proc = run([unshare, "-m", "--propagation", "private", "sh", "-c", script, "sh", os.path.dirname(program),
                "--seed", "1", "--junit", report, "big/much"], folder)
    with open(report) as f:
        kept = f.read()
    check("a full /tmp under the report's buffers fails the run with its cause",
          proc.returncode == 1 and b"unable to write report" in proc.stderr and
          b"No space left on device (28)" in proc.stderr, f"{proc.returncode} {proc.stderr[-300:]!r}")
    check("... and the earlier report stays as it was", kept == "previous", kept[:100])
    # The capture itself in that /tmp: the test's 300 KiB cannot all fit, and
    # the replay says so, with the cause, in every mode.
    cut = b"[vetra: the capture may lack some of the output: No space left on device (28)]\n"
    for mode in ([], ["--jobs", "2"], ["--no-fork"]):
        proc = run([unshare, "-m", "--propagation", "private", "sh", "-c", script, "sh", os.path.dirname(program),
                    "--seed", "1", *mode, "big/much"], folder)
        check(f"a capture cut short by a full /tmp ends its replay with the cause {mode}",
              proc.returncode == 1 and proc.stderr.endswith(b"m\n" + cut) and len(proc.stderr) < 300 * 1024,
              f"{proc.returncode} {len(proc.stderr)} {proc.stderr[-300:]!r}")
    shutil.rmtree(folder, ignore_errors=True)


def runner_ended_in_process(bindir):
    for label, argv, said in (("a crash", ["misuse", "--seed", "1", "--no-fork", "crash/segv"], b"runner killed by signal"),
                              ("an exit", ["exit_in_process", "--seed", "1", "--no-fork"], b"test called exit")):
        with tempfile.TemporaryDirectory() as folder:
            for name in ("out.xml", "out.tap"):
                with open(os.path.join(folder, name), "w") as f:
                    f.write("earlier\n")
            proc = run([os.path.join(bindir, argv[0])] + argv[1:], folder,
                       {"VETRA_JUNIT": "out.xml", "VETRA_TAP": "out.tap"})
            kept = []
            for name in ("out.xml", "out.tap"):
                with open(os.path.join(folder, name)) as f:
                    kept.append(f.read())
            check(f"{label} in process leaves the earlier reports and no temporary file",
                  proc.returncode != 0 and said in proc.stderr and kept == ["earlier\n"] * 2 and
                  sorted(os.listdir(folder)) == ["out.tap", "out.xml"],
                  f"status {proc.returncode}, {proc.stderr[-200:]!r}, {kept}, {os.listdir(folder)}")


def timed_out(bindir):
    with tempfile.TemporaryDirectory() as folder:
        run([os.path.join(bindir, "limits"), "--seed", "1", "--timeout", "1", "--junit", "out.xml", "hang"], folder)
        case = ET.parse(os.path.join(folder, "out.xml")).getroot().find("testsuite/testcase")
    spent = nanoseconds(case.get("time")) if case is not None else None
    check("a test ended at its 1 s limit reports at least 1 s and less than 2 s",
          spent is not None and 1000000000 <= spent < 2000000000, str(spent))


def premature_exit_file_mode(bindir):
    with tempfile.TemporaryDirectory() as folder:
        run([os.path.join(bindir, "misuse"), "--seed", "1", "--no-fork", "crash/segv"], folder,
            {"TEST_PREMATURE_EXIT_FILE": "premature"})
        path = os.path.join(folder, "premature")
        mode = os.stat(path).st_mode & 0o7777 if os.path.exists(path) else None
    check("the premature-exit file is made with mode 0644", mode == 0o644, oct(mode) if mode is not None else "none")


def special_paths(program):
    with tempfile.TemporaryDirectory() as folder:
        run([program, "--seed", "1", "--junit", "plain.xml", "plain"], folder)
        mode = os.stat(os.path.join(folder, "plain.xml")).st_mode & 0o7777
        check("a report is made with mode 0644 under umask 022", mode == 0o644, oct(mode))
        with open(os.path.join(folder, "target.xml"), "w") as f:
            f.write("old")
        os.symlink("target.xml", os.path.join(folder, "link.xml"))
        run([program, "--seed", "1", "--junit", "link.xml", "plain"], folder)
        with open(os.path.join(folder, "target.xml")) as f:
            target = f.read()
        check("a link is followed: its target gets the report, the link stays",
              os.path.islink(os.path.join(folder, "link.xml")) and "<testsuites" in target, target[:200])
        fifo = os.path.join(folder, "pipe")
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        proc = run([program, "--seed", "1", "--tap", "pipe", "plain"], folder)
        got = reader.communicate(timeout=30)[0]
        check("a pipe is written in place and stays a pipe",
              proc.returncode == 0 and got.startswith(b"TAP version 13\n") and stat.S_ISFIFO(os.stat(fifo).st_mode),
              repr(got[:200]))
        try:
            os.mknod(os.path.join(folder, "null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            os.mknod(os.path.join(folder, "full"), 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        except OSError as e:
            testlib.skip("device nodes", f"they cannot be made here ({e})")
            return
        proc = run([program, "--seed", "1", "--junit", "null", "plain"], folder)
        check("a null device is written in place and stays a device",
              proc.returncode == 0 and stat.S_ISCHR(os.stat(os.path.join(folder, "null")).st_mode),
              proc.stderr.decode(errors="replace"))
        proc = run([program, "--seed", "1", "--junit", "full", "plain"], folder)
        check("a full device fails the run with its line and stays a device",
              proc.returncode == 1 and b"unable to write report 'full': No space left on device (28)" in proc.stderr
              and stat.S_ISCHR(os.stat(os.path.join(folder, "full")).st_mode), proc.stderr.decode(errors="replace"))
        check("no temporary file is left", not [n for n in os.listdir(folder) if ".xml." in n or "null." in n],
              str(os.listdir(folder)))


def file_size_limit(bindir):
    """Under a file size limit of 150 KiB a test writes 300 KiB to standard
    error: its capture stops at the limit (its child dies of SIGXFSZ), the
    runner's own line and the report fail with EFBIG instead of killing the
    runner, the next test runs, a child the test forks has SIGXFSZ's default
    disposition, and no temporary file is left."""
    import resource
    limit = 150 * 1024

    def limited():
        os.umask(0o022)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    for mode in ([], ["--no-fork"], ["--jobs", "2"]):
        with tempfile.TemporaryDirectory() as folder:
            proc = subprocess.run([os.path.join(bindir, "runner_hazards"), "--seed", "1", *mode, "--junit", "out.xml",
                                   "xfsz/"], cwd=folder, env=testlib.clean_env(), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, preexec_fn=limited)
            left = os.listdir(folder)
        word = b"FAIL " if mode == ["--no-fork"] else b"ERROR"
        want_out = (b"Running test suite with seed 0x00000001...\n" + b"xfsz/much".ljust(37) + b"[ " + word + b" ]\n" +
                    b"xfsz/disposition".ljust(37) + b"[ OK    ] [ # / # CPU ]\n" +
                    b"1 of 2 (50%) tests successful, 0 (0%) test skipped.\n")
        died = b"" if mode == ["--no-fork"] else b"Error: child killed by signal 25 (File size limit exceeded)\n"
        want_err = (died + b"m" * limit + b"\n[vetra: the capture may lack some of the output: File too large (27)]\n"
                    b"Error: unable to write report 'out.xml': File too large (27)\n")
        got_out = re.sub(rb"\d+\.\d{8}", b"#", proc.stdout)
        check(f"a capture at the file size limit {mode}: the run ends with its summary and the next test",
              proc.returncode == 1 and got_out == want_out, f"{proc.returncode} {got_out!r}")
        check(f"... the capture's replay ends with EFBIG's note, the report fails with it {mode}",
              proc.stderr == want_err, f"{len(proc.stderr)} bytes, {proc.stderr[:80]!r} ... {proc.stderr[-200:]!r}")
        check(f"... and no temporary file is left {mode}", left == [], str(left))


def interrupted_runs(bindir):
    """SIGTERM from the test, and from a death check's statement that started
    a helper (with a pattern, whose pipe the wait reads, and without), serially, in process and under --jobs: the earlier reports stay
    as they were, no temporary file is left, the runner dies of SIGTERM, and
    the statement and its helper are gone."""
    import time
    for test in ("stop/term", "stop/death check", "stop/matched death check"):
        for mode in ([], ["--no-fork"], ["--jobs", "2"]):
            with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as notes:
                for name in ("out.xml", "out.tap"):
                    with open(os.path.join(folder, name), "w") as f:
                        f.write("earlier\n")
                pids_file = os.path.join(notes, "pids")
                open(pids_file, "w").close()
                # Into files: a pipe the runner leaves behind ends the statement early.
                with open(os.path.join(notes, "out"), "w+b") as out, open(os.path.join(notes, "err"), "w+b") as err:
                    status = subprocess.run([os.path.join(bindir, "runner_hazards"), "--seed", "1", *mode, test],
                                            cwd=folder, stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=60,
                                            env=testlib.clean_env(dict(VETRA_JUNIT="out.xml", VETRA_TAP="out.tap",
                                                     HAZARDS_PIDS=pids_file))).returncode
                    out.seek(0)
                    err.seek(0)
                    proc = subprocess.CompletedProcess([], status, out.read(), err.read())
                kept = []
                for name in ("out.xml", "out.tap"):
                    with open(os.path.join(folder, name)) as f:
                        kept.append(f.read())
                left = sorted(os.listdir(folder))
                with open(pids_file) as f:
                    pids = [int(p) for p in f.read().split()]
                deadline = time.monotonic() + 10
                while pids and time.monotonic() < deadline and any(testlib.alive(p) for p in pids):
                    time.sleep(0.05)
            want = b"Running test suite with seed 0x00000001...\n" + test.encode().ljust(37) + b"\n"
            label = f"SIGTERM from {test} {mode}"
            check(f"{label}: the runner dies of it after ending the line",
                  proc.returncode == -signal.SIGTERM and proc.stdout == want and proc.stderr == b"",
                  f"{proc.returncode} {proc.stdout!r} {proc.stderr[-200:]!r}")
            check(f"{label}: the earlier reports stay and no temporary file is left",
                  kept == ["earlier\n"] * 2 and left == ["out.tap", "out.xml"], f"{kept} {left}")
            if test != "stop/term":
                check(f"{label}: the statement and its helper are gone",
                      len(pids) == 2 and not any(testlib.alive(p) for p in pids), str(pids))



def repointed_folder(bindir):
    """A test points the link that the reports' folder is named through at
    another folder: both reports are made in the folder the link named as
    the run began, and nothing is put in the other."""
    for mode in ([], ["--no-fork"], ["--jobs", "2"]):
        with tempfile.TemporaryDirectory() as folder:
            for name in ("a", "b"):
                os.mkdir(os.path.join(folder, name))
            os.symlink("a", os.path.join(folder, "cur"))
            proc = run([os.path.join(bindir, "runner_hazards"), "--seed", "1", *mode, "--junit", "cur/o.xml",
                        "--tap", "cur/o.tap", "link/"], folder,
                       {"HAZARDS_LINK": os.path.join(folder, "cur"), "HAZARDS_TARGET": "b"})
            made = sorted(os.listdir(os.path.join(folder, "a")))
            other = os.listdir(os.path.join(folder, "b"))
            moved = os.readlink(os.path.join(folder, "cur"))
            whole = made == ["o.tap", "o.xml"]
            if whole:
                cases = [c.get("name") for c in ET.parse(os.path.join(folder, "a", "o.xml")).getroot().iter("testcase")]
                with open(os.path.join(folder, "a", "o.tap")) as f:
                    whole = cases == ["link/repoint", "link/after"] and f.read().endswith("ok 2 - link/after\n1..2\n")
        check(f"a report folder's link pointed elsewhere during the run {mode}: both reports whole where it named",
              proc.returncode == 0 and moved == "b" and whole, f"{proc.returncode} {made} {proc.stderr[-300:]!r}")
        check(f"... and nothing in the other folder {mode}", other == [], str(other))


def running_programs(bindir):
    """A report path that names the running program (itself, through a hard
    link, from the variable), a library it runs, or another program that
    runs is refused before anything runs, and the files stay as they were."""
    with tempfile.TemporaryDirectory() as folder:
        program = os.path.join(folder, "prog")
        shutil.copy(os.path.join(bindir, "runner_hazards"), program)
        os.link(program, os.path.join(folder, "hard"))
        with open(program, "rb") as f:
            before = f.read()
        rows = [(["--junit", "./prog"], {}, "./prog"), (["--tap", "hard"], {}, "hard"),
                ([], {"VETRA_JUNIT": "prog"}, "prog")]
        original = os.path.join(folder, "original")
        shutil.copy(program, original)
        # A library the program runs: a copy of a small one, preloaded.
        library = next((p for p in ("/lib/x86_64-linux-gnu/libutil.so.1", "/usr/lib/x86_64-linux-gnu/libutil.so.1",
                                    "/lib64/libutil.so.1", "/usr/lib64/libutil.so.1") if os.path.exists(p)), None)
        if library is None:
            testlib.skip("a report over a preloaded library", "no libutil.so.1 to copy")
        else:
            shutil.copy(library, os.path.join(folder, "libcopy.so"))
            rows.append((["--junit", "libcopy.so"], {"LD_PRELOAD": os.path.join(folder, "libcopy.so"),
                                                      "ASAN_OPTIONS": "verify_asan_link_order=0"}, "libcopy.so"))
        sleeper = os.path.join(folder, "sleeper")
        shutil.copy(shutil.which("sleep"), sleeper)
        other = subprocess.Popen([sleeper, "30"])
        try:
            time.sleep(0.2)
            os.close(os.open(sleeper, os.O_WRONLY))
            testlib.skip("a report over a program another process runs",
                         "this kernel lets a running program's file be opened for writing")
        except OSError:
            rows.append((["--junit", "sleeper"], {}, "sleeper"))
        try:
            for args, env, shown in rows:
                if not os.path.exists(program) or os.path.getsize(program) != len(before):
                    os.unlink(program)  # a report over it, where the refusal failed
                    shutil.copy(original, program)
                    os.link(program, os.path.join(folder, "hard.new"))
                    os.rename(os.path.join(folder, "hard.new"), os.path.join(folder, "hard"))
                proc = run(["./prog", "--seed", "1", *args, "link/after"], folder, env)
                want = f"Error: unable to create report '{shown}': Text file busy (26)\n".encode()
                check(f"a report over a running program ({args or env}) is refused before anything runs",
                      proc.returncode == 1 and proc.stdout == b"" and proc.stderr == want,
                      f"{proc.returncode} {proc.stdout[:200]!r} {proc.stderr[-300:]!r}")
        finally:
            other.kill()
            other.wait()
        with open(program, "rb") as f:
            after = f.read()
        check("... and the program's file stays as it was", after == before and not
              [n for n in os.listdir(folder) if n.startswith(("prog.", "hard.", "sleeper.", "libcopy.so."))],
              str(os.listdir(folder)))
        if library is not None:
            with open(library, "rb") as f, open(os.path.join(folder, "libcopy.so"), "rb") as g:
                check("... and the library's copy stays as it was", f.read() == g.read())


def main():
    bindir = sys.argv[1]
    program = os.path.join(bindir, "report_edges")
    attributes(program, False)
    attributes(program, True)
    program_name_alone(program)
    control_bytes(program)
    long_captures(program)
    long_failed_try(bindir)
    full_disk_at_the_last_flush(program)
    runner_ended_in_process(bindir)
    timed_out(bindir)
    premature_exit_file_mode(bindir)
    special_paths(program)
    file_size_limit(bindir)
    interrupted_runs(bindir)
    repointed_folder(bindir)
    running_programs(bindir)
    return testlib.status()


if __name__ == "__main__":
    sys.exit(main())
