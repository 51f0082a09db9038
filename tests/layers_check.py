#!/usr/bin/env python3
"""The framework's shape, checked from its files and its objects:

  * every file of vetra/ has a layer in LAYERS below (a file the table does
    not place fails, so a new file must be placed; a file the table names
    that is gone fails too);
  * no file includes a file of a higher layer, and the include graph has no
    circle (within one layer too);
  * no source file calls one of a higher layer, read with nm from the static
    library's objects (a file calls another when it uses a symbol the other
    defines), and the call graph has no circle;
  * the README's table of layers names the same files in the same order;
  * no file passes 1,200 lines;
  * every route to the sources takes every .cpp file of vetra/: the
    library's objects, the internal fixtures' generated include, and the
    Bazel build, the fuzzer build and the README's vendoring recipe, each
    of which must name the files by the glob vetra/*.cpp or name them all.

The table it used is printed, lowest layer first.

    layers_check.py SOURCE_DIR LIBRARY SOURCES_INC
"""

import os
import re
import subprocess
import sys

import testlib
from testlib import check

# Lowest first. A file may include and call files of its own layer and of
# those below it, never above. vetra.h is the public header that every
# layer may include, so it sits below all and includes nothing of vetra/
# but vetra_detail.h, the machinery of its macros, which it ends with
# (and which includes its C++ part, vetra_detail_cpp.h).
# The lanes are the scheduler's pool of processes: they run configurations
# through the execution layer and know nothing of settings, consumers or
# output order; only the scheduler drives them, so they sit just under it.
LAYERS = [
    ("public header", ["vetra.h", "vetra_detail.h", "vetra_detail_cpp.h", "vetra_detail_fakes.h"]),
    ("base", ["vetra_base.h", "vetra_base.cpp"]),
    ("clocks and random numbers", ["vetra_clock.h", "vetra_clock.cpp"]),
    ("checks", ["vetra_checks.h", "vetra_checks.cpp"]),
    ("fakes", ["vetra_fakes.h", "vetra_fakes.cpp"]),
    ("system (what is Linux's or glibc's)", ["vetra_system.h", "vetra_system.cpp"]),
    ("process control", ["vetra_process.h", "vetra_process.cpp"]),
    ("execution and death checks", ["vetra_exceptions.h", "vetra_exceptions.cpp", "vetra_temp.h", "vetra_temp.cpp",
                                    "vetra_execute.h", "vetra_execute.cpp", "vetra_death.h", "vetra_death.cpp"]),
    ("settings", ["vetra_junit_read.h", "vetra_junit_read.cpp", "vetra_settings.h", "vetra_settings.cpp"]),
    ("consumers of the outcome record", ["vetra_consumer.h", "vetra_console.cpp", "vetra_summary.cpp",
                                          "vetra_report_writer.h", "vetra_report_writer.cpp", "vetra_junit.cpp",
                                          "vetra_tap.cpp"]),
    ("scheduler: its lanes", ["vetra_lanes.h", "vetra_lanes.cpp"]),
    ("scheduler", ["vetra_scheduler.h", "vetra_scheduler.cpp"]),
    ("walk, registry and entry points", ["vetra_walk.h", "vetra_walk.cpp", "vetra_registry.cpp", "vetra_main.cpp"]),
]



def rank_of(layers):
    return {name: rank for rank, (_, names) in enumerate(layers) for name in names}


def upward_edges(edges, rank, layers=LAYERS):
    """The edges (source -> {target: what shows it}) that go up a layer, as lines."""
    found = []
    for source in sorted(edges):
        for target in sorted(edges[source]):
            if source in rank and target in rank and rank[target] > rank[source]:
                found.append(f"  {source} ({layers[rank[source]][0]}) -> {target} "
                             f"({layers[rank[target]][0]}): {edges[source][target]}")
    return found


def order_or_circle(nodes, edges):
    """A topological order (callees first), or None and a circle."""
    state, order, stack = {}, [], []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for target in sorted(edges.get(node, ())):
            if state.get(target) == "open":
                return stack[stack.index(target):] + [target]
            if target not in state:
                circle = visit(target)
                if circle:
                    return circle
        state[node] = "done"
        stack.pop()
        order.append(node)
        return None

    for node in sorted(nodes):
        if node not in state:
            circle = visit(node)
            if circle:
                return None, circle
    return order, None


def include_graph(folder, files):
    """Each file's includes of vetra/'s files: target -> the include line."""
    edges = {}
    for name in files:
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            text = f.read()
        edges[name] = {}
        for line, quote, path in re.findall(r'^(\s*#\s*include\s*(["<])([^">]+)[">])', text, re.M):
            if path.startswith("vetra/"):
                target = path[len("vetra/"):]
            elif quote == '"' and path in files:
                target = path
            else:
                continue
            if target != name:
                edges[name][target] = line.strip()
    return edges


