#!/usr/bin/env python3
"""The output cases on other architectures: vetra, tarnel and the fixtures
cross-built with Debian's cross compilers, each case run under qemu-user.

    cross_matrix.py BUILD_ROOT [TARGET...]

Targets: aarch64, armhf, i386, s390x (64-bit big-endian), riscv64. i386
runs natively (the kernel runs 32-bit programs), through the cross
sysroot's loader, which its programs name: under qemu-i386 a dynamically
linked i386 program hangs in its first fork, any program, vetra or not. A
target whose compiler or emulator is not installed is reported as skipped,
never as passed. The cases that emulation makes meaningless are left out by
name, each with its reason (EMULATION below), and on 32-bit targets those
whose output the width of size_t defines (THIRTY_TWO); every other case must
pass.
"""

import os
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import testlib

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGETS = {  # triple, processor, emulator (None: native), 32-bit
    "aarch64": ("aarch64-linux-gnu", "aarch64", "qemu-aarch64-static", False),
    "armhf": ("arm-linux-gnueabihf", "arm", "qemu-arm-static", True),
    "i386": ("i686-linux-gnu", "i686", None, True),
    "s390x": ("s390x-linux-gnu", "s390x", "qemu-s390x-static", False),
    "riscv64": ("riscv64-linux-gnu", "riscv64", "qemu-riscv64-static", False),
}
# qemu-user refuses prctl(PR_SET_CHILD_SUBREAPER) and PR_GET_CHILD_SUBREAPER
# (EINVAL), and gives the emulated program its own /proc/self/stat, which
# counts no threads. vetra then runs without a subreaper (a helper that
# outlives its test is not ended with the run) and a death check cannot
# tell that other threads run.
EMULATION = {
    "case.limits.hanging_test_killed_at_its_limit": "the helper comes back to no subreaper under qemu-user",
    "case.limits.program_state_restored_plain": "the fixture reads the subreaper state, which qemu-user refuses",
    "case.limits.program_state_restored_with_a_limit": "the same",
    "case.limits.program_state_restored_with_jobs": "the same",
    "case.limits.program_state_restored_subreaper_on_with_a_limit": "the same",
    "case.death.a_test_with_threads_is_warned_about": "qemu-user's /proc/self/stat counts no threads",
    "case.death.a_test_with_threads_is_warned_about_in_process": "the same",
    "case.faults.report_buffers_are_left_out_of_forks": "qemu-user takes madvise for a hint it may ignore",
    "case.faults.without_the_children_lists_trees_are_found_by_a_walk": "without a subreaper no tree of strays is looked for",
    "case.death.the_statement_s_standard_error_at_its_edges": "qemu-user adds its own line about the abort to the statement's standard error, so its byte count differs",
    "case.death.the_statement_s_standard_error_at_its_edges_in_process": "the same",
    "case.death.the_statement_s_standard_error_at_its_edges_under_jobs": "the same",
    "case.faults.one_capture_serves_every_configuration": "without a subreaper a forked run cannot know its capture is its own again, and makes one a configuration",
    "case.retries.a_failed_tries_helper_ends_before_the_next_try": "the helper comes back to no subreaper under qemu-user",
    "case.retries.a_failed_tries_helper_ends_before_the_next_try_under_jobs": "the same",
    "case.retries.a_failed_tries_helper_ends_before_the_next_try_in_process": "the same",
}
# Emulated glibc reads the host's compiled locales, which hold little-endian
# data: a big-endian program cannot load C.UTF-8 from them, and runs in C.
BIG_ENDIAN = {
    "case.cli_listing.help_banner_in_a_utf8_locale": "big-endian glibc cannot load the host's C.UTF-8",
    "case.hostile.misbehaving_tests_in_a_child": "the same (its locale test skips)",
    "case.hostile.misbehaving_tests_in_process": "the same",
}
THIRTY_TWO = {
    "case.checks_typed.failure_messages_in_c": "size_t is 32 bits: big() is 4294967295, not 4294967296",
}


def run(cmd, env=None):
    """Runs cmd in env, else in testlib's clean environment."""
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
                          env=env or testlib.clean_env())


def target(root, name):
    triple, processor, qemu, narrow = TARGETS[name]
    missing = [tool for tool in (f"{triple}-g++", f"{triple}-gcc", qemu) if tool and shutil.which(tool) is None]
    if missing:
        return name, "skipped", f"not installed: {', '.join(missing)}"
    started = time.monotonic()
    build = os.path.join(root, name)
    sysroot = f"/usr/{triple}"
    emulator = [qemu, "-L", sysroot] if qemu else []
    defs = [f"-DCMAKE_CROSSCOMPILING_EMULATOR={';'.join(emulator)}"] if emulator else [
        f"-DCMAKE_EXE_LINKER_FLAGS=-Wl,--dynamic-linker={sysroot}/lib/ld-linux.so.2 -Wl,-rpath,{sysroot}/lib"]
    configure = run(["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_SYSTEM_NAME=Linux",
                     f"-DCMAKE_SYSTEM_PROCESSOR={processor}", f"-DCMAKE_C_COMPILER={triple}-gcc",
                     f"-DCMAKE_CXX_COMPILER={triple}-g++", "-DVETRA_WERROR=ON", *defs])
    if configure.returncode != 0:
        return name, "failed", configure.stdout[-3000:]
    made = run(["cmake", "--build", build, "-j", "4"])
    if made.returncode != 0:
        return name, "failed", made.stdout[-3000:]
    big = name == "s390x"
    left = (list(EMULATION) if emulator else []) + (list(THIRTY_TWO) if narrow else []) + \
        (list(BIG_ENDIAN) if big else [])
    left_out = "|".join(t.replace(".", "[.]") for t in left) or "^$"
    env = testlib.clean_env({"VETRA_CASE_EMULATOR": " ".join(emulator),
                             "VETRA_CASE_BYTE_ORDER": "big" if big else "little"})
    tests = run(["ctest", "--test-dir", build, "-R", "^case[.]", "-E", f"^({left_out})$", "-j", "4",
                 "--output-on-failure", "--timeout", "120"], env=env)
    passed = tests.returncode == 0 and "tests passed" in tests.stdout
    summary = next((l for l in tests.stdout.splitlines() if "tests passed" in l), "no summary")
    detail = f"{summary} ({time.monotonic() - started:.0f} s)"
    return name, "passed" if passed else "failed", detail if passed else tests.stdout[-6000:]


def main():
    root = os.path.abspath(sys.argv[1])
    names = sys.argv[2:] or list(TARGETS)
    print("left out under emulation:")
    for case, why in EMULATION.items():
        print(f"  {case}: {why}")
    print("left out on the big-endian target:")
    for case, why in BIG_ENDIAN.items():
        print(f"  {case}: {why}")
    print("left out on 32-bit targets:")
    for case, why in THIRTY_TWO.items():
        print(f"  {case}: {why}")
    with ThreadPoolExecutor(max_workers=len(names)) as pool:
        results = list(pool.map(lambda n: target(root, n), names))
    failed = False
    for name, outcome, detail in results:
        print(f"{outcome}: {name}: {detail}" if outcome != "failed" else f"FAIL: {name}:\n{detail}")
        failed = failed or outcome == "failed"
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
