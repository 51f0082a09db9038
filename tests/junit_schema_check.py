#!/usr/bin/env python3
"""The project's JUnit schema (tests/schemas/junit.xsd) takes the format as
the readers do and refuses what they would misread: a report with every
element and attribute vetra writes is valid (against the shared schema too,
where it exists), and each report of the table below, one fault apiece, is
not.

    junit_schema_check.py
"""

import os
import subprocess
import sys
import tempfile

import testlib
from testlib import check

SUITE = '<testsuite name="s" tests="1" failures="0" errors="0"{}>{}</testsuite>'
CASE = '<testsuites>' + SUITE.format("", '<testcase name="c">{}</testcase>') + '</testsuites>'
# Everything vetra writes, in its order.
WHOLE = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="p" tests="4" failures="1" errors="1" time="0.000012000">
  <testsuite name="s/" tests="4" failures="1" errors="1" skipped="1" time="0.000012000"
             timestamp="2026-12-31T23:59:59" hostname="h">
    <properties>
      <property name="seed" value="0x00000001"/>
    </properties>
    <testcase name="s/fail" classname="s/" time="0.000003000">
      <failure message="s.c:1: assertion failed">Error: s.c:1: assertion failed
</failure>
    </testcase>
    <testcase name="s/error [X=a]" classname="s/" time="1.000000000"><error message="m">text</error></testcase>
    <testcase name="s/todo" classname="s/" time="0.000001000"><skipped message="expected failure"/></testcase>
    <testcase name="s/flaky" classname="s/" time="0.000008000">
      <flakyFailure message="m" type="failure"/>
      <flakyError message="m" type="error"/>
      <system-err>replayed
</system-err>
    </testcase>
  </testsuite>
</testsuites>
"""
FAULTS = [
    ("two results in one test case", CASE.format("<failure/><error/>")),
    ("a result after the test's output", CASE.format("<system-err>e</system-err><failure/>")),
    ("a rerun mark without its type", CASE.format('<flakyFailure message="m"/>')),
    ("a test case without a name", CASE.replace(' name="c"', "")),
    ("a count that is no number", "<testsuites>" + SUITE.format("", "").replace('tests="1"', 'tests="one"') +
     "</testsuites>"),
    ("a negative count", '<testsuites failures="-1"/>'),
    ("a suite without its failures count", "<testsuites>" + SUITE.format("", "").replace(' failures="0"', "") +
     "</testsuites>"),
    ("a time with a comma", "<testsuites>" + SUITE.format(' time="1,5"', "") + "</testsuites>"),
    ("a time with a unit", CASE.replace('name="c"', 'name="c" time="3s"')),
    ("a timestamp that is no date", "<testsuites>" + SUITE.format(' timestamp="today"', "") + "</testsuites>"),
    ("an attribute outside the format", "<testsuites>" + SUITE.format(' colour="red"', "") + "</testsuites>"),
    ("an element outside the format", CASE.format("<result/>")),
    ("a property without a value", "<testsuites>" +
     SUITE.format("", '<properties><property name="seed"/></properties>') + "</testsuites>"),
    ("an unknown root", "<report/>"),
]


def own_schema_says(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    proc = subprocess.run(["xmllint", "--noout", "--schema", testlib.OWN_SCHEMA, path], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace")
    return proc.returncode == 0, proc.stdout.strip()


def main():
    with tempfile.TemporaryDirectory() as folder:
        whole = os.path.join(folder, "whole.xml")
        with open(whole, "w", encoding="utf-8") as f:
            f.write(WHOLE)
        valid, said = testlib.validate_junit(whole)
        check(f"every element and attribute vetra writes is valid against {', '.join(testlib.schemas())}",
              valid, said)
        # Each fault is one change to a report that is valid without it.
        valid, said = own_schema_says(folder, "base.xml", CASE.format(""))
        check("the faults' base report is valid", valid, said)
        for i, (fault, text) in enumerate(FAULTS):
            valid, said = own_schema_says(folder, f"fault{i}.xml", text)
            check(f"refused: {fault}", not valid, said)
    return testlib.status()


if __name__ == "__main__":
    sys.exit(main())
