#!/usr/bin/env python3
"""The output cases against musl: the framework built with g++ against
musl's headers (it needs no header or library of C++'s own) and linked
statically with musl-gcc, with tarnel, halvic and the fixtures.

    musl_check.py BUILD_DIR

Debian builds the C++ standard library for glibc only, so a program that
includes a C++ header (<cstdio>, <string>, ...) cannot be built for musl:
most C++ fixtures. Their cases are reported as skipped,
by name, with the program they need; so are the cases whose output the C
library decides (LEFT_OUT). Every other case must pass, with
musl's texts for errors read as glibc's (run_case.py's MUSL_TEXTS). Without
musl-gcc the whole check is reported as skipped.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys

import testlib

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Cases whose output the C library decides. The fault fixture fails the
# Nth allocation of the whole program, whose count includes the C library's
# own: musl's differ, so the Nth is another one there. And musl passes no
# status to an exit hook. musl's matcher is no glibc: a pattern that runs
# away under glibc's ends at once under musl's. A static link wraps the C
# library's own calls of a wrapped function too.
LEFT_OUT = {
    "case.faults.full_name_cannot_be_allocated": "the fault fixture counts the C library's own allocations",
    "case.faults.summary_lists_an_error_of_the_run": "the same",
    "case.faults.malloc_fails_in_a_child": "the same",
    "case.faults.suite_prefix_cannot_be_allocated": "the same",
    "case.faults.lanes_whose_bookkeeping_cannot_be_allocated_leave_the_run_serial": "the same",
    "case.exit_in_process": "musl passes no status to an exit hook: checked below for the line without it",
    "case.death.a_runaway_match_ends_at_the_time_limit": "the pattern that runs away under glibc's matcher ends at once under musl's",
    "case.fakes_wrap.wrapped_forked_in_c": "linked statically, --wrap takes the C library's own calls of malloc, fopen "
                                           "and free too, which the fixture's counts leave out",
    "case.fakes_wrap.wrapped_in_process_in_c": "the same",
    "case.fakes_wrap.wrapped_under_jobs_in_cpp": "the same",
    "case.fakes_wrap.wrapped_in_process_in_cpp": "the same",
}


def run(cmd, env=None):
    """Runs cmd in env, else in testlib's clean environment."""
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
                          env=env or testlib.clean_env())


def case_programs():
    """{ctest name: the programs its runs name}, read from the case files."""
    found = {}
    folder = os.path.join(SOURCE, "tests", "cases")
    for file_name in sorted(os.listdir(folder)):
        if not file_name.endswith(".case"):
            continue
        stem = file_name[:-5]
        shared, rows, current = set(), {}, None
        with open(os.path.join(folder, file_name), encoding="utf-8") as f:
            for line in f:
                if line.startswith("=== "):
                    current = line[4:].strip()
                    rows[current] = set()
                elif line.startswith("run:"):
                    program = shlex.split(line[4:])[0]
                    (shared if current is None else rows[current]).add(program)
        if rows:
            for row, programs in rows.items():
                found[f"case.{stem}.{row}"] = programs | shared
        else:
            found[f"case.{stem}"] = shared
    return found


def main():
    build = os.path.abspath(sys.argv[1])
    if shutil.which("musl-gcc") is None:
        print("skipped: musl: not installed: musl-gcc (Debian's musl-tools)")
        return 0
    gcc_include = run(["gcc", "-print-file-name=include"]).stdout.strip()
    musl_include = "/usr/include/x86_64-linux-musl"
    if not os.path.isdir(musl_include):
        print(f"skipped: musl: no {musl_include}")
        return 0
    configure = run(["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_C_COMPILER=musl-gcc", "-DCMAKE_CXX_COMPILER=g++",
                     f"-DCMAKE_CXX_FLAGS=-nostdinc -isystem {gcc_include} -isystem {musl_include}",
                     "-DCMAKE_CXX_LINK_EXECUTABLE=musl-gcc <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> "
                     "<LINK_LIBRARIES>", "-DCMAKE_EXE_LINKER_FLAGS=-static", "-DVETRA_WERROR=ON"])
    if configure.returncode != 0:
        print(f"FAIL: musl: configure\n{configure.stdout[-3000:]}")
        return 1
    # Keep going past the programs that need C++'s library; the framework
    # itself must build.
    run(["cmake", "--build", build, "-j", str(testlib.jobs()), "--", "-k"])
    library = run(["cmake", "--build", build, "--target", "vetra"])
    if library.returncode != 0:
        print(f"FAIL: musl: the framework does not build\n{library.stdout[-3000:]}")
        return 1
    binaries = os.path.join(build, "bin")
    built = set(os.listdir(binaries)) if os.path.isdir(binaries) else set()
    runnable, skipped = [], {}
    print("left out on musl:")
    for test, why in LEFT_OUT.items():
        print(f"  {test}: {why}")
    for test, programs in case_programs().items():
        missing = sorted(p for p in programs if p not in built)
        if test in LEFT_OUT:
            continue
        if missing:
            skipped[test] = missing
        else:
            runnable.append(test)
    print(f"built for musl: {' '.join(sorted(built))}")
    print(f"skipped: {len(skipped)} cases whose programs need the C++ standard library:")
    for test, missing in sorted(skipped.items()):
        print(f"  {test}: {', '.join(missing)}")
    if not runnable:
        print("FAIL: musl: no case can run")
        return 1
    pattern = "^(" + "|".join(re.escape(t) for t in runnable) + ")$"
    tests = run(["ctest", "--test-dir", build, "-R", pattern, "-j", str(testlib.jobs()),
                 "--output-on-failure", "--timeout", "120"], env=testlib.clean_env({"VETRA_CASE_LIBC": "musl"}))
    summary = next((l for l in tests.stdout.splitlines() if "tests passed" in l), "no summary")
    if tests.returncode != 0:
        print(f"FAIL: musl: {summary}\n{tests.stdout[-6000:]}")
        return 1
    print(f"passed: musl: {summary} ({len(runnable)} cases)")
    return exit_in_process(binaries)


def exit_in_process(binaries):
    """Without on_exit the line of a test that calls exit has no status."""
    program = os.path.join(binaries, "exit_in_process")
    proc = testlib.run([program, "--seed", "1", "--no-fork"], timeout=60)
    want_out = b"Running test suite with seed 0x00000001...\ncalls exit" + b" " * 27
    want_err = b"Error: calls exit: test called exit\n"
    if proc.returncode == 1 and proc.stdout == want_out and proc.stderr == want_err:
        print("passed: musl: a test that calls exit in process fails the run, its line without the status")
        return 0
    print(f"FAIL: musl: a test that calls exit in process: {proc.returncode} {proc.stdout!r} {proc.stderr!r}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