def call_graph(listing):
    """From nm -A's lines: the source files, and each one's calls into the
    others: target -> one symbol it uses there."""
    defined, used = {}, {}
    for line in listing.splitlines():
        match = re.match(r"[^:]+:([^:]+\.o):\s*(?:[0-9a-f]+)?\s+(\w)\s+(\S+)$", line)
        if not match:
            continue
        member, kind, symbol = match.groups()
        source = re.sub(r"\.o$", "", member)
        used.setdefault(source, set())
        if kind == "U":
            used[source].add(symbol)
        elif kind.isupper() and kind not in "WV":
            defined[symbol] = source
    edges = {}
    for source, symbols in used.items():
        edges[source] = {}
        for symbol in sorted(symbols):
            target = defined.get(symbol)
            if target is not None and target != source:
                edges[source].setdefault(target, symbol)
    return set(defined.values()) | set(used), edges


def stems(layers):
    """The files' names without .h or .cpp, lowest layer first."""
    found = []
    for _, names in layers:
        for name in names:
            stem = os.path.splitext(name)[0]
            if stem not in found:
                found.append(stem)
    return found


def readme_layers(source_dir):
    """The files the README's table of layers names, lowest first."""
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.find("### How the source is laid out")
    found = []
    for line in text[start:].split("\n\n| layer |", 1)[-1].split("\n\n", 1)[0].splitlines():
        cells = line.split("|")
        if len(cells) > 2:
            found += re.findall(r"`(vetra_\w+)(?:\.h)?`", cells[2])
    return found


def print_table(layers):
    print("  layers, lowest first (a file includes and calls its own layer and those below):")
    for rank, (layer, names) in enumerate(layers):
        print(f"  {rank:2} {layer}: {' '.join(names)}")


def main():
    source_dir, library, sources_inc = sys.argv[1:4]
    folder = os.path.join(source_dir, "vetra")
    files = sorted(f for f in os.listdir(folder) if os.path.isfile(os.path.join(folder, f)))
    sources = sorted(f for f in files if f.endswith(".cpp"))
    rank = rank_of(LAYERS)
    print_table(LAYERS)

    unplaced = [f for f in files if f not in rank]
    check("every file of vetra/ has a layer", not unplaced,
          "\n".join(f"  vetra/{f} is in no layer: add it to LAYERS in tests/layers_check.py" for f in unplaced))
    gone = [f for f in rank if f not in files]
    check("every file the layers name is in vetra/", not gone, "\n".join(f"  vetra/{f} is gone" for f in gone))

    includes = include_graph(folder, files)
    strangers = [f"  {source}: {line}" for source in sorted(includes) for target, line in sorted(includes[source].items())
                 if target not in files]
    check("every include of vetra/ names one of its files", not strangers, "\n".join(strangers))
    up = upward_edges(includes, rank)
    check("no file includes one of a higher layer", not up, "\n".join(up))
    order, circle = order_or_circle(files, includes)
    check("the include graph has no circle", order is not None, " -> ".join(circle or []))

    listing = subprocess.run(["nm", "-A", library], stdout=subprocess.PIPE, check=True, text=True).stdout
    nodes, calls = call_graph(listing)
    up = upward_edges(calls, rank)
    check("no source file calls one of a higher layer", not up, "\n".join(up))
    order, circle = order_or_circle(nodes, calls)
    check("the call graph between the source files has no circle", order is not None, " -> ".join(circle or []))

    long_files = []
    for name in files:
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            count = sum(1 for _ in f)
        if count > 1200:
            long_files.append(f"{name}: {count} lines")
    check("no file passes 1,200 lines", not long_files, "\n".join(long_files))

    members = sorted(re.sub(r"\.o$", "", m) for m in
                     subprocess.run(["ar", "t", library], stdout=subprocess.PIPE, check=True, text=True).stdout.split())
    check("the library is built from every source", members == sources, f"{members} against {sources}")
    with open(sources_inc, encoding="utf-8") as f:
        included = sorted(re.findall(r'#include "vetra/([\w.]+\.cpp)"', f.read()))
    check("the internal fixtures include every source", included == sources, f"{included} against {sources}")
    check("the README's table of layers is this one", readme_layers(source_dir) == stems(LAYERS[1:]),
          f"  README: {' '.join(readme_layers(source_dir))}\n  here:   {' '.join(stems(LAYERS[1:]))}")
    for route in ("BUILD.bazel", "tests/run-all", "README.md"):
        with open(os.path.join(source_dir, route), encoding="utf-8") as f:
            text = f.read()
        named = set(re.findall(r"vetra/(vetra_?\w*\.cpp)", text))
        whole = "vetra/*.cpp" in text
        missing = [s for s in sources if s not in named]
        check(f"{route} takes every source", whole or not missing, f"missing: {missing}")
    return testlib.status()


if __name__ == "__main__":
    sys.exit(main())
