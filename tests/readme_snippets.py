#!/usr/bin/env python3
"""Compiles and runs every snippet of the README's guide, so the guide cannot
drift from the code: the first test program is built the four ways the guide
shows (installed CMake package, add_subdirectory, pkg-config, vendored files),
each run must pass, and its output must match the guide's example run
(durations aside).

    readme_snippets.py PREFIX WORK_DIR

PREFIX is where the package is installed; WORK_DIR is emptied and used.
"""

import os
import re
import shutil
import subprocess
import sys

import testlib
from testlib import check

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MARK = re.compile(r"<!-- (snippet|output): (.+?) -->\n```[a-z]*\n(.*?)```", re.S)
DURATION = re.compile(r"\d+\.\d{8}(?!\d)")


def run(cmd, cwd, env=None):
    """Runs cmd in env, else in testlib's clean environment."""
    proc = subprocess.run(cmd, cwd=cwd, env=env or testlib.clean_env(), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, shell=isinstance(cmd, str))
    return proc.returncode, proc.stdout


def project(label, work, cmakelists, env, *defs):
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "CMakeLists.txt"), "w") as f:
        f.write(cmakelists)
    shutil.copy(os.path.join(work, "..", "first_test.c"), work)
    build = os.path.join(work, "build")
    for cmd in (["cmake", "-S", work, "-B", build, *defs], ["cmake", "--build", build], ["ctest", "--test-dir", build]):
        status, out = run(cmd, work, env)
        if status != 0:
            check(f"{label}: {' '.join(cmd[:2])}", False, out)
            return
    check(f"{label}: builds, discovers and passes", True)


def main():
    prefix, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with open(os.path.join(SOURCE, "README.md")) as f:
        readme = f.read()
    snippets = {name: body for kind, name, body in MARK.findall(readme) if kind == "snippet"}
    outputs = {name: body for kind, name, body in MARK.findall(readme) if kind == "output"}
    want = {"first_test.c", "checks.c", "messages.c", "deaths.c", "registered.c", "fakes.c", "wrapped.c",
            "package/CMakeLists.txt", "subdirectory/CMakeLists.txt", "pkg-config.sh", "vendor.sh"}
    check("the guide holds every snippet it is known for", want <= set(snippets), f"found {sorted(snippets)}")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(os.path.join(work, "first_test.c"), "w") as f:
        f.write(snippets["first_test.c"])
    env = testlib.clean_env({"PKG_CONFIG_PATH": os.path.join(prefix, "lib", "pkgconfig")})

    project("installed package", os.path.join(work, "package"), snippets["package/CMakeLists.txt"], env,
            f"-DCMAKE_PREFIX_PATH={prefix}")
    sub = os.path.join(work, "subdirectory")
    os.makedirs(os.path.join(sub, "third_party"))
    os.symlink(SOURCE, os.path.join(sub, "third_party", "vetra"))
    project("add_subdirectory", sub, snippets["subdirectory/CMakeLists.txt"], env)

    for script in ("pkg-config.sh", "vendor.sh"):
        text = snippets[script].replace("path/to/vetra", SOURCE)
        status, out = run(text, work, env)
        check(f"{script}: builds and passes", status == 0, out)
        if script == "pkg-config.sh":
            ldd_status, ldd = run(["ldd", "first_test"], work)
            check("pkg-config.sh: the C program needs no C++ runtime", "libstdc++" not in ldd, ldd)

    # Every other program of the guide builds warning-free (C as C11, C++ as
    # C++17) and prints what the guide shows; the wrapped fakes' program is
    # linked as the guide says.
    compilers = {".c": "cc -std=c11", ".cpp": "c++ -std=c++17"}
    for name, body in sorted(snippets.items()):
        program, suffix = os.path.splitext(name)
        if suffix not in compilers or name == "first_test.c" or "/" in name:
            continue
        with open(os.path.join(work, name), "w") as f:
            f.write(body)
        wrap = " -Wl,--wrap=malloc,--wrap=fopen" if program == "wrapped" else ""
        status, out = run(f"{compilers[suffix]} -Wall -Wextra -Wpedantic -Wconversion -Werror {name} "
                          f"$(pkg-config --cflags --libs vetra){wrap} -o {program}", work, env)
        check(f"{name}: builds without a warning", status == 0, out)

    for marker, expected in outputs.items():
        command, _, want_status = marker.partition("; status ")
        status, out = run(["./" + command.split()[0], *command.split()[1:]], work, env)
        same = DURATION.sub("#", out) == DURATION.sub("#", expected)
        check(f"the example run ({command}) matches the guide", same and status == int(want_status or 0),
              f"guide:\n{expected}\nactual (status {status}):\n{out}")
    if testlib.problems:
        print(f"{len(testlib.problems)} checks of the guide failed")
        return 1
    print("every snippet of the guide compiled and ran")
    return 0


if __name__ == "__main__":
    sys.exit(main())
