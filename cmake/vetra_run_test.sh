#!/bin/sh
# Runs one test of a vetra program and judges it from the program's own TAP
# report, never from the console, so what a test prints cannot change the
# verdict.
#   vetra_run_test.sh [--emulator WORDS] [--timeout SECONDS] PROGRAM NAME [ARGS...]
# The program selects NAME exactly (VETRA_EXACT_NAMES), so no test whose
# name NAME begins runs too, and fails saying so when NAME selects none
# (VETRA_NO_TESTS), as when the test was renamed since discovery. A report
# line belongs to NAME when its description is exactly NAME, or NAME
# followed by the parameter values in brackets. The console output is shown as the program wrote it, standard
# output and standard error in one stream. Reports the user asked for with
# VETRA_JUNIT or VETRA_TAP get the program's and the test's names before
# their extension, so that tests run at once never write the same file.
# Exit status: 0 passed, 1 failed, 77 every configuration skipped.
# A cross build's program runs under its emulator, given as blank-separated
# words (qemu-aarch64 -L /usr/aarch64-linux-gnu).
emulator=
if [ "$1" = --emulator ]; then
  emulator=$2
  shift 2
fi
if [ "$1" = --timeout ]; then
  VETRA_TIMEOUT=$2
  export VETRA_TIMEOUT
  shift 2
fi
program=$1
name=$2
shift 2
# PATH with PROGRAM.NAME, made safe for a file name, before its extension
# EXT; a folder (or a path ending in /) first gets PROGRAM.EXT, as vetra
# itself would write there.
per_test() {
  path=$1
  case $path in
    */) path="${path}$(basename "$program")$2" ;;
    *) [ -d "$path" ] && path="$path/$(basename "$program")$2" ;;
  esac
  base=$(basename "$path")
  case $base in
    *.*) stem=${base%.*} suffix=.${base##*.} ;;
    *) stem=$base suffix= ;;
  esac
  safe=$(printf '%s.%s' "$(basename "$program")" "$name" | tr -c 'A-Za-z0-9._-' '_')
  printf '%s/%s.%s%s' "$(dirname "$path")" "$stem" "$safe" "$suffix"
}
if [ -n "$VETRA_JUNIT" ]; then
  VETRA_JUNIT=$(per_test "$VETRA_JUNIT" .xml)
  export VETRA_JUNIT
fi
user_tap=
if [ -n "$VETRA_TAP" ] && [ "$VETRA_TAP" != - ]; then
  user_tap=$(per_test "$VETRA_TAP" .tap)
fi
report=$(mktemp "${TMPDIR:-/tmp}/vetra-report.XXXXXX") || exit 1
trap 'rm -f "$report"' EXIT
# shellcheck disable=SC2086 # the emulator's words are split on purpose
VETRA_EXACT_NAMES=1 VETRA_NO_TESTS=error VETRA_TAP=$report $emulator "$program" "$@" --color never "$name" 2>&1
status=$?
if [ -n "$user_tap" ]; then
  mkdir -p "$(dirname "$user_tap")" && cp "$report" "$user_tap"
fi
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
