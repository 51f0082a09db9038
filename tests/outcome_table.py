#!/usr/bin/env python3
"""The README's outcome table against the one classification, row by row:
internal_outcomes prints what vetra_classify makes of each row's record
(its status word, the note it writes, the total, the JUnit element, the TAP
line and severity), and each must be what the README's row says, in the
same rows.

    outcome_table.py README INTERNAL_OUTCOMES
"""

import re
import subprocess
import sys

TOTALS = ["successful", "run, not successful", "skipped", "counted nowhere"]


def cells(line):
    """The cells of a table row; a | inside backticks belongs to its cell."""
    parts, cell, quoted = [], "", False
    for ch in line.strip()[1:-1]:
        if ch == "`":
            quoted = not quoted
        if ch == "|" and not quoted:
            parts.append(cell.strip())
            cell = ""
        else:
            cell += ch
    parts.append(cell.strip())
    return parts


def readme_rows(text):
    """The outcome table's rows: the first table after its header row."""
    lines = text.splitlines()
    start = lines.index("| outcome | console | summary | JUnit | TAP |")
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        rows.append(cells(line))
    return rows


def facts(row):
    """What a README row says, in the fixture's terms."""
    outcome, console, summary, junit, tap = row
    quoted = re.findall(r"`([^`]*)`", console)
    word = quoted[0]
    note = next((q for q in quoted[1:] if q.startswith("Test marked TODO")), "")
    total = next((t for t in TOTALS if summary.startswith(t)), summary)
    element = re.findall(r"`([^`]*)`", junit)[0]
    tap_line = re.findall(r"`([^`]*)`", tap)[0]
    severity = re.search(r"severity `([a-z]+)`", tap)
    return [outcome, word, note, total, element, tap_line, severity.group(1) if severity else ""]


def main():
    readme, fixture = sys.argv[1:3]
    with open(readme, encoding="utf-8") as f:
        documented = [facts(row) for row in readme_rows(f.read())]
    out = subprocess.run([fixture], stdout=subprocess.PIPE, text=True, check=True).stdout
    classified = [line.split("|") for line in out.splitlines()]
    problems = 0
    names = ["outcome", "console", "note", "summary", "JUnit", "TAP", "severity"]
    if [row[0] for row in documented] != [row[0] for row in classified]:
        print("FAIL: the README's rows and the fixture's differ:")
        print("  README: ", [row[0] for row in documented])
        print("  fixture:", [row[0] for row in classified])
        problems += 1
    for doc, got in zip(documented, classified):
        for name, d, g in zip(names, doc, got):
            if d != g:
                print(f"FAIL: {doc[0]}: {name}: the README says {d!r}, vetra_classify gives {g!r}")
                problems += 1
    print(f"{len(documented)} rows, {problems} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
