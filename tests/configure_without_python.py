#!/usr/bin/env python3
"""The README's own path needs cmake, make and g++ alone: configuring a copy
of the tree where no Python can be found prints no warning, and what is
left out for want of Python is said only where the project's tests are
asked for, by a CTest test that counts as skipped.

The copy is configured with a PATH that holds only links to cmake, ctest,
make, the compilers with their assembler and linker, and POSIX tools, and
with the system's program folders hidden from CMake's searches
(CMAKE_SYSTEM_IGNORE_PATH), since FindPython looks there beside PATH.

    configure_without_python.py
"""

import os
import shutil
import subprocess
import sys
import tempfile

import testlib
from testlib import check

TOOLS = ["cmake", "ctest", "make", "g++", "gcc", "cc", "c++", "as", "ld", "sh", "cat", "cp", "ls", "mkdir", "mv", "rm",
         "sed", "grep", "uname", "tr", "sort", "env"]
SYSTEM_FOLDERS = "/usr/bin;/bin;/usr/local/bin;/usr/sbin;/sbin"


def copy_source(dest):
    """The tree as committed, without build folders or git's own."""
    def ignore(folder, names):
        return [n for n in names if n == ".git" or os.path.exists(os.path.join(folder, n, "CMakeCache.txt"))]
    shutil.copytree(testlib.REPOSITORY, dest, ignore=ignore, symlinks=True)


def main():
    with tempfile.TemporaryDirectory() as root:
        bindir = os.path.join(root, "bin")
        os.makedirs(bindir)
        missing = [tool for tool in TOOLS if shutil.which(tool) is None]
        if missing:
            print(f"skipped: not installed: {', '.join(missing)}")
            return 77
        for tool in TOOLS:
            os.symlink(shutil.which(tool), os.path.join(bindir, tool))
        source = os.path.join(root, "source")
        copy_source(source)
        build = os.path.join(root, "build")
        env = {"PATH": bindir, "HOME": root, "LC_ALL": "C"}
        proc = subprocess.run(["cmake", "-S", source, "-B", build, f"-DCMAKE_SYSTEM_IGNORE_PATH={SYSTEM_FOLDERS}"],
                              env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, errors="replace", timeout=600)
        check("the copy configures with cmake, make and g++ alone", proc.returncode == 0, proc.stdout[-3000:])
        listed = subprocess.run(["ctest", "--test-dir", build, "-N"], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
                                timeout=120).stdout
        check("no Python is found there: the tests it drives are left out",
              "python3_not_found" in listed and "exported_settings" not in listed, listed[-3000:])
        warned = [line for line in proc.stdout.splitlines() if "Warning" in line or "WARNING" in line]
        check("configuring prints no warning", not warned, proc.stdout[-3000:])
        check("configuring says nothing of Python", "Python" not in proc.stdout, proc.stdout[-3000:])
        tests = subprocess.run(["ctest", "--test-dir", build, "-R", "^python3_not_found$", "-V"], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               errors="replace", timeout=120)
        check("ctest says what it leaves out, as a skipped test",
              "Python 3 not found: vetra's output cases are not registered with CTest" in tests.stdout and
              "python3_not_found (Skipped)" in tests.stdout, tests.stdout[-3000:])
    return testlib.status()


if __name__ == "__main__":
    sys.exit(main())
