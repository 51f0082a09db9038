// vetra: the TAP version 13 report, written beside the console table (or
// on standard output in its place) from the same outcome records, over the
// shared report writer.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vetra/vetra_execute.h"
#include "vetra/vetra_report_writer.h"
#include "vetra/vetra_system.h"

// The writer first: the consumer's self is both.
typedef struct {
  VetraReportWriter file;
  uint32_t number;  // the number of the last test line
  // What follows the plan: the flaky marks and, on standard output, what
  // the tests wrote there. A comment between test lines is a new suite to
  // tap-xunit; after the plan, every reader takes it as a comment.
  FILE* notes;
  bool repeated;    // rounds of --repeat or --until-fail, each marked with its seed in place of the run's
} VetraTap;

// ---------------------------------------------------------------------------
// TAP version 13: a test line per configuration, the plan at the end (a run
// that stops early under --fatal-failures does not know its count first),
// and a YAML block with the message and the capture for each failure.

static void vetra_tap_yaml(FILE* out, const VetraOutcomeRecord* c) {
  char message[4096];
  vetra_record_message(c, message, sizeof message);
  // message and severity as TAP 13 shows them; error for the readers of
  // node's tap (tap-mocha-reporter shows it as the message). The capture
  // comes last, as the block named stack: tap-out takes every line after
  // that key as text, where it would stop at a line without ": ".
  fputs("  ---\n  message: \"", out);
  vetra_escape_string(out, message, VETRA_ESCAPE_YAML_QUOTED);
  fprintf(out, "\"\n  severity: %s\n  error: \"", c->classified.severity);
  vetra_escape_string(out, message, VETRA_ESCAPE_YAML_QUOTED);
  fputs("\"\n", out);
  // A plain block. Its first line may not start with a blank, which the
  // block would take for its indentation, so such a blank is escaped.
  unsigned char first = 0;
  if (vetra_record_capture_begins(c, &first)) {
    const bool blank = first == ' ';
    fputs(blank ? "  stack: |\n    \\x20" : "  stack: |\n    ", out);
    vetra_escape_record(out, c, blank ? 1 : 0, VETRA_ESCAPE_YAML_BLOCK);
    fputc('\n', out);
  }
  fputs("  ...\n", out);
}

// The start of a note about the test line just written: "# vetra: ok 3 - NAME [PARAMS]: ".
static FILE* vetra_tap_note(VetraTap* w, const VetraOutcomeRecord* c, bool ok) {
  if (w->notes == NULL)
    w->notes = vetra_temp_stream();
  if (w->notes == NULL) {
    vetra_writer_lost(&w->file, errno);
    return NULL;
  }
  fprintf(w->notes, "# vetra: %s %u - ", ok ? "ok" : "not ok", w->number);
  vetra_escape_string(w->notes, c->name, VETRA_ESCAPE_TAP_COMMENT);
  vetra_echo_text(w->notes, c->params, VETRA_ESCAPE_TAP_COMMENT);
  fputs(": ", w->notes);
  return w->notes;
}

// A flaky test's mark, and a line for each failed try before the last.
static void vetra_tap_flaky(VetraTap* w, const VetraOutcomeRecord* c) {
  FILE* notes = vetra_tap_note(w, c, true);
  if (notes == NULL)
    return;
  fprintf(notes, "flaky: passed on try %u\n", c->tries);
  char message[4096];
  VetraTried tried;
  off_t at = 0;
  bool kept = false;
  for (uint32_t t = 1; vetra_tried_next(c->tried_fd, &at, &tried, message, sizeof message); ++t) {
    fprintf(notes, "# vetra:   try %u, %s: ", t, tried.head.error ? "an error" : "a failure");
    vetra_escape_string(notes, message, VETRA_ESCAPE_TAP_COMMENT);
    fputc('\n', notes);
    kept = true;
  }
  if (!kept) {
    fprintf(notes, "# vetra:   try 1, %s: ", c->flaky_error ? "an error" : "a failure");
    vetra_escape_string(notes, c->flaky_message, VETRA_ESCAPE_TAP_COMMENT);
    fputc('\n', notes);
  }
}

