#!/usr/bin/env python3
"""Runs of the misuse fixture whose output is too large or too varied for a
case file:

  * a storm of SIGALRM without SA_RESTART in the runner: a slow child still
    passes, a 400 KB replay arrives whole, and no child is left behind;
  * log lines from four threads at once each reach the replay whole;
  * a capture on a full filesystem (a 64 KiB tmpfs over /tmp, in a mount
    namespace of its own): the line saying how the configuration ended goes
    to standard error ahead of the replay, and the replay starts from the
    capture's first byte. Where no mount namespace can be made (not root),
    this part is skipped and the script exits 77 if all else passed;
  * as root, a capture that writes into the blocks an ext4 keeps for root
    (a disk full to anyone else, on a loop device) is whole, and is not
    called cut short. Skipped where no loop device can be mounted.

    misuse_runs.py BINDIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

import testlib
from testlib import check, run

ALPHABET = bytes(ord("a") + i % 26 for i in range(400000))


def masked(data):
    return re.sub(rb"\d+\.\d{8}", b"#", data).decode(errors="replace")


def interrupted_calls(misuse):
    for attempt in range(3):
        proc = run([misuse, "--seed", "1", "interrupt/"], {"MISUSE_TIMER": "1"})
        want = ("Running test suite with seed 0x00000001...\n"
                f"{'interrupt/slow':37}[ OK    ] [ # / # CPU ]\n"
                f"{'interrupt/flood':37}[ FAIL  ]\n"
                "1 of 2 (50%) tests successful, 0 (0%) test skipped.\n"
                "children left: none\n")
        label = f"interrupted calls are retried (run {attempt + 1})"
        check(label + ": results and children", masked(proc.stdout) == want and proc.returncode == 1,
              masked(proc.stdout))
        check(label + ": the 400 KB replay is whole", proc.stderr == ALPHABET,
              f"{len(proc.stderr)} bytes of {len(ALPHABET)}")


def thread_logs(misuse):
    proc = run([misuse, "--seed", "1", "--show-stderr", "threads/log"])
    lines = proc.stderr.decode(errors="replace").split("\n")
    whole = re.compile(r"Info: misuse\.cpp:\d+: thread [0-3] message \d+$")
    broken = [l for l in lines[:-1] if not whole.match(l)]
    check("log lines from four threads stay whole", len(lines) == 801 and not broken and lines[-1] == "",
          f"{len(lines) - 1} lines, broken ones: {broken[:5]}")


def full_disk(misuse):
    unshare = shutil.which("unshare")
    probe = subprocess.run([unshare or "unshare", "-m", "true"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL) if unshare else None
    if probe is None or probe.returncode != 0:
        testlib.skip("a full disk", "it needs a mount namespace (root)")
        return
    for mode, name, message in (([], "disk/fill", b"Error: child killed by signal 6 (Aborted)\n"),
                                ([], "disk/todo fill", b"Error: Test marked TODO, but was successful.\n"),
                                (["--no-fork"], "disk/todo fill", b"Error: Test marked TODO, but was successful.\n")):
        # The binary is reached through the working directory, which stays
        # usable when the build folder itself lies under the new /tmp.
        script = 'cd "$1" && shift && mount -t tmpfs -o size=64k vetra-full /tmp && exec ./misuse "$@"'
        proc = run([unshare, "-m", "--propagation", "private", "sh", "-c", script, "sh", os.path.dirname(misuse),
                    "--seed", "1", *mode, name])
        cut = b"\n[vetra: the capture may lack some of the output: No space left on device (28)]\n"
        rest = proc.stderr[len(message):]
        label = f"{name} {' '.join(mode) or '(in a child)'} on a full disk"
        check(label + ": the ending comes first", proc.stderr.startswith(message), proc.stderr[:200])
        check(label + ": the replay ends saying the capture was cut short, with the cause", rest.endswith(cut),
              repr(rest[-120:]))
        rest = rest[:-len(cut)] if rest.endswith(cut) else rest
        check(label + ": the replay starts at the first byte", len(rest) >= 32768 and rest == ALPHABET[:len(rest)],
              f"{len(rest)} bytes: {rest[:80]!r}")


def full_disk_summary(misuse):
    """--summary's line of a configuration whose ending the full capture
    could not take: it comes from the lines kept beside the capture."""
    if shutil.which("unshare") is None or subprocess.run(["unshare", "-m", "true"], stdout=subprocess.DEVNULL,
                                                         stderr=subprocess.DEVNULL).returncode != 0:
        testlib.skip("a full disk under --summary", "it needs a mount namespace (root)")
        return
    script = 'cd "$1" && shift && mount -t tmpfs -o size=64k vetra-full /tmp && exec ./misuse "$@"'
    proc = run(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", os.path.dirname(misuse),
                "--seed", "1", "disk/fill"], {"VETRA_SUMMARY": "1"})
    last = proc.stdout.splitlines()[-1] if proc.stdout else b""
    check("a full disk under --summary: the line names the ending the capture could not take",
          last == b"ERROR disk/fill: Error: child killed by signal 6 (Aborted)", repr(proc.stdout[-300:]))


def reserved_blocks(misuse):
    if os.geteuid() != 0 or shutil.which("mkfs.ext4") is None:
        testlib.skip("reserved blocks", "the blocks reserved for root need root and mkfs.ext4")
        return
    with tempfile.TemporaryDirectory() as folder:
        image = os.path.join(folder, "disk.img")
        with open(image, "wb") as f:
            f.truncate(8 << 20)
        made = subprocess.run(["mkfs.ext4", "-q", "-F", "-m", "50", image], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        # Half the disk is root's; the rest is taken by a file, so that the
        # disk is full to anyone else before the test writes its 1 MiB.
        script = ('cd "$1" && mount -o loop "$2" /tmp || exit 99; shift 2 && '
                  'fallocate -l $(($(stat -f -c %a /tmp) * $(stat -f -c %S /tmp))) /tmp/taken && '
                  '[ "$(stat -f -c %a /tmp)" = 0 ] && exec ./misuse "$@"')
        proc = run(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", os.path.dirname(misuse),
                    image, "--seed", "1", "disk/todo fill"]) if made.returncode == 0 else None
    if proc is None or proc.returncode == 99:
        testlib.skip("reserved blocks", "no loop device could be mounted")
        return
    # The replay, then the line saying how the configuration ended.
    want = bytes(ord("a") + i % 26 for i in range(1009 * 26 * 40)) + b"Error: Test marked TODO, but was successful.\n"
    check("as root, a capture in the blocks reserved for root is whole and not called cut short",
          proc.stderr == want, f"{proc.returncode}: {len(proc.stderr)} bytes, ending {proc.stderr[-120:]!r}")


def main():
    misuse = os.path.join(sys.argv[1], "misuse")
    interrupted_calls(misuse)
    thread_logs(misuse)
    full_disk(misuse)
    full_disk_summary(misuse)
    reserved_blocks(misuse)
    return testlib.status()


if __name__ == "__main__":
    sys.exit(main())
