// vetra: the console. The table on standard output (the header, a name
// column, the parameter echo, the status word with its timing, the summary)
// and, on standard error beside it, what could not be set up and the replay
// of a capture. With TAP in place of the table only the standard error part
// remains.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vetra/vetra_consumer.h"

// The console keeps no state of its own: it reads the run's settings, and
// each round's seed from its event.
typedef VetraSettings VetraConsole;

static void vetra_console_color(const VetraConsole* c, const char* string, char color) {
  if (c->colorize)
    printf("\x1b[3%cm%s\x1b[39m", color, string);
  else
    fputs(string, stdout);
}

static void vetra_print_time(uint64_t nanoseconds) {
  printf("%0.8f", static_cast<double>(nanoseconds) / 1000000000.0);
}

static void vetra_print_timing(const VetraReport* report) {
  fputs(" ] [ ", stdout);
  if (report->successful > 1) {
    vetra_print_time(report->wall_clock / report->successful);
    fputs(" / ", stdout);
    vetra_print_time(report->cpu_clock / report->successful);
    printf(" CPU ]\n  %-37s Total: [ ", "");
  }
  vetra_print_time(report->wall_clock);
  fputs(" / ", stdout);
  vetra_print_time(report->cpu_clock);
  fputs(" CPU", stdout);
}

// The round being run, as --summary's lines name it ("2 of 3", or "4"
// when the rounds have no end); empty for a run of one round.
static char vetra_console_round[48];

static const char* vetra_console_round_name(void) {
  return vetra_console_round[0] != '\0' ? vetra_console_round : NULL;
}

// Rounds of --repeat and --until-fail are named before their header.
static void vetra_console_round_begins(void* self, const VetraRound* round) {
  vetra_console_round[0] = '\0';
  if (round->repeated)
    vetra_round_name(round->number, round->count, vetra_console_round, sizeof vetra_console_round);
  if (!static_cast<const VetraConsole*>(self)->table)
    return;
  if (round->repeated)
    printf("Round %s\n", vetra_console_round);
  printf("Running test suite with seed 0x%08x...\n", round->seed);
}

static void vetra_console_test_begins(void* self, const char* name) {
  if (static_cast<const VetraConsole*>(self)->table)
    printf("%-37s", name);
}

static void vetra_console_params_begin(void* self) {
  if (static_cast<const VetraConsole*>(self)->table)
    putchar('\n');
}

static void vetra_console_config_begins(void* self, const VetraParameter* params) {
  if (params == NULL || !static_cast<const VetraConsole*>(self)->table)
    return;
  fputs("  ", stdout);
  unsigned count = 2;
  for (const VetraParameter* p = params; p->name != NULL; ++p) {
    if (p != params) {
      fputs(", ", stdout);
      count += 2;
    }
    const int written = printf("%s=%s", p->name, p->value);
    if (written > 0)
      count += static_cast<unsigned>(written);
  }
  for (; count < 37; ++count)
    putchar(' ');
}

// The status word between brackets, and the timing of a configuration that
// passed.
static void vetra_console_result(const VetraConsole* c, const VetraOutcomeRecord* r) {
  const VetraClassified* k = &r->classified;
  fputs("[ ", stdout);
  if (k->word != NULL) {
    const char color = k->outcome == VETRA_OUTCOME_OK ? '2' : k->severity != NULL ? '1' : '3';
    vetra_console_color(c, k->word, color);
  }
  if (k->outcome == VETRA_OUTCOME_OK)
    vetra_print_timing(r->report);
  fputs(" ]\n", stdout);
}

static void vetra_console_replay(const VetraOutcomeRecord* r) {
  fflush(stdout);
  fflush(stderr);
  vetra_write_all(STDERR_FILENO, r->lost, strlen(r->lost));
  if (r->capture_fd >= 0)
    vetra_copy_from_start(r->capture_fd, STDERR_FILENO);
  if (r->capture_cut != 0) {
    char note[160];
    vetra_capture_cut_note(note, sizeof note, r->capture_fd, r->capture_cut);
    vetra_write_all(STDERR_FILENO, note, strlen(note));
  }
}

