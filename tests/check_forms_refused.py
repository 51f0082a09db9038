#!/usr/bin/env python3
"""Misused checks are refused when they are compiled, at the user's line.

  * A check whose operands end early (vetra_check_int(x, 42): the operator
    or an operand left out) gives as its first error one at the check's own
    file and line that names the check's form, "vetra_check_int takes (a,
    operator, b[, message...])", for every form that takes an operator and
    for the two-operand forms, as C11 and as C++17.
  * A string check with an operand that is no string (an int, a pointer to
    int) does not compile, as C11, C++17 and C99 (where GCC and clang make
    its conversion an error); null pointers, char arrays and pointers to
    unsigned char still compile warning-free with -Wall -Wextra -Wpedantic
    -Werror (and -Wconversion), in each of those.

Each compiler at hand (gcc, g++, clang, clang++) is used; one that is not
installed is reported as skipped.

    check_forms_refused.py [INCLUDE_FOLDER]
"""

import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import testlib
from testlib import check

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OPERATOR = "(a, operator, b[, message...])"
# Each form, the call that leaves its last operand out, and its shape.
FORMS = [(f"vetra_{kind}{typed}", "x, 42", OPERATOR) for kind in ("check", "expect")
         for typed in ("_int", "_int64", "_uint64", "_size", "_double", "")]
FORMS += [(f"vetra_{kind}_ptr", "p, NULL", OPERATOR) for kind in ("check", "expect")]
FORMS += [(f"vetra_{kind}_str", "s, \"a\"", OPERATOR) for kind in ("check", "expect")]
FORMS += [(f"vetra_{kind}_double_near", "1.0, 1.5", "(a, b, tolerance[, message...])") for kind in ("check", "expect")]
FORMS += [(f"vetra_{kind}_memory", "s, s", "(a, b, size[, message...])") for kind in ("check", "expect")]

SHORT = """#include "vetra/vetra.h"
int use(int x, const char* s, const void* p);
int use(int x, const char* s, const void* p) {
  (void)x, (void)s, (void)p;
  %s(%s);
  return 0;
}
"""
SHORT_LINE = 5

# Operands a string check must refuse, and those it takes.
NOT_STRINGS = ["vetra_check_str(name, ==, 42)", "vetra_expect_str(&number, ==, \"a\")",
               "vetra_check_str(name, !=, number, \"row %d\", number)"]
STRINGS = """#include "vetra/vetra.h"
int use(const char* name, const unsigned char* bytes, int number);
int use(const char* name, const unsigned char* bytes, int number) {
  char buffer[4] = "abc";
  vetra_check_str(name, ==, "a");
  vetra_check_str(NULL, ==, name);
  vetra_expect_str(0, !=, buffer);
  vetra_check_str(bytes, ==, buffer, "row %d", number);
  return 0;
}
"""
NOT_STRING = """#include "vetra/vetra.h"
int use(const char* name, int number);
int use(const char* name, int number) {
  (void)name, (void)number;
  %s;
  return 0;
}
"""

LANGUAGES = [("c", "-std=c11"), ("c++", "-std=c++17")]
WARNINGS = ["-Wall", "-Wextra", "-Wpedantic", "-Wconversion", "-Werror"]


def compilers():
    found = []
    for cc, cxx in (("gcc", "g++"), ("clang", "clang++")):
        for name, language in ((cc, "c"), (cxx, "c++")):
            if shutil.which(name) is None:
                testlib.skip(name, "not installed")
            else:
                found.append((name, language))
    return found


def compile_text(compiler, language, std, text, folder, name, flags):
    path = os.path.join(folder, name + (".c" if language == "c" else ".cpp"))
    with open(path, "w") as f:
        f.write(text)
    proc = subprocess.run([compiler, std, *flags, "-fsyntax-only", f"-I{INCLUDE}", path], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    return path, proc.returncode, proc.stdout


def first_error(output):
    return next((line for line in output.splitlines() if ": error: " in line), "")


def main():
    tools = compilers()
    folder = tempfile.mkdtemp()
    jobs = []
    for compiler, language in tools:
        std = dict(LANGUAGES)[language]
        for form, operands, shape in FORMS:
            name = f"{compiler}_{form}"
            jobs.append(("short", compiler, form, shape, (compiler, language, std, SHORT % (form, operands), folder, name, [])))
        stds = [std] + (["-std=c99"] if language == "c" else [])
        for s in stds:
            jobs.append(("strings", compiler, s, None, (compiler, language, s, STRINGS, folder, f"{compiler}_{s[5:]}_strings",
                                                        WARNINGS)))
            for i, call in enumerate(NOT_STRINGS):
                jobs.append(("not a string", compiler, f"{s} {call}", None,
                             (compiler, language, s, NOT_STRING % call, folder, f"{compiler}_{s[5:]}_not_{i}", [])))
    with ThreadPoolExecutor(max_workers=testlib.jobs()) as pool:
        results = list(pool.map(lambda job: (job, compile_text(*job[4])), jobs))
    for (what, compiler, name, shape, _), (path, status, output) in results:
        if what == "short":
            line = first_error(output)
            at = f"{path}:{SHORT_LINE}:"
            check(f"{compiler}: {name} with an operand left out is refused at the user's line by its form",
                  status != 0 and line.startswith(at) and f"{name} takes {shape}" in line,
                  f"  first error: {line!r}\n  wanted at {at} with {name} takes {shape}")
        elif what == "strings":
            check(f"{compiler} {name}: a string check takes null pointers, char arrays and unsigned char pointers "
                  "warning-free", status == 0, output[-2000:])
        else:
            check(f"{compiler}: {name} does not compile", status != 0 and ": error: " in output, output[-2000:])
    shutil.rmtree(folder)
    return testlib.status()


if __name__ == "__main__":
    INCLUDE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else SOURCE
    sys.exit(main())
