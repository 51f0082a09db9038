#!/bin/sh
# Runs one test of a vetra program and judges only that test's result lines.
#   vetra_run_test.sh PROGRAM NAME [ARGS...]
# The name selects by prefix, so the run may hold other tests; a result line
# belongs to NAME when its name column is exactly NAME (padded to 37 columns,
# or followed directly by the result for a longer name), and the parameter
# echoes and "Total" lines below a line of NAME belong to it too.
# Exit status: 0 passed, 1 failed, 77 every configuration skipped.
program=$1
name=$2
shift 2
output=$("$program" "$@" --color never "$name")
status=$?
printf '%s\n' "$output"
printf '%s\n' "$output" | VETRA_NAME=$name VETRA_STATUS=$status awk '
  function verdict(rest) {
    if (rest ~ /^\[ (OK   |TODO ) \]/) passed++
    else if (rest ~ /^\[ (FAIL |ERROR) \]/) failed++
    else if (rest ~ /^\[ SKIP  \]/) skipped++
    else if (rest ~ /^\[  \]/) skipped++
  }
  BEGIN {
    name = ENVIRON["VETRA_NAME"]; status = ENVIRON["VETRA_STATUS"]
    column = sprintf("%-37s", name); total = sprintf("%40s", "") "Total: ["; ours = 0
    result = "\\[ (OK   |FAIL |ERROR|SKIP |TODO ) \\]|\\[  \\]"
  }
  {
    if (substr($0, 1, length(column)) == column) {
      rest = substr($0, length(column) + 1)
      if (rest == "") { ours = 1; next }
      if (substr(rest, 1, 2) == "[ ") { verdict(rest); ours = 0; next }
    }
    if (ours && substr($0, 1, length(total)) == total) next
    if (ours && substr($0, 1, 2) == "  " && match($0, result)) {
      verdict(substr($0, RSTART))
      next
    }
    if (ours && substr($0, 1, 2) != "  ") ours = 0
  }
  END {
    if (failed > 0) { print "vetra: " name ": " failed " configuration(s) failed"; exit 1 }
    if (passed > 0) exit 0
    if (skipped > 0) { print "vetra: " name ": skipped"; exit 77 }
    print "vetra: " name ": no result line (the program exited with status " status ")"
    exit 1
  }'
