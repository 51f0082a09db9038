#!/usr/bin/env python3
"""The framework's shape, checked from its files and its objects:

  * the include graph between the files of vetra/ has no circle;
  * the call graph between its source files, read with nm from the static
    library's objects (a file calls another when it uses a symbol the other
    defines), has no circle; the order found is printed, lowest layer first;
  * no file passes 1,200 lines;
  * every route to the sources takes every .cpp file of vetra/: the
    library's objects, the internal fixtures' generated include, and the
    Bazel build, the fuzzer build and the README's vendoring recipe, each
    of which must name the files by the glob vetra/*.cpp or name them all.

    layers_check.py SOURCE_DIR LIBRARY SOURCES_INC
"""

import os
import re
import subprocess
import sys

problems = []


def check(label, ok, detail=""):
    print(f"{'ok' if ok else 'FAIL'}: {label}")
    if not ok:
        problems.append(label)
        if detail:
            print(detail)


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
    edges = {}
    for name in files:
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            edges[name] = {m for m in re.findall(r'^#include "vetra/([\w.]+)"', f.read(), re.M) if m != name}
    return edges


def call_graph(library):
    listing = subprocess.run(["nm", "-A", library], stdout=subprocess.PIPE, check=True, text=True).stdout
    defined, used = {}, {}
    for line in listing.splitlines():
        match = re.match(r"[^:]+:([^:]+\.o):\s*(?:[0-9a-f]+)?\s+(\w)\s+(\S+)$", line)
        if not match:
            continue
        member, kind, symbol = match.groups()
        source = re.sub(r"\.o$", "", member)
        if kind == "U":
            used.setdefault(source, set()).add(symbol)
        elif kind.isupper() and kind not in "W":
            defined[symbol] = source
    edges = {source: {defined[s] for s in symbols if s in defined and defined[s] != source}
             for source, symbols in used.items()}
    return set(defined.values()) | set(used), edges


def main():
    source_dir, library, sources_inc = sys.argv[1:4]
    folder = os.path.join(source_dir, "vetra")
    files = sorted(f for f in os.listdir(folder) if f.endswith((".cpp", ".h")))
    sources = sorted(f for f in files if f.endswith(".cpp"))

    order, circle = order_or_circle(files, include_graph(folder, files))
    check("the include graph has no circle", order is not None, " -> ".join(circle or []))

    nodes, edges = call_graph(library)
    order, circle = order_or_circle(nodes, edges)
    check("the call graph between the source files has no circle", order is not None, " -> ".join(circle or []))
    if order:
        print("  layers, lowest first: " + ", ".join(n.replace(".cpp", "") for n in order))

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
    for route in ("BUILD.bazel", "tests/run-all", "README.md"):
        with open(os.path.join(source_dir, route), encoding="utf-8") as f:
            text = f.read()
        named = set(re.findall(r"vetra/(vetra_?\w*\.cpp)", text))
        whole = "vetra/*.cpp" in text
        missing = [s for s in sources if s not in named]
        check(f"{route} takes every source", whole or not missing, f"missing: {missing}")
    if problems:
        print(f"{len(problems)} checks failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