// What a configuration wrote to its standard output, when that was kept
// apart (a lane's child), goes out where the serial run would have shown it.
static void vetra_console_config_ends(void* self, const VetraOutcomeRecord* r) {
  const VetraConsole* c = static_cast<const VetraConsole*>(self);
  if (r->out_fd >= 0 && c->table) {
    fflush(stdout);
    vetra_copy_from_start(r->out_fd, STDOUT_FILENO);
  }
  if (r->setup_error != NULL) {
    errno = r->setup_errno;
    vetra_log_errno(VETRA_LOG_ERROR, r->setup_error);
  }
  if (r->job_end != NULL)
    vetra_log_line(VETRA_LOG_ERROR, "%s", r->job_end);
  if (c->table)
    vetra_console_result(c, r);
  if (c->table && c->summary && vetra_summary_lists(&r->classified))
    vetra_summary_note(c, r, vetra_console_round_name());
  if (r->classified.flaky)
    vetra_log_line(VETRA_LOG_WARNING, "%s: flaky: passed on try %u after %s: %s", r->name, r->tries,
                   r->flaky_error ? "an error" : "a failure", r->flaky_message);
  if (r->captured && (r->classified.shown || c->show_stderr))
    vetra_console_replay(r);
}

static void vetra_console_run_error(void* self, const char* text) {
  const VetraConsole* c = static_cast<const VetraConsole*>(self);
  vetra_log_line(VETRA_LOG_ERROR, "%s", text);
  if (c->table && c->summary)
    vetra_summary_note_run(c, text, vetra_console_round_name());
}

static void vetra_console_flush(void*) { fflush(stdout); }

static void vetra_console_round_ends(void* self, const VetraRound*, const VetraReport* totals) {
  if (!static_cast<const VetraConsole*>(self)->table)
    return;
  const uint32_t run = totals->successful + totals->failed + totals->errored;
  const uint32_t total = run + totals->skipped;
  if (run == 0) {
    fflush(stdout);
    fprintf(stderr, "No tests run, %d (100%%) skipped.\n", static_cast<int>(totals->skipped));
    return;
  }
  printf("%d of %d (%0.0f%%) tests successful, %d (%0.0f%%) test skipped.\n", static_cast<int>(totals->successful),
         static_cast<int>(run), static_cast<double>(totals->successful) / run * 100,
         static_cast<int>(totals->skipped), static_cast<double>(totals->skipped) / total * 100);
  // With --summary, what did not pass follows its round's summary line.
  if (static_cast<const VetraConsole*>(self)->summary)
    vetra_summary_print(self, static_cast<const VetraConsole*>(self)->colorize);
}

// Each round's summary is out when the run finishes.
static bool vetra_console_finish(void*, const VetraReport*) { return true; }

// An interruption ends the run in the middle of a line of the table (or of
// a line the test wrote): the line is ended first. Every console asks for
// the same, so the one set stays for the process.
static const VetraInterruptFarewell vetra_console_farewell = {STDOUT_FILENO, "\n", 1};

bool vetra_console_open(VetraConsumer* consumer, const VetraSettings* settings) {
  consumer->self = const_cast<VetraSettings*>(settings);
  consumer->needs.timings = false;
  consumer->needs.passing_captures = settings->show_stderr;
  consumer->needs.separate_stdout = false;
  consumer->needs.rounds = true;
  consumer->needs.params = true;
  consumer->round_begins = vetra_console_round_begins;
  consumer->test_begins = vetra_console_test_begins;
  consumer->params_begin = vetra_console_params_begin;
  consumer->config_begins = vetra_console_config_begins;
  consumer->config_ends = vetra_console_config_ends;
  consumer->round_ends = vetra_console_round_ends;
  consumer->run_error = vetra_console_run_error;
  consumer->flush = vetra_console_flush;
  consumer->finish = vetra_console_finish;
  vetra_interrupt_farewell(&vetra_console_farewell);
  return true;
}
