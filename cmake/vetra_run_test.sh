#!/bin/sh
# Runs one test of a vetra program and judges it from the program's own TAP
# report, never from the console, so what a test prints cannot change the
# verdict.
#   vetra_run_test.sh [--timeout SECONDS] PROGRAM NAME [ARGS...]
# The name selects by prefix, so the run may hold other tests; a report line
# belongs to NAME when its description is exactly NAME, or NAME followed by
# the parameter values in brackets. The console output is shown as the
# program wrote it, standard output and standard error in one stream.
# Exit status: 0 passed, 1 failed, 77 every configuration skipped.
if [ "$1" = --timeout ]; then
  VETRA_TIMEOUT=$2
  export VETRA_TIMEOUT
  shift 2
fi
program=$1
name=$2
shift 2
report=$(mktemp "${TMPDIR:-/tmp}/vetra-report.XXXXXX") || exit 1
trap 'rm -f "$report"' EXIT
VETRA_TAP=$report "$program" "$@" --color never "$name" 2>&1
status=$?
VETRA_NAME=$name VETRA_STATUS=$status awk '
  function escaped(text,    out, i, c) {
    out = ""
    for (i = 1; i <= length(text); i++) {
      c = substr(text, i, 1)
      out = out ((c == "\\" || c == "#") ? "\\" c : c)
    }
    return out
  }
  BEGIN { name = escaped(ENVIRON["VETRA_NAME"]); status = ENVIRON["VETRA_STATUS"] }
  /^(not )?ok [0-9]+ - / {
    line = $0
    bad = (substr(line, 1, 4) == "not ")
    sub(/^(not )?ok [0-9]+ - /, "", line)
    directive = ""
    if (line ~ / # (SKIP|TODO)( .*)?$/) {
      directive = line
      sub(/^.* # /, "", directive)
      sub(/ # (SKIP|TODO)( .*)?$/, "", line)
    }
    if (line != name && substr(line, 1, length(name) + 2) != name " [") next
    if (directive ~ /^SKIP/) skipped++
    else if (directive ~ /^TODO/ || !bad) passed++
    else failed++
  }
  END {
    if (failed > 0) { print "vetra: " ENVIRON["VETRA_NAME"] ": " failed " configuration(s) failed"; exit 1 }
    if (passed > 0) exit 0
    if (skipped > 0) { print "vetra: " ENVIRON["VETRA_NAME"] ": skipped"; exit 77 }
    print "vetra: " ENVIRON["VETRA_NAME"] ": no result in the report (the program exited with status " status ")"
    exit 1
  }' "$report"
