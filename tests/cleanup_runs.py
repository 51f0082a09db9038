#!/usr/bin/env python3
"""Cleanups and temporary folders, run by run where a case file cannot
pin the output. vetra_defer until memory runs out: the refused cleanup runs
at once, the test ends with an Error line that says so, and every cleanup
registered before it still runs. vetra_temp_dir end to end, in children, in process and in parallel jobs:
the folder a configuration made is gone once it ends, however it ended
(passed, failed, skipped, crashed, killed at its time limit), with what is hard to remove in it (a
read-only file, folders of mode 0000 and 0500, a link out of it, whose
target stays); with VETRA_KEEP_TEMP=1 the folder of one that failed,
crashed or timed out stays, its path in the capture ("Info: kept the temporary folder
PATH"), and no other; a folder that cannot be removed (an immutable file,
as root) is named in an Error line and fails the configuration, and so is a tree
deeper than the removal goes (512 levels). The same
without root's privileges, where the modes count. This script removes what
the runs kept.

    cleanup_runs.py BINDIR
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

import testlib
from testlib import check, same

MODES = {"in children": [], "in process": ["--no-fork"], "in parallel jobs": ["--jobs", "2"]}
STATUS = re.compile(r"^(\S.*?)\s+(?:\S+ )*\[ (OK   |FAIL |ERROR|SKIP ) \]", re.M)
KEPT = re.compile(r"^Info: kept the temporary folder (.*)$", re.M)


def force_remove(path):
    """Removes what a run kept, whatever the test did to its modes."""
    subprocess.run(["chattr", "-R", "-i", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for root, dirs, _ in os.walk(path):
        for name in dirs:
            full = os.path.join(root, name)
            if not os.path.islink(full):
                os.chmod(full, 0o700)
    os.chmod(path, 0o700)
    shutil.rmtree(path)


class Scratch:
    """TMPDIR for the runs, and a folder outside it that a link points at."""

    def __init__(self, shared=False):
        self.top = tempfile.mkdtemp(prefix="vetra-temp-dirs.")
        self.tmp = os.path.join(self.top, "tmp")
        self.outside = os.path.join(self.top, "outside")
        os.mkdir(self.tmp)
        os.mkdir(self.outside)
        with open(os.path.join(self.outside, "precious"), "w") as f:
            f.write("stays")
        if shared:  # for a run as another user
            os.chmod(self.top, 0o755)
            os.chmod(self.tmp, 0o777)

    def env(self, extra=None):
        return dict({"TMPDIR": self.tmp, "TEMP_OUTSIDE": self.outside, "CLEANUPS_LEAVE": "1"}, **(extra or {}))

    def left(self):
        return sorted(os.listdir(self.tmp))

    def outside_intact(self):
        return os.path.isfile(os.path.join(self.outside, "precious"))

    def done(self):
        for name in os.listdir(self.tmp):
            force_remove(os.path.join(self.tmp, name))
        shutil.rmtree(self.top)


def statuses(stdout):
    return {name: word.strip() for name, word in STATUS.findall(stdout)}


def tests_for(mode):
    # In process a crash ends the runner itself, and there is no time limit.
    names = ["temp passes", "temp removed", "temp fails", "temp skips", "temp seen by cleanup"]
    return names if mode == "in process" else names + ["temp crashes", "temp hangs"]


def expected_statuses(mode):
    failed = "FAIL" if mode == "in process" else "ERROR"
    want = {"temp passes": "OK", "temp removed": "OK", "temp fails": failed, "temp skips": "SKIP",
            "temp seen by cleanup": "OK"}
    if mode != "in process":
        want["temp crashes"] = "ERROR"
        want["temp hangs"] = "ERROR"
    return want


def removed(bindir, mode, options, prefix=()):
    s = Scratch(shared=bool(prefix))
    try:
        r = testlib.run(list(prefix) + [os.path.join(bindir, "cleanups"), "--seed", "1", "--timeout", "1"] + options +
                        tests_for(mode), s.env())
        who = " without root's privileges" if prefix else ""
        same(f"{mode}{who}: each configuration ends as its test says", expected_statuses(mode),
             statuses(r.stdout.decode()))
        check(f"{mode}{who}: a cleanup still sees the folder", "there [ OK" in r.stdout.decode(), r.stdout.decode())
        same(f"{mode}{who}: every folder is gone, however its configuration ended", [], s.left())
        check(f"{mode}{who}: the link's target outside stays", s.outside_intact())
        err = r.stderr.decode()
        check(f"{mode}{who}: nothing is kept or left unremoved", "temporary folder" not in err, err)
    finally:
        s.done()


def kept(bindir, mode, options):
    s = Scratch()
    try:
        r = testlib.run([os.path.join(bindir, "cleanups"), "--seed", "1", "--timeout", "1"] + options +
                        tests_for(mode), s.env({"VETRA_KEEP_TEMP": "1"}))
        paths = KEPT.findall(r.stderr.decode())
        want = 1 if mode == "in process" else 3  # temp fails, temp crashes, temp hangs
        check(f"{mode}: with VETRA_KEEP_TEMP=1 the capture of each that did not pass names its folder",
              len(paths) == want, r.stderr.decode())
        same(f"{mode}: those folders and no other stay", sorted(os.path.basename(p) for p in paths), s.left())
        for path in paths:
            check(f"{mode}: the kept folder {os.path.basename(path)} lies under TMPDIR and holds what the test made",
                  os.path.dirname(path) == s.tmp and
                  sorted(os.listdir(path)) == ["file", "link", "locked", "readonly"] and
                  os.readlink(os.path.join(path, "link")) == s.outside and
                  stat.S_IMODE(os.lstat(path).st_mode) == 0o700, path)
        cpp = testlib.run([os.path.join(bindir, "cleanups_cpp"), "--seed", "1"] + options + ["temp dir"],
                          s.env({"VETRA_KEEP_TEMP": "1"}))
        cpp_paths = KEPT.findall(cpp.stderr.decode())
        check(f"{mode}: a C++ test's folder is kept with the file it wrote",
              len(cpp_paths) == 1 and os.path.isfile(os.path.join(cpp_paths[0], "note")), cpp.stderr.decode())
    finally:
        s.done()


def unremovable(bindir, mode, options):
    s = Scratch()
    try:
        r = testlib.run([os.path.join(bindir, "cleanups"), "--seed", "1"] + options + ["temp immutable"], s.env())
        if statuses(r.stdout.decode()).get("temp immutable") == "SKIP":
            testlib.skip(f"{mode}: a folder that cannot be removed", "no immutable files here")
            return
        left = s.left()
        folder = os.path.join(s.tmp, left[0]) if len(left) == 1 else "?"
        same(f"{mode}: a folder that cannot be removed fails the configuration", {"temp immutable": "ERROR"},
             statuses(r.stdout.decode()))
        same(f"{mode}: the capture says what could not be removed",
             f"Error: could not remove the temporary folder {folder}: {folder}/stuck: "
             "Operation not permitted (1)\n", r.stderr.decode())
    finally:
        s.done()


REFUSED = re.compile(r"^Error: cleanups\.c:\d+: vetra_defer: no memory for cleanup number (\d+): "
                     r"it runs now, and the test ends$")


def out_of_memory(bindir, mode, options):
    r = testlib.run([os.path.join(bindir, "cleanups"), "--seed", "1"] + options + ["out of memory"], timeout=300)
    out, err = r.stdout.decode(), r.stderr.decode()
    if "[ SKIP  ]" in out:
        testlib.skip(f"{mode}: cleanups until memory runs out", "under a sanitizer")
        return
    failed = "FAIL" if mode == "in process" else "ERROR"
    same(f"{mode}: a cleanup refused for want of memory ends the test", {"out of memory": failed}, statuses(out))
    first = err.splitlines()[0] if err else ""
    check(f"{mode}: the Error line says which cleanup was refused and that it runs now",
          REFUSED.match(first) is not None and int(REFUSED.match(first).group(1)) > 1000, err)
    check(f"{mode}: the refused cleanup and every one before it ran", "0-left [" in out, out)


def too_deep(bindir, mode, options):
    s = Scratch()
    try:
        r = testlib.run([os.path.join(bindir, "cleanups"), "--seed", "1"] + options + ["temp deep"], s.env())
        left = s.left()
        folder = os.path.join(s.tmp, left[0]) if len(left) == 1 else "?"
        same(f"{mode}: a tree deeper than 512 levels is left, and fails the configuration", {"temp deep": "ERROR"},
             statuses(r.stdout.decode()))
        same(f"{mode}: the capture names the level where the removal stopped",
             f"Error: could not remove the temporary folder {folder}: {folder}{'/d' * 513}: "
             "File name too long (36)\n", r.stderr.decode())
    finally:
        s.done()


def main():
    bindir = sys.argv[1]
    for mode, options in MODES.items():
        out_of_memory(bindir, mode, options)
        too_deep(bindir, mode, options)
    for mode, options in MODES.items():
        removed(bindir, mode, options)
        kept(bindir, mode, options)
        if os.geteuid() == 0 and shutil.which("setpriv"):
            removed(bindir, mode, options, ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"])
            unremovable(bindir, mode, options)
        else:
            testlib.skip(f"{mode}: without root's privileges and what even root cannot remove", "not root")
    s = Scratch()
    try:
        r = testlib.run([os.path.join(bindir, "cleanups"), "temp passes"], s.env({"VETRA_KEEP_TEMP": "yes"}))
        same("VETRA_KEEP_TEMP takes 0 or 1 only", (1, b"", b"Error: invalid value ('yes') in VETRA_KEEP_TEMP\n"),
             (r.returncode, r.stdout, r.stderr))
    finally:
        s.done()
    return testlib.status()


if __name__ == "__main__":
    sys.exit(main())
