#!/usr/bin/env python3
"""One run with rounds (--repeat 2), retries (a test flaky on its second
try, one on its third, one that never passes), a TODO test, death checks
(one that passes, one that fails) and failed checks, read from its reports
by the ecosystem's readers, each compared with the console's counts: the
TAP by tap-parser, tap-out, tap-spec, tap-xunit, tap-junit,
tap-mocha-reporter and prove; the JUnit by xmllint with the project's schema
(and junit-10.xsd where it stands beside the repository), xunit-viewer and
junit-to-ctrf. junitparser is a PyPI package, which this machine cannot
reach: it is skipped, and says so.

Where npm or the registry cannot be reached, the check says "skipped" and
exits 77, so a machine without the network never fails for it.

    report_readers.py BINDIR WORK_DIR
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import tap_readers
import testlib
from testlib import check

READERS = dict(tap_readers.READERS, **{"tap-spec": "5.0.0", "tap-xunit": "2.4.1", "xunit-viewer": "10.6.1",
                                       "junit-to-ctrf": "0.0.14", "tap-junit": "5.0.4"})
NAMES = ["fails once", "never passes", "third try passes", "todo", "death check passes", "death check fails"]
ROUNDS = 2


def console_counts(table, warnings):
    """What the console showed: its rows' status words, the rounds, the flaky
    configurations and, for each, how many tries failed before it passed."""
    rows = re.findall(r"^(.*?)\[ (OK|FAIL|ERROR|SKIP|TODO) *\]", table, re.M)
    words = [word for _, word in rows]
    flaky = [len(re.findall(r"\btry \d+", text)) - 1 for text, word in rows
             if word == "OK" and len(re.findall(r"\btry \d+", text)) > 1]
    return {"total": len(rows), "ok": words.count("OK"), "failing": words.count("FAIL") + words.count("ERROR"),
            "todo": words.count("TODO"), "rounds": len(re.findall(r"^Round \d+ of \d+$", table, re.M)),
            "flaky": sorted(flaky), "warnings": len(re.findall(r"^Warning: .*: flaky: ", warnings, re.M))}


def read_tap(work, tap, want):
    parsed = tap_readers.reader(work, "tap-parser", ["-j"], tap)
    events = json.loads(parsed.stdout) if parsed.stdout.startswith(b"[") else []
    asserts = [e[1] for e in events if e[0] == "assert"]
    comments = [e[1] for e in events if e[0] == "comment"]
    bad = [a for a in asserts if a.get("tapError")] + [e for e in events if e[0] == "extra"]
    check(f"tap-parser: {want['total']} tests, {want['failing']} failing, {want['todo']} TODO, every comment one of vetra's",
          len(asserts) == want["total"] and not bad and
          sum(1 for a in asserts if not a["ok"] and not a.get("todo")) == want["failing"] and
          sum(1 for a in asserts if a.get("todo")) == want["todo"] and
          all(c.startswith("# vetra: ") for c in comments),
          parsed.stdout[-3000:].decode(errors="replace"))
    out = tap_readers.reader(work, "tap-out", [], tap)
    try:
        results = json.loads(out.stdout)
    except ValueError:
        results = None
    # tap-out knows no TODO: a "not ok # TODO" is a failure to it.
    check(f"tap-out: {want['total']} tests, {want['ok']} passing, no comment read as a count",
          results is not None and len(results["asserts"]) == want["total"] and
          len(results["pass"]) == want["ok"] and len(results["fail"]) == want["failing"] + want["todo"] and
          results["results"] == [], out.stdout[-3000:].decode(errors="replace"))
    pretty = tap_readers.reader(work, "tap-spec", [], tap).stdout.decode(errors="replace")
    check("tap-spec prints its summary with the same counts",
          re.search(rf"total: +{want['total']}\b", pretty) is not None and
          re.search(rf"passing: +{want['ok']}\b", pretty) is not None and
          re.search(rf"failing: +{want['failing'] + want['todo']}\b", pretty) is not None, pretty[-3000:])
    xunit = tap_readers.reader(work, "tap-xunit", [], tap).stdout.decode(errors="replace")
    suites = re.findall(r'<testsuite tests="(\d+)" skipped="(\d+)" failures="(\d+)" errors="(\d+)" name="([^"]*)"',
                        xunit)
    check(f"tap-xunit: a suite per round and none else, {want['total']} tests, {want['failing']} failing",
          [name for *_, name in suites] ==
          [f"vetra: round {r} of {ROUNDS}, seed 0x00000001" for r in range(1, ROUNDS + 1)] and
          sum(int(s[0]) for s in suites) == want["total"] and sum(int(s[2]) for s in suites) == want["failing"] and
          sum(int(s[1]) for s in suites) == want["todo"], xunit[-3000:])
    # tap-junit, like tap-out, knows no TODO; each test keeps its round's comment.
    junit = tap_readers.reader(work, "tap-junit", ["-p"], tap).stdout.decode(errors="replace")
    head = re.search(r'<testsuite name="[^"]*" tests="(\d+)" skipped="\d+" failures="(\d+)"', junit)
    check(f"tap-junit: {want['total']} tests, each with its round's comment",
          head is not None and int(head.group(1)) == want["total"] and
          int(head.group(2)) == want["failing"] + want["todo"] and
          all(junit.count(f"# vetra: round {r} of {ROUNDS},") == want["total"] // ROUNDS for r in range(1, ROUNDS + 1)),
          junit[-3000:])
    mocha = tap_readers.reader(work, "tap-mocha-reporter", ["spec"], tap).stdout.decode(errors="replace")
    check("tap-mocha-reporter: the same passing, failing and pending",
          f"{want['ok']} passing" in mocha and f"{want['failing']} failing" in mocha and
          f"{want['todo']} pending" in mocha, mocha[-3000:])


def read_prove(path, want):
    if shutil.which("prove") is None:
        print("skipped: prove is not installed")
        return
    proved = subprocess.run(["prove", "--exec", "cat", path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, timeout=60)
    check(f"prove: {want['total']} tests, {want['failing']} failed",
          re.search(rf"Tests: {want['total']} Failed: {want['failing']}\)", proved.stdout) is not None, proved.stdout)


def read_junit(work, path, want):
    if shutil.which("xmllint") is None:
        print("skipped: xmllint is not installed")
    else:
        valid, said = testlib.validate_junit(path)
        # The shared schema stands beside the repository only where it is checked out with it.
        named = " and ".join(os.path.basename(schema) for schema in testlib.schemas())
        check(f"xmllint: the report is valid against {named}", valid, said)
    viewer = tap_readers.reader(work, "xunit-viewer", ["-r", path, "-c", "-n", "-C", "false"])
    shown = re.findall(r"^ {5}(\S) ", viewer.stdout.decode(errors="replace"), re.M)
    suites = re.findall(r"^ (\S.*)$", viewer.stdout.decode(errors="replace"), re.M)
    # xunit-viewer knows no flakyFailure: it shows such a test as '?'.
    check(f"xunit-viewer shows all {want['total']} cases in a suite per round, none failing but the failed",
          len(shown) == want["total"] and shown.count("\u2717") == want["failing"] and
          shown.count("\u2713") + shown.count("?") == want["ok"] and shown.count("?") == len(want["flaky"]) and
          suites == [f"retries [round {r} of {ROUNDS}]" for r in range(1, ROUNDS + 1)],
          viewer.stdout[-3000:].decode(errors="replace"))
    ctrf_path = os.path.join(os.path.dirname(path), "ctrf.json")
    made = tap_readers.reader(work, "junit-to-ctrf", [path, "-o", ctrf_path])
    try:
        with open(ctrf_path, encoding="utf-8") as f:
            results = json.load(f)["results"]
    except (OSError, ValueError, KeyError):
        results = None
    summary = results["summary"] if results else {}
    retries = sorted(t.get("retries", 0) for t in results["tests"] if t.get("flaky")) if results else None
    check(f"junit-to-ctrf: {want['total']} tests, {want['failing']} failed, each flaky test's retries",
          results is not None and summary.get("tests") == want["total"] and summary.get("passed") == want["ok"] and
          summary.get("failed") == want["failing"] and summary.get("skipped") == want["todo"] and
          summary.get("flaky") == len(want["flaky"]) and retries == want["flaky"],
          made.stdout[-2000:].decode(errors="replace") + json.dumps(summary))


def main():
    bindir, work = sys.argv[1], os.path.abspath(sys.argv[2])
    if not tap_readers.install(work, READERS):
        return 77
    with tempfile.TemporaryDirectory() as folder:
        xml, tap = os.path.join(folder, "out.xml"), os.path.join(folder, "out.tap")
        run = testlib.run([os.path.join(bindir, "retries"), "--seed", "1", "--repeat", str(ROUNDS), "--retries", "2",
                           "--junit", xml, "--tap", tap, *NAMES], {"RETRIES_DIR": folder}, text=True)
        want = console_counts(run.stdout, run.stderr)
        check("the console shows every status, both rounds and two flaky tests",
              want["rounds"] == ROUNDS and want["ok"] and want["failing"] and want["todo"] and
              want["flaky"] == [1, 2] and want["warnings"] == 2, run.stdout + run.stderr)
        with open(tap, "rb") as f:
            stream = f.read()
        read_tap(work, stream, want)
        read_prove(tap, want)
        # Without rounds the seed is the stream's only comment: tap-spec read
        # "# seed 0x00000001" as a count, and then printed no summary.
        alone = testlib.run([os.path.join(bindir, "retries"), "--seed", "1", "--tap", "-", "never passes"],
                            {"RETRIES_DIR": folder}).stdout
        pretty = tap_readers.reader(work, "tap-spec", [], alone).stdout.decode(errors="replace")
        check("tap-spec prints its summary for a failing run without rounds",
              re.search(r"total: +1\b", pretty) is not None and re.search(r"failing: +1\b", pretty) is not None,
              pretty[-3000:])
        read_junit(work, xml, want)
    print("skipped: junitparser: a PyPI package, and PyPI cannot be reached from this machine")
    return testlib.status()


if __name__ == "__main__":
    sys.exit(main())
