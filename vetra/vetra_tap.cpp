// vetra: the TAP version 13 report, written beside the console table (or
// on standard output in its place) from the same outcome records, over the
// shared report writer.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vetra/vetra_execute.h"
#include "vetra/vetra_report_writer.h"

// The writer first: the consumer's self is both.
typedef struct {
  VetraReportWriter file;
  uint32_t number;  // the number of the last test line
} VetraTap;

// ---------------------------------------------------------------------------
// TAP version 13: a test line per configuration, the plan at the end (a run
// that stops early under --fatal-failures does not know its count first),
// and a YAML block with the message and the capture for each failure.

static void vetra_tap_yaml(FILE* out, const VetraOutcomeRecord* c) {
  char message[4096];
  vetra_classified_message(&c->classified, c->capture_fd, c->check_line, message, sizeof message);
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
  if (vetra_capture_size(c->capture_fd) > 0) {
    char first = 0;
    const bool blank = pread(c->capture_fd, &first, 1, 0) == 1 && first == ' ';
    fputs(blank ? "  stack: |\n    \\x20" : "  stack: |\n    ", out);
    vetra_escape_capture(out, c->capture_fd, blank ? 1 : 0, VETRA_ESCAPE_YAML_BLOCK, c->capture_cut);
    fputc('\n', out);
  }
  fputs("  ...\n", out);
}

static void vetra_tap_config(VetraTap* w, const VetraOutcomeRecord* c) {
  FILE* out = w->file.out;
  const VetraClassified* k = &c->classified;
  const bool ok = k->verdict == VETRA_VERDICT_PASSED || (k->verdict == VETRA_VERDICT_SKIPPED && !k->expected);
  fprintf(out, "%s %u - ", ok ? "ok" : "not ok", ++w->number);
  vetra_escape_string(out, c->name, VETRA_ESCAPE_TAP);
  vetra_echo_text(out, c->params, VETRA_ESCAPE_TAP);
  switch (k->verdict) {
    case VETRA_VERDICT_SKIPPED:
      fputs(k->expected ? " # TODO expected failure\n" : " # SKIP\n", out);
      break;
    case VETRA_VERDICT_FAILURE:
    case VETRA_VERDICT_ERROR:
      fputc('\n', out);
      vetra_tap_yaml(out, c);
      break;
    case VETRA_VERDICT_PASSED:
      fputc('\n', out);
      if (k->flaky) {
        fprintf(out, "# flaky: passed on try %u after %s: ", c->tries, c->flaky_error ? "an error" : "a failure");
        vetra_escape_string(out, c->flaky_message, VETRA_ESCAPE_TAP_COMMENT);
        fputc('\n', out);
      }
      break;
  }
  // On standard output, what the test wrote there follows as comments.
  if (w->file.out == stdout && c->out_fd >= 0 && vetra_capture_size(c->out_fd) > 0) {
    fputs("# ", out);
    vetra_escape_capture(out, c->out_fd, 0, VETRA_ESCAPE_TAP_COMMENT, 0);
    fputc('\n', out);
  }
}

// ---------------------------------------------------------------------------
// The consumer table.

static void vetra_tap_round_begins(void*, const VetraRound*) {}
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
}

static bool vetra_tap_finish(void* self, const VetraReport*) {
  VetraTap* w = static_cast<VetraTap*>(self);
  fprintf(w->file.out, "1..%u\n", w->number);
  return vetra_writer_close(&w->file);
}

bool vetra_tap_open(VetraConsumer* consumer, const VetraSettings* settings, const char* path) {
  VetraTap* w = static_cast<VetraTap*>(calloc(1, sizeof *w));
  if (w == NULL) {
    errno = ENOMEM;
    vetra_report_error("unable to create report", path);
    return false;
  }
  vetra_writer_init(&w->file, settings, NULL);
  if (strcmp(path, "-") == 0) {
    w->file.out = stdout;
  } else if (!vetra_writer_create(&w->file, path, vetra_program_name(settings), ".tap")) {
    vetra_writer_free(&w->file);
    return false;
  }
  fprintf(w->file.out, "TAP version 13\n# seed 0x%08x\n", w->file.seed);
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