static void vetra_tap_config(VetraTap* w, const VetraOutcomeRecord* c) {
  FILE* out = w->file.out;
  const VetraClassified* k = &c->classified;
  const bool ok = k->verdict == VETRA_VERDICT_PASSED || (k->verdict == VETRA_VERDICT_SKIPPED && !k->expected);
  fprintf(out, "%s %u - ", ok ? "ok" : "not ok", ++w->number);
  vetra_escape_string(out, c->name, VETRA_ESCAPE_TAP);
  vetra_echo_text(out, c->params, VETRA_ESCAPE_TAP);
  switch (k->verdict) {
    case VETRA_VERDICT_SKIPPED: {
      // A vetra_skip's reason follows the directive.
      char reason[1024];
      if (!k->expected && vetra_skip_reason(c->capture_fd, c->skip_line, reason, sizeof reason)) {
        fputs(" # SKIP ", out);
        vetra_escape_string(out, reason, VETRA_ESCAPE_TAP);
        fputc('\n', out);
      } else {
        fputs(k->expected ? " # TODO expected failure\n" : " # SKIP\n", out);
      }
      break;
    }
    case VETRA_VERDICT_FAILURE:
    case VETRA_VERDICT_ERROR:
      fputc('\n', out);
      vetra_tap_yaml(out, c);
      break;
    case VETRA_VERDICT_PASSED:
      fputc('\n', out);
      if (k->flaky)
        vetra_tap_flaky(w, c);
      break;
  }
  // On standard output, what the test wrote there follows the plan as
  // comments, each line marked so that no reader takes it for a count.
  if (w->file.out == stdout && c->out_fd >= 0 && vetra_capture_size(c->out_fd) > 0) {
    FILE* notes = vetra_tap_note(w, c, ok);
    if (notes == NULL)
      return;
    fputs("standard output:\n# | ", notes);
    vetra_escape_capture(notes, c->out_fd, 0, VETRA_ESCAPE_TAP_COMMENT, 0);
    fputc('\n', notes);
  }
}

// ---------------------------------------------------------------------------
// The consumer table.

// Rounds of --repeat and --until-fail are each marked by a comment that
// carries the round's seed; the test lines go on counting.
static void vetra_tap_round_begins(void* self, const VetraRound* round) {
  VetraTap* w = static_cast<VetraTap*>(self);
  if (!round->repeated)
    return;
  char name[48];
  vetra_round_name(round->number, round->count, name, sizeof name);
  fprintf(w->file.out, "# vetra: round %s, seed 0x%08x\n", name, round->seed);
}
static void vetra_tap_round_ends(void*, const VetraRound*, const VetraReport*) {}
static void vetra_tap_test_begins(void*, const char*) {}
static void vetra_tap_params_begin(void*) {}
static void vetra_tap_config_begins(void*, const VetraParameter*) {}
static void vetra_tap_run_error(void*, const char*) {}

static void vetra_tap_config_ends(void* self, const VetraOutcomeRecord* record) {
  vetra_tap_config(static_cast<VetraTap*>(self), record);
}

static void vetra_tap_flush(void* self) {
  VetraTap* w = static_cast<VetraTap*>(self);
  vetra_writer_flush(&w->file, w->file.out);
  vetra_writer_flush(&w->file, w->notes);
}

static bool vetra_tap_finish(void* self, const VetraReport*) {
  VetraTap* w = static_cast<VetraTap*>(self);
  fprintf(w->file.out, "1..%u\n", w->number);
  if (w->notes != NULL) {
    const off_t size = ftello(w->notes);
    // A note that could not be written (a full disk) still has its cause in errno.
    if (size < 0 || fflush(w->notes) != 0 || ferror(w->notes) || fflush(w->file.out) != 0 ||
        !vetra_system_copy(fileno(w->notes), 0, size, fileno(w->file.out)))
      vetra_writer_lost(&w->file, errno);
  }
  return vetra_writer_close(&w->file);
}

static void vetra_tap_release(VetraReportWriter* file) {
  VetraTap* w = reinterpret_cast<VetraTap*>(file);
  if (w->notes != NULL)
    fclose(w->notes);
}

bool vetra_tap_open(VetraConsumer* consumer, const VetraSettings* settings, const char* path) {
  VetraTap* w = static_cast<VetraTap*>(calloc(1, sizeof *w));
  if (w == NULL) {
    errno = ENOMEM;
    vetra_report_error("unable to create report", path);
    return false;
  }
  vetra_writer_init(&w->file, settings, vetra_tap_release);
  w->repeated = settings->repeat != 0 || settings->until_fail;
  if (strcmp(path, "-") == 0) {
    w->file.out = stdout;
  } else if (!vetra_writer_create(&w->file, path, vetra_program_name(settings), ".tap")) {
    vetra_writer_free(&w->file);
    return false;
  }
  // "# seed 0x00000001" would read to tap-out (under tap-spec) as a count.
  fputs("TAP version 13\n", w->file.out);
  if (!w->repeated)
    fprintf(w->file.out, "# vetra: seed 0x%08x\n", w->file.seed);
  consumer->self = w;
  consumer->needs.timings = false;
  consumer->needs.passing_captures = false;
  consumer->needs.separate_stdout = w->file.out == stdout;
  consumer->needs.rounds = false;
  consumer->needs.params = true;
  consumer->round_begins = vetra_tap_round_begins;
  consumer->round_ends = vetra_tap_round_ends;
  consumer->test_begins = vetra_tap_test_begins;
  consumer->params_begin = vetra_tap_params_begin;
  consumer->config_begins = vetra_tap_config_begins;
  consumer->config_ends = vetra_tap_config_ends;
  consumer->run_error = vetra_tap_run_error;
  consumer->flush = vetra_tap_flush;
  consumer->finish = vetra_tap_finish;
  return true;
}
