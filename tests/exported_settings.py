#!/usr/bin/env python3
"""The tests pass under a developer's exported settings. With every variable
that steers a vetra program exported, each set to a value that changes a run
(vetra's own, Bazel's, GoogleTest's, the terminal's; every name the
framework's sources read, and those naming a file pointed into a folder of
the check's own):

  * a program that inherits them runs otherwise than without them, so the
    checks below cannot pass for want of a setting that bites;
  * the case runner passes every row of cases/sharding.case (variables of
    its own, Bazel's files, a report validated);
  * report_runs.py passes (77, a part skipped, where it is not root);
  * the build's discovery (cmake/vetra_discover.cmake) registers every one
    of tarnel's tests;
  * the ENVIRONMENT_MODIFICATION given on the command line
    (tests/clean_environment.cmake's) unsets every name the framework reads,
    and CTest runs a discovered test of tarnel under the exported settings
    and passes it;
  * no file appears where the settings that name a file point.

    exported_settings.py BINDIR ENVIRONMENT_MODIFICATION

(the ENVIRONMENT_MODIFICATION's entries separated by blanks).
"""

import glob
import os
import re
import subprocess
import sys
import tempfile

import testlib
from testlib import check

SOURCE = testlib.REPOSITORY
READ = re.compile(r'"((?:VETRA|TEST|TESTBRIDGE|GTEST)_[A-Z0-9_]+)"|getenv\("([A-Za-z0-9_]+)"\)')
# A value that changes a run for each setting known; the paths go into the
# folder the check watches.
SETTINGS = {
    "VETRA_REPEAT": "2", "VETRA_SHUFFLE": "1", "VETRA_JOBS": "3", "VETRA_RETRIES": "2", "VETRA_UNTIL_FAIL": "1", "VETRA_SUMMARY": "1",
    "VETRA_FILTER": "x", "VETRA_NO_TESTS": "error", "VETRA_TIMEOUT": "1", "VETRA_EXACT_NAMES": "1",
    "VETRA_KEEP_TEMP": "1", "VETRA_EXIT_WITH_RESULT": "1",
    "VETRA_TOTAL_SHARDS": "2", "VETRA_SHARD_INDEX": "1", "TEST_TOTAL_SHARDS": "2", "TEST_SHARD_INDEX": "1",
    "TESTBRIDGE_TEST_ONLY": "x", "GTEST_FILTER": "x", "NO_COLOR": "1", "TERM": "xterm",
    "VETRA_LIST_CONFIGURATIONS": "1", "VETRA_SKIPPED_STATUS": "3",
}
PATHS = {"VETRA_JUNIT": "junit.xml", "VETRA_TAP": "tap.tap", "XML_OUTPUT_FILE": "x.xml",
         "TEST_PREMATURE_EXIT_FILE": "premature", "TEST_SHARD_STATUS_FILE": "status"}


def framework_reads():
    """The variable names the framework's sources read."""
    names = set()
    for path in glob.glob(os.path.join(SOURCE, "vetra", "*.cpp")) + glob.glob(os.path.join(SOURCE, "vetra", "*.h")):
        with open(path, encoding="utf-8") as f:
            names.update(a or b for a, b in READ.findall(f.read()))
    return names


def exported(watch):
    """The caller's environment with every setting exported."""
    env = dict(os.environ, **SETTINGS, **{name: os.path.join(watch, file) for name, file in PATHS.items()})
    for name in framework_reads() - set(env):
        env[name] = "x"
    return env


def main():
    bindir, modification = sys.argv[1], sys.argv[2]
    reads = framework_reads()
    check(f"the framework's sources read the settings known here ({len(reads)} names)",
          {"VETRA_JOBS", "VETRA_FILTER", "TEST_SHARD_INDEX", "XML_OUTPUT_FILE", "NO_COLOR"} <= reads, str(reads))
    reports = os.path.join(bindir, "reports")
    with tempfile.TemporaryDirectory() as scratch:
        plain = testlib.run([reports, "--seed", "1", "r/ok"], cwd=scratch)
        steered = subprocess.run([reports, "--seed", "1", "r/ok"], env=exported(scratch), cwd=scratch,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    check("the exported settings change a run of a program that inherits them",
          plain.returncode == 0 and (steered.returncode, steered.stdout) != (plain.returncode, plain.stdout),
          f"without: {plain.returncode} {plain.stdout!r}\nwith: {steered.returncode} {steered.stdout!r}")

    with tempfile.TemporaryDirectory() as watch:
        env = exported(watch)
        cases = os.path.join(SOURCE, "tests", "cases", "sharding.case")
        with open(cases, encoding="utf-8") as f:
            rows = [line[4:].strip() for line in f if line.startswith("=== ")]
        for row in rows:
            proc = subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "run_case.py"), cases, row, bindir],
                                  env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True, errors="replace", timeout=300)
            check(f"run_case.py sharding.case {row}", proc.returncode == 0, proc.stdout[-3000:])
        proc = subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "report_runs.py"), bindir], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              errors="replace", timeout=300)
        check("report_runs.py", proc.returncode in (0, 77), proc.stdout[-3000:])

        with tempfile.TemporaryDirectory() as build:
            names = os.path.join(build, "names.cmake")
            args = os.path.join(build, "args.cmake")
            with open(args, "w") as f:
                f.write("set(program_args \"\")\nset(per_test \"\")\nset(emulator \"\")\n")
            proc = subprocess.run(["cmake", f"-Dprogram={os.path.join(bindir, 'tarnel')}", f"-Dnames_file={names}",
                                   f"-Dargs_file={args}", "-Dkey=k", "-P",
                                   os.path.join(SOURCE, "cmake", "vetra_discover.cmake")],
                                  env=env, cwd=build, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, errors="replace", timeout=120)
            registered = open(names).read() if os.path.exists(names) else ""
        listed = testlib.run([os.path.join(bindir, "tarnel"), "--list"], text=True).stdout.splitlines()
        made = re.findall(r"^vetra_test\(\[=\[(.*)\]=\] \[=\[\]=\]\)$", registered, re.M)
        check("the build's discovery registers every one of tarnel's tests",
              proc.returncode == 0 and len(listed) == 5 and made == listed, proc.stdout + registered)

        unset = {entry.split("=", 1)[0] for entry in modification.split() if entry.endswith("=unset:")}
        check("CTest's environment for a test it starts directly unsets every name the framework reads",
              reads <= unset, f"not unset: {sorted(reads - unset)} (reconfigure after a new variable)")
        # CTest itself runs tarnel's test as the build registered it, in a
        # folder of its own, with the exported settings around it.
        with tempfile.TemporaryDirectory() as tests:
            include = os.path.join(os.path.dirname(bindir), "tarnel_vetra_include.cmake")
            with open(os.path.join(tests, "CTestTestfile.cmake"), "w") as f:
                f.write(f"include([==[{include}]==])\n")
            proc = subprocess.run(["ctest", "--test-dir", tests, "-R", "^tarnel[.]bit count$", "--output-on-failure"],
                                  env=env, cwd=watch, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, errors="replace", timeout=120)
        check("CTest runs tarnel's bit count as discovered, in the exported settings",
              proc.returncode == 0 and "100% tests passed, 0 tests failed out of 1" in proc.stdout,
              proc.stdout[-3000:])
        left = sorted(os.listdir(watch))
        check("no file appears where the exported settings point", not left, str(left))
    return testlib.status()


if __name__ == "__main__":
    sys.exit(main())
