#!/usr/bin/env python3
"""vetra under Bazel itself: tarnel as a cc_test with shard_count = 3, and a
fixture with a failing and a skipped test, built and tested offline by
Debian's bazel-bootstrap. The repositories Bazel would download are given as
the local stand-ins in tests/bazel/stand-ins, and platforms as Debian's
bazel-platforms. Checks:

  * each shard's test.xml is vetra's own JUnit report, valid against the
    schemas (tests/testlib.py's validate_junit), and the three shards together ran each of tarnel's tests once;
  * --test_filter (TESTBRIDGE_TEST_ONLY) selects tests by name;
  * the failing fixture fails its target, and its report names the failing
    test;
  * registered tests (one of them data-driven) pass in two shards that
    together run each configuration once;
  * a suite with a slow tail (tests/bazel/tail.c) in four shards, first by
    index, then with VETRA_SHARD_TIMES (--test_env) naming the first run's
    four test.xml files merged into one: the second run's shards together
    run each configuration once, and its slowest shard (the sum of its
    report's times) is faster than the first run's.

Where bazel is not installed the check says so and is skipped (status 77).

Bazel runs in batch mode (no server is left behind) with its output base
under BUILD_DIR.

    bazel_check.py BUILD_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import time

import testlib
from testlib import check

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STANDINS = os.path.join(SOURCE, "tests", "bazel", "stand-ins")
TARNEL = ["fibonacci base cases", "fibonacci advanced cases", "sum odd array", "sum even array", "bit count"]


def bazel(root, *args):
    startup = ["bazel", f"--output_user_root={root}", "--batch"]
    options = [f"--override_repository=rules_cc={STANDINS}/rules_cc",
               f"--override_repository=rules_java={STANDINS}/rules_java",
               f"--override_repository=remote_coverage_tools={STANDINS}/remote_coverage_tools",
               "--override_repository=platforms=/usr/share/bazel/tools/platforms",
               "--symlink_prefix=/", "--noshow_progress", "--color=no", "--curses=no"]
    command = args[0]
    return subprocess.run(startup + [command] + (options if command != "info" else options[:4]) + list(args[1:]),
                          cwd=SOURCE, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, errors="replace", env=testlib.clean_env())


def testcases(path):
    with open(path, errors="replace") as f:
        return re.findall(r'<testcase name="([^"]*)"', f.read())


def shard_reports(testlogs, target, shards):
    return [os.path.join(testlogs, target, f"shard_{i}_of_{shards}", "test.xml") for i in range(1, shards + 1)]


TAIL = sorted(f"{test} [ms={ms}]" for test, values in (("a", [900, 800, 700, 600, 5, 6]), ("b", range(1, 7)),
                                                       ("c", range(1, 7)), ("d", range(1, 7))) for ms in values)


def shard_load(report):
    """The configurations a shard's report lists, and the sum of their times."""
    with open(report, errors="replace") as f:
        text = f.read()
    cases = re.findall(r'<testcase name="([^"]*)" classname="[^"]*" time="([0-9.]+)"', text)
    return [name for name, _ in cases], sum(float(t) for _, t in cases)


