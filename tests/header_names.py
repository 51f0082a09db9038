#!/usr/bin/env python3
"""The header for its reader: vetra.h declares the user's API and nothing
else, and everything its macros expand to lies in vetra_detail.h under the
machinery's own prefixes. Checks, on the text of the two headers (comments
left out):

  * the functions and variables vetra.h declares are exactly the user's
    (USER below: the entry points, messages, random numbers, registration);
  * no name vetra.h declares carries a prefix of the machinery;
  * every function, variable, type and enumerator vetra_detail.h defines
    carries one (vetra__, VetraDetail, VETRA__), unless vetra.h declares it
    or the linker names it, and every macro of vetra_detail.h starts with
    VETRA__ or ends in an underscore (its include guard aside);
  * _ex keeps one meaning: the only names that end in it are the functions
    that take the caller's file and line, and the registrations with every
    field.

    header_names.py [FOLDER]   (the folder that holds vetra.h; vetra/ by default)
"""

import os
import re
import sys

from testlib import check, problems, REPOSITORY

USER = {
    "vetra_suite_main", "vetra_suite_main_custom", "vetra_run_arguments", "vetra_parameters_get",
    "vetra_logf_ex", "vetra_errorf_ex", "vetra_malloc_ex",
    "vetra_skip_ex", "vetra_defer_ex", "vetra_temp_dir_ex",
    "vetra_rand_seed", "vetra_rand_uint32", "vetra_rand_memory", "vetra_rand_int_range", "vetra_rand_double",
    "vetra_register", "vetra_case_of", "vetra_registered_suite",
}
MACHINERY = ("vetra__", "VetraDetail", "VETRA__")
EX = {"vetra_logf_ex", "vetra_errorf_ex", "vetra_malloc_ex", "vetra_skip_ex", "vetra_defer_ex", "vetra_temp_dir_ex",
      "VETRA_TEST_EX", "VETRA_TEST_CASES_EX"}


def text(path):
    with open(path, encoding="utf-8") as f:
        return re.sub(r"/\*.*?\*/", " ", f.read(), flags=re.S)


def without_macros(s):
    """The text outside macro definitions: what a macro's body declares is
    local to where it expands."""
    return re.sub(r"^\s*#\s*define\b(?:[^\n]*\\\n)*[^\n]*", "", s, flags=re.M)


def functions(s):
    """Functions and variables declared or defined at the start of a line."""
    found = set(re.findall(r"^(?:VETRA_API|static inline|inline|extern)\b[^;{(=]*?\b(\w+)\s*(?:\(|\[)", s, re.M))
    found |= set(re.findall(r"^[A-Z]\w+\s+(\w+)\s+__attribute__", s, re.M))
    return found - {"__attribute__", "decltype"}


def types(s):
    found = set(re.findall(r"^\}\s*(\w+);", s, re.M))
    found |= set(re.findall(r"\btypedef\s+(?:struct|enum)\b[^{;]*\{[^{}]*\}\s*(\w+)\s*;", s))
    found |= set(re.findall(r"\(\*(\w+)\)\(", s))
    found |= set(re.findall(r"\bstruct\s+(\w+)\s*(?:<[^>]*>\s*)?\{", s))
    found |= set(re.findall(r"\benum\s+(\w+)", s))
    return found


def enumerators(s):
    found = set()
    for body in re.findall(r"\benum\b[^{;]*\{([^}]*)\}", s):
        found |= set(re.findall(r"(\w+)\s*(?:=[^,]*)?(?:,|$)", body.strip()))
    return found - {""}


def macros(s):
    return set(re.findall(r"^\s*#\s*define\s+(\w+)", s, re.M))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPOSITORY, "vetra")
    public = text(os.path.join(folder, "vetra.h"))
    detail_path = os.path.join(folder, "vetra_detail.h")
    detail = text(detail_path) if os.path.exists(detail_path) else ""
    # Its C++ part, which it includes, is held to the same prefixes.
    cpp_path = os.path.join(folder, "vetra_detail_cpp.h")
    detail += text(cpp_path) if os.path.exists(cpp_path) and detail else ""
    # The fakes' machinery, which vetra_detail.h includes, is held to the same.
    fakes_path = os.path.join(folder, "vetra_detail_fakes.h")
    if os.path.exists(fakes_path):
        detail += text(fakes_path)
    check("vetra.h includes its machinery, vetra_detail.h", re.search(r'#include "vetra_detail.h"', public) is not None)

    declared = functions(public)
    check("vetra.h declares the user's functions and no other", declared == USER,
          f"  not the user's: {sorted(declared - USER)}\n  missing: {sorted(USER - declared)}")
    named = declared | types(public) | enumerators(public) | macros(public)
    prefixed = sorted(n for n in named if n.startswith(MACHINERY))
    check("no name vetra.h declares is the machinery's", not prefixed, f"  {prefixed}")

    linker = {"__start_vetra_registry", "__stop_vetra_registry", "__start_vetra_fakes", "__stop_vetra_fakes"}
    # value: the member of VetraDetailIntKind, in the machinery's own scope.
    plain = without_macros(detail)
    own = (functions(plain) | types(plain) | enumerators(plain)) - declared - linker - {"value"}
    bare = sorted(n for n in own if not n.startswith(MACHINERY))
    check("every function, type and constant of vetra_detail.h has the machinery's prefix", detail and not bare,
          f"  {bare}")
    loose = sorted(m for m in macros(detail) if not m.endswith("_") and not m.startswith("VETRA__")
                   and m not in ("VETRA_DETAIL_H", "VETRA_DETAIL_FAKES_H"))
    check("every macro of vetra_detail.h starts with VETRA__ or ends in an underscore", detail and not loose,
          f"  {loose}")

    ex = {n for n in re.findall(r"\b\w+_(?:ex|EX)\b", public + detail) if n.lower().startswith("vetra")}
    check("_ex ends only the functions of the caller's location and the registrations with every field",
          ex <= EX, f"  {sorted(ex - EX)}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
