#!/usr/bin/env python3
"""The header and the sources under every compiler and language mode at hand:
g++ and each installed clang (14, 15, 16), the header from C as C99, C11,
C17 and C2x, and the framework's sources and the header from C++ as C++17,
C++20 and C++2b; all with -Wall -Wextra -Wpedantic -Werror, consumers also
with -Wconversion. Only syntax and semantics are checked (-fsyntax-only). A
compiler that is not installed is reported as skipped.

    language_matrix.py
"""

import glob
import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import testlib

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMPILERS = [("gcc", "g++"), ("clang-14", "clang++-14"), ("clang-15", "clang++-15"), ("clang-16", "clang++-16")]
WARNINGS = ["-Wall", "-Wextra", "-Wpedantic", "-Werror"]
# C consumers: the ones that use the type-generic check need C11.
C_ANY = ["tests/consumers/suite.c", "tests/fixtures/death.c", "tests/fixtures/death_hostile.c",
         "tests/fixtures/registered.c", "tests/fixtures/checks_c99.c", "tests/fixtures/debug_deaths.c",
         "tests/fixtures/values.c", "tests/fixtures/values_refused.c", "tests/fixtures/fakes/hw_fakes.c"]
C_11 = ["tests/fixtures/check_forms.c", "tests/fixtures/checks_typed.c", "tests/fixtures/inline_checks.c",
        "tests/consumers/registered.c", "tests/fixtures/fakes.c", "tests/fixtures/fakes_wrap.c", "tests/consumers/fakes.c"]
CPP = ["tests/consumers/suite.cpp", "tests/fixtures/death_cpp.cpp", "tests/fixtures/checks_typed_cpp.cpp",
       "tests/fixtures/inline_checks_cpp.cpp", "tests/fixtures/exceptions.cpp", "tests/fixtures/exceptions_registered.cpp",
       "tests/fixtures/exception_checks.cpp", "tests/fixtures/debug_deaths_cpp.cpp", "tests/fixtures/values_cpp.cpp",
       "tests/fixtures/fakes_cpp.cpp", "tests/fixtures/fakes_wrap_cpp.cpp"]


def compile_one(command):
    proc = subprocess.run(command, cwd=SOURCE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return command, proc.returncode, proc.stdout


def commands(cc, cxx):
    out = []
    for std in ("c99", "c11", "c17", "c2x"):
        files = C_ANY + (C_11 if std != "c99" else [])
        for f in files:
            out.append([cc, f"-std={std}", *WARNINGS, "-Wconversion", "-fsyntax-only", "-I.", f])
        # The debug death checks where NDEBUG stands too.
        out.append([cc, f"-std={std}", *WARNINGS, "-Wconversion", "-fsyntax-only", "-I.", "-DNDEBUG",
                    "tests/fixtures/debug_deaths.c"])
    for std in ("c++17", "c++20", "c++2b"):
        for f in CPP + ["tests/consumers/registered.c"]:
            lang = ["-x", "c++"] if f.endswith(".c") else []
            out.append([cxx, f"-std={std}", *WARNINGS, "-Wconversion", "-fsyntax-only", "-I.", *lang, f])
        out.append([cxx, f"-std={std}", *WARNINGS, "-Wconversion", "-fsyntax-only", "-I.", "-DNDEBUG",
                    "tests/fixtures/debug_deaths_cpp.cpp"])
        # Without exceptions the exception checks are not defined, and the rest stands.
        out.append([cxx, f"-std={std}", *WARNINGS, "-Wconversion", "-fsyntax-only", "-I.", "-fno-exceptions",
                    "tests/fixtures/debug_deaths_cpp.cpp"])
        for f in sorted(glob.glob(os.path.join(SOURCE, "vetra", "*.cpp"))):
            out.append([cxx, f"-std={std}", *WARNINGS, "-fsyntax-only", "-I.", os.path.relpath(f, SOURCE)])
    return out


def main():
    failed = False
    work = []
    for cc, cxx in COMPILERS:
        if shutil.which(cc) is None or shutil.which(cxx) is None:
            print(f"skipped: {cc} (not installed)")
            continue
        work += commands(cc, cxx)
    with ThreadPoolExecutor(max_workers=testlib.jobs()) as pool:
        results = list(pool.map(compile_one, work))
    by_compiler = {}
    for command, status, output in results:
        by_compiler.setdefault(command[0], [0, 0])[status != 0] += 1
        if status != 0:
            failed = True
            print(f"FAIL: {' '.join(command)}\n{output[-3000:]}")
    for compiler, (good, bad) in by_compiler.items():
        print(f"{'ok' if bad == 0 else 'FAIL'}: {compiler}: {good} of {good + bad} builds warning-free")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