def merged_reports(reports, path):
    """The shards' test.xml files as one report: each one's <testsuites> nested in one."""
    with open(path, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<testsuites name="merged">\n')
        for report in reports:
            with open(report, errors="replace") as f:
                text = f.read()
            out.write(re.sub(r"^<\?xml[^>]*\?>\n", "", text))
        out.write("</testsuites>\n")


def shards_by_time(root, testlogs):
    reports = shard_reports(os.path.join(testlogs, "tests", "bazel"), "tail", 4)
    loads = {}
    for how, extra in (("by index", []), ("by time", ["--test_env=VETRA_SHARD_TIMES=" + os.path.join(root, "merged.xml")])):
        run = bazel(root, "test", "//tests/bazel:tail", "--test_output=errors", *extra)
        found = [shard_load(r) if os.path.exists(r) else ([], 0.0) for r in reports]
        names = sorted(n for ran, _ in found for n in ran)
        check(f"the slow tail passes in 4 shards {how}, which together ran each configuration once",
              run.returncode == 0 and names == TAIL, f"status {run.returncode}, ran {names}\n{run.stdout[-2000:]}")
        loads[how] = [load for _, load in found]
        print(f"  shards {how}: " + ", ".join(f"{load:.2f} s" for load in loads[how]))
        if how == "by index":
            merged_reports([r for r in reports if os.path.exists(r)], os.path.join(root, "merged.xml"))
    check(f"dealt by the first run's times, the slowest shard ({max(loads['by time']):.2f} s) is faster than by "
          f"index ({max(loads['by index']):.2f} s)", max(loads["by time"]) < max(loads["by index"]))


def main():
    if shutil.which("bazel") is None:
        print("skip: bazel is not installed, so vetra is not proven under it here "
              "(apt-get install bazel-bootstrap bazel-platforms; .ci/run does)")
        return 77
    root = os.path.abspath(os.path.join(sys.argv[1], "bazel"))
    started = time.monotonic()
    info = bazel(root, "info", "bazel-testlogs")
    testlogs = info.stdout.strip().splitlines()[-1] if info.returncode == 0 else ""
    check("bazel info names the test logs", info.returncode == 0 and os.path.isabs(testlogs), info.stdout)
    if testlib.problems:
        return 1

    run = bazel(root, "test", "//:tarnel", "--test_output=errors")
    check("bazel test //:tarnel passes in 3 shards", run.returncode == 0, run.stdout[-4000:])
    names = []
    for report in shard_reports(testlogs, "tarnel", 3):
        ok, detail = testlib.validate_junit(report) if os.path.exists(report) else (False, "missing")
        with open(report, errors="replace") if os.path.exists(report) else open(os.devnull) as f:
            ours = '<testsuites name="tarnel"' in f.read()
        check(f"{os.path.relpath(report, testlogs)} is vetra's report, valid JUnit", ok and ours, detail)
        names += testcases(report) if os.path.exists(report) else []
    check("the three shards together ran each of tarnel's tests once", sorted(names) == sorted(TARNEL),
          f"ran: {names}")

    run = bazel(root, "test", "//:tarnel", "--test_filter=bit", "--test_output=errors")
    names = [n for r in shard_reports(testlogs, "tarnel", 3) if os.path.exists(r) for n in testcases(r)]
    check("--test_filter=bit runs only bit count", run.returncode == 0 and names == ["bit count"],
          f"status {run.returncode}, ran {names}\n{run.stdout[-2000:]}")

    run = bazel(root, "test", "//tests/bazel:fixture", "--test_output=errors")
    report = os.path.join(testlogs, "tests", "bazel", "fixture", "test.xml")
    text = open(report, errors="replace").read() if os.path.exists(report) else ""
    failing = re.search(r'<testcase name="fails"[^>]*>\s*<(failure|error) message="[^"]*assertion failed: 1 \+ 1 == 3',
                        text)
    skipped = re.search(r'<testcase name="skips"[^>]*>\s*<skipped/>', text)
    check("the failing fixture fails its target", run.returncode == 3, f"status {run.returncode}\n{run.stdout[-2000:]}")
    check("its report names the failing test and the skipped one", bool(failing and skipped), text[-2000:])
    run = bazel(root, "test", "//tests/bazel:registered", "--test_output=errors")
    names = [n for r in shard_reports(os.path.join(testlogs, "tests", "bazel"), "registered", 2) if os.path.exists(r)
             for n in testcases(r)]
    check("registered tests pass in 2 shards, which together ran each configuration once",
          run.returncode == 0 and sorted(names) == sorted(["/r/one", "/r/two", "/r/three", "/r/words [case=a]", "/r/words [case=abc]"]),
          f"status {run.returncode}, ran {names}\n{run.stdout[-2000:]}")
    shards_by_time(root, testlogs)
    print(f"bazel: {time.monotonic() - started:.0f} s")
    return 1 if testlib.problems else 0


if __name__ == "__main__":
    sys.exit(main())
