#!/usr/bin/env python3
"""layers_check.py shown to fail where the layers are broken: it runs over
copies of the sources, each with one fault put in (an include that goes up
a layer, from a source and from a header, a file that no layer places, a
placed file that is gone, an include of no file of vetra/, a README whose
table of layers differs), and over the library with one object that calls
up a layer, made by linking a small object that uses a symbol of the
settings into the execution's object. Each run must fail with exactly the
expected checks and name the edge; the unchanged copy must pass.

    layers_faults.py SOURCE_DIR LIBRARY SOURCES_INC C_COMPILER WORK_DIR
"""

import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def copy_tree(source_dir, target):
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(os.path.join(source_dir, "vetra"), os.path.join(target, "vetra"))
    os.makedirs(os.path.join(target, "tests"))
    for route in ("BUILD.bazel", "tests/run-all", "README.md"):
        shutil.copy(os.path.join(source_dir, route), os.path.join(target, route))


def add_line_after_includes(path, line):
    """Puts line after the file's last #include, as a real include would sit."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    last = max(i for i, text in enumerate(lines) if text.startswith("#include"))
    lines.insert(last + 1, line)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def edit(path, old, new):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    assert old in text, f"{path} no longer holds {old!r}"
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new))


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=True, **kwargs).stdout


def library_calling_up(library, cc, work, caller, callee):
    """A copy of the library whose caller object also uses a function that
    callee defines; returns the copy and the symbol."""
    members = run(["ar", "t", library]).split()
    objects = os.path.join(work, "objects")
    shutil.rmtree(objects, ignore_errors=True)
    os.makedirs(objects)
    run(["ar", "x", os.path.abspath(library)], cwd=objects)
    defined = re.findall(r"^[0-9a-f]+ T (\S+)$", run(["nm", os.path.join(objects, callee + ".o")]), re.M)
    symbol = sorted(defined)[0]
    fake = os.path.join(work, "calls_up.c")
    with open(fake, "w", encoding="utf-8") as f:
        f.write(f'extern char vetra_layers_target __asm__("{symbol}");\n'
                "void* vetra_layers_calls_up(void) { return &vetra_layers_target; }\n")
    run([cc, "-c", fake, "-o", fake + ".o"])
    merged = os.path.join(work, "merged.o")
    run([cc, "-r", "-nostdlib", os.path.join(objects, caller + ".o"), fake + ".o", "-o", merged])
    os.replace(merged, os.path.join(objects, caller + ".o"))
    copy = os.path.join(work, "libvetra_calls_up.a")
    if os.path.exists(copy):
        os.remove(copy)
    run(["ar", "rc", copy] + [os.path.join(objects, m) for m in members])
    return copy, symbol


def main():
    source_dir, library, sources_inc, cc, work = sys.argv[1:6]
    os.makedirs(work, exist_ok=True)
    checker = os.path.join(HERE, "layers_check.py")
    up_library, symbol = library_calling_up(library, cc, work, "vetra_execute.cpp", "vetra_settings.cpp")

    # name, change to the copied tree, library, the checks that must fail,
    # lines the output must hold
    cases = [
        ("the unchanged sources pass", None, library, [], []),
        ("a source including a header of a higher layer",
         lambda t: add_line_after_includes(os.path.join(t, "vetra/vetra_clock.cpp"), '#include "vetra/vetra_settings.h"'),
         library, ["no file includes one of a higher layer"],
         ['  vetra_clock.cpp (clocks and random numbers) -> vetra_settings.h (settings): '
          '#include "vetra/vetra_settings.h"']),
        ("a header including one of a higher layer by its bare name",
         lambda t: add_line_after_includes(os.path.join(t, "vetra/vetra_base.h"), '#include "vetra_checks.h"'),
         library, ["no file includes one of a higher layer"],
         ['  vetra_base.h (base) -> vetra_checks.h (checks): #include "vetra_checks.h"']),
        ("a file that no layer places",
         lambda t: open(os.path.join(t, "vetra/vetra_extra.h"), "w").close(),
         library, ["every file of vetra/ has a layer"],
         ["  vetra/vetra_extra.h is in no layer: add it to LAYERS in tests/layers_check.py"]),
        ("a placed file that is gone",
         lambda t: os.remove(os.path.join(t, "vetra/vetra_checks.h")),
         library, ["every file the layers name is in vetra/", "every include of vetra/ names one of its files"],
         ["  vetra/vetra_checks.h is gone", '  vetra_death.cpp: #include "vetra/vetra_checks.h"']),
        ("an include of no file of vetra/",
         lambda t: add_line_after_includes(os.path.join(t, "vetra/vetra_walk.cpp"), '#include "vetra/vetra_gone.h"'),
         library, ["every include of vetra/ names one of its files"],
         ['  vetra_walk.cpp: #include "vetra/vetra_gone.h"']),
        ("the README's table of layers without the system",
         lambda t: edit(os.path.join(t, "README.md"), "| system | `vetra_system` |", "| system | |"),
         library, ["the README's table of layers is this one"], []),
        ("execution calling into the settings", None, up_library, ["no source file calls one of a higher layer"],
         [f"  vetra_execute.cpp (execution and death checks) -> vetra_settings.cpp (settings): {symbol}"]),
    ]

    failed = 0
    for name, change, lib, failing, lines in cases:
        tree = os.path.join(work, "tree")
        copy_tree(source_dir, tree)
        if change:
            change(tree)
        done = subprocess.run([sys.executable, checker, tree, lib, sources_inc],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        got = done.stdout.splitlines()
        fails = [line[len("FAIL: "):] for line in got if line.startswith("FAIL: ")]
        missing = [line for line in lines if line not in got]
        want_status = 1 if failing else 0
        if done.returncode != want_status or fails != failing or missing:
            failed += 1
            print(f"FAIL: {name}: status {done.returncode} (want {want_status}), failed {fails} (want {failing})")
            for line in missing:
                print(f"  missing line: {line}")
            print("  the checker printed:\n    " + "\n    ".join(got))
        else:
            print(f"ok: {name}")
    print(f"{len(cases) - failed} of {len(cases)} passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
