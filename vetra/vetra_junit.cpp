// vetra: the JUnit XML report, written beside the console table from the
// same outcome records, over the shared report writer.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "vetra/vetra_report_writer.h"
#include "vetra/vetra_system.h"

typedef struct {
  char* text;
  off_t begins;
  off_t ends;
} VetraSuiteHead;

// The writer first: the consumer's self is both.
typedef struct {
  VetraReportWriter file;
  // The <testcase>s of every suite, in order, and each finished suite's
  // opening tag with where its cases lie in that file.
  FILE* cases;
  VetraSuiteHead* heads;
  size_t head_count;
  size_t head_room;
  char* suite_name;
  bool suite_open;
  unsigned long long suite_round;  // the round of the open suite, and its seed
  uint32_t suite_seed;
  uint32_t suite_counts[4];  // tests, failures, errors, skipped
  uint64_t suite_time;
  char suite_timestamp[32];
  uint32_t total_counts[4];
  uint64_t total_time;
  const char* program;
  char hostname[256];
  void* cases_buffer;
  bool shows_passing;        // what passed or was skipped keeps its capture (--show-stderr)
  // The rounds of --repeat and --until-fail (from the rounds' events): each
  // round's suites carry it in their name and as a property, so that
  // readers tell rounds apart.
  bool repeated;
  unsigned long long round;
  unsigned long long rounds;  // 0 for rounds until one fails
  uint32_t round_seed;
} VetraJunit;

// ---------------------------------------------------------------------------
// JUnit XML: one <testsuite> for each suite that ran tests, named by its full
// prefix (the program's name for an empty one), with the seed as a property.

enum { VETRA_COUNT_TESTS, VETRA_COUNT_FAILURES, VETRA_COUNT_ERRORS, VETRA_COUNT_SKIPPED };

// A suite's opening tag, made when the suite has ended and its counts are known.
static char* vetra_junit_suite_head(const VetraJunit* w) {
  char* text = NULL;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (out == NULL)
    return NULL;
  fputs("  <testsuite name=\"", out);
  vetra_escape_string(out, w->suite_name[0] != '\0' ? w->suite_name : w->program, VETRA_ESCAPE_XML_ATTRIBUTE);
  if (w->repeated) {
    char name[48];
    vetra_round_name(w->suite_round, w->rounds, name, sizeof name);
    fprintf(out, " [round %s]", name);
  }
  fprintf(out, "\" tests=\"%u\" failures=\"%u\" errors=\"%u\" skipped=\"%u\" time=\"", w->suite_counts[0],
          w->suite_counts[1], w->suite_counts[2], w->suite_counts[3]);
  vetra_seconds(out, w->suite_time);
  fprintf(out, "\" timestamp=\"%s\" hostname=\"", w->suite_timestamp);
  vetra_escape_string(out, w->hostname, VETRA_ESCAPE_XML_ATTRIBUTE);
  fprintf(out, "\">\n    <properties>\n      <property name=\"seed\" value=\"0x%08x\"/>\n", w->suite_seed);
  if (w->repeated)
    fprintf(out, "      <property name=\"round\" value=\"%llu\"/>\n", w->suite_round);
  fputs("    </properties>\n", out);
  const bool made = !ferror(out);
  if (fclose(out) != 0 || !made) {
    free(text);
    return NULL;
  }
  return text;
}

static void vetra_junit_close_suite(VetraJunit* w) {
  if (!w->suite_open)
    return;
  w->suite_open = false;
  const off_t ends = ftello(w->cases);
  if (ends < 0) {
    vetra_writer_lost(&w->file, errno);
    return;
  }
  if (w->head_count == w->head_room) {
    const size_t room = w->head_room != 0 ? 2 * w->head_room : 16;
    VetraSuiteHead* heads = static_cast<VetraSuiteHead*>(realloc(w->heads, room * sizeof *heads));
    if (heads == NULL) {
      vetra_writer_lost(&w->file, ENOMEM);
      return;
    }
    w->heads = heads;
    w->head_room = room;
  }
  VetraSuiteHead* head = &w->heads[w->head_count];
  head->text = vetra_junit_suite_head(w);
  if (head->text == NULL) {
    vetra_writer_lost(&w->file, ENOMEM);
    return;
  }
  // Suites follow each other in the file: one begins where the last ended.
  head->begins = w->head_count > 0 ? w->heads[w->head_count - 1].ends : 0;
  head->ends = ends;
  w->head_count++;
}

static bool vetra_junit_open_suite(VetraJunit* w, const char* suite) {
  if (w->suite_open && strcmp(w->suite_name, suite) == 0 && w->suite_round == w->round)
    return true;
  vetra_junit_close_suite(w);
  free(w->suite_name);
  w->suite_name = vetra_copy_string(suite);
  if (w->suite_name == NULL) {
    vetra_writer_lost(&w->file, ENOMEM);
    return false;
  }
  if (w->cases == NULL) {
    w->cases = vetra_temp_stream();
    if (w->cases == NULL) {
      vetra_writer_lost(&w->file, errno);
      return false;
    }
    w->cases_buffer = vetra_stream_buffer(w->cases);
  }
  w->suite_open = true;
  w->suite_round = w->round;
  w->suite_seed = w->round_seed;
  memset(w->suite_counts, 0, sizeof w->suite_counts);
  w->suite_time = 0;
  const time_t now = time(NULL);
  struct tm utc;
  gmtime_r(&now, &utc);
  strftime(w->suite_timestamp, sizeof w->suite_timestamp, "%Y-%m-%dT%H:%M:%S", &utc);
  return true;
}

// Each failed try before the last, as its own element with its message and
// its capture: Surefire's flakyFailure or flakyError for a configuration
// that passed at last, rerunFailure or rerunError for one that never did.
// False when the file of tries has none to give.
static bool vetra_junit_tries(FILE* out, const VetraOutcomeRecord* c, bool passed) {
  char message[4096];
  VetraTried tried;
  off_t at = 0;
  bool wrote = false;
  while (vetra_tried_next(c->tried_fd, &at, &tried, message, sizeof message)) {
    const char* element = tried.head.error ? (passed ? "flakyError" : "rerunError")
                                           : (passed ? "flakyFailure" : "rerunFailure");
    fprintf(out, "      <%s message=\"", element);
    vetra_escape_string(out, message, VETRA_ESCAPE_XML_ATTRIBUTE);
    fprintf(out, "\" type=\"%s\">", tried.head.error ? "error" : "failure");
    if (tried.head.capture_size > 0 || tried.head.capture_cut != 0) {
      fputs("<system-err>", out);
      vetra_escape_tried(out, c->tried_fd, &tried, VETRA_ESCAPE_XML_TEXT);
      fputs("</system-err>", out);
    }
    fprintf(out, "</%s>\n", element);
    wrote = true;
  }
  return wrote;
}

static void vetra_junit_capture(FILE* out, const VetraOutcomeRecord* c) {
  if (c->capture_fd < 0)
    return;
  vetra_escape_record(out, c, 0, VETRA_ESCAPE_XML_TEXT);
}

static void vetra_junit_config(VetraJunit* w, const VetraOutcomeRecord* c) {
  if (!vetra_junit_open_suite(w, c->suite != NULL ? c->suite : ""))
    return;
  FILE* out = w->cases;
  fputs("    <testcase name=\"", out);
  vetra_escape_string(out, c->name, VETRA_ESCAPE_XML_ATTRIBUTE);
  vetra_echo_text(out, c->params, VETRA_ESCAPE_XML_ATTRIBUTE);
  fputs("\" classname=\"", out);
  vetra_escape_string(out, c->suite, VETRA_ESCAPE_XML_ATTRIBUTE);
  fputs("\" time=\"", out);
  vetra_seconds(out, c->elapsed);
  fputs("\">\n", out);
  // Each byte of the capture is written once: a failure or an error carries
  // it (Jenkins shows it as the stack trace, GitLab as the system output),
  // and <system-err> holds it only for a configuration that passed or was
  // skipped and replayed it all the same (--show-stderr).
  char message[4096];
  int counted = -1;
  bool carried = false;
  const VetraClassified* k = &c->classified;
  switch (k->verdict) {
    case VETRA_VERDICT_FAILURE:
    case VETRA_VERDICT_ERROR: {
      const bool failure = k->verdict == VETRA_VERDICT_FAILURE;
      vetra_record_message(c, message, sizeof message);
      fputs(failure ? "      <failure message=\"" : "      <error message=\"", out);
      vetra_escape_string(out, message, VETRA_ESCAPE_XML_ATTRIBUTE);
      fputs("\">", out);
      vetra_junit_capture(out, c);
      fputs(failure ? "</failure>\n" : "</error>\n", out);
      vetra_junit_tries(out, c, false);
      counted = failure ? VETRA_COUNT_FAILURES : VETRA_COUNT_ERRORS;
      carried = true;
      break;
    }
    case VETRA_VERDICT_SKIPPED:
      // A vetra_skip's reason is the message.
      if (!k->expected && vetra_skip_reason(c->capture_fd, c->skip_line, message, sizeof message)) {
        fputs("      <skipped message=\"", out);
        vetra_escape_string(out, message, VETRA_ESCAPE_XML_ATTRIBUTE);
        fputs("\"/>\n", out);
      } else {
        fputs(k->expected ? "      <skipped message=\"expected failure\"/>\n" : "      <skipped/>\n", out);
      }
      counted = VETRA_COUNT_SKIPPED;
      break;
    case VETRA_VERDICT_PASSED:
      // Maven Surefire's mark for a test that passed on a rerun: one for
      // each failed try, else (none could be kept) the first try's.
      if (k->flaky && !vetra_junit_tries(out, c, true)) {
        fputs(c->flaky_error ? "      <flakyError message=\"" : "      <flakyFailure message=\"", out);
        vetra_escape_string(out, c->flaky_message, VETRA_ESCAPE_XML_ATTRIBUTE);
        fputs(c->flaky_error ? "\" type=\"error\"/>\n" : "\" type=\"failure\"/>\n", out);
      }
      break;
  }
  if (c->captured && w->shows_passing && !carried) {
    fputs("      <system-err>", out);
    vetra_junit_capture(out, c);
    fputs("</system-err>\n", out);
  }
  fputs("    </testcase>\n", out);
  // A write that failed here (its buffer flushed to a full disk) still has
  // its cause in errno.
  if (ferror(out))
    vetra_writer_lost(&w->file, errno);
  w->suite_counts[VETRA_COUNT_TESTS]++;
  w->total_counts[VETRA_COUNT_TESTS]++;
  if (counted >= 0) {
    w->suite_counts[counted]++;
    w->total_counts[counted]++;
  }
  w->suite_time += c->elapsed;
  w->total_time += c->elapsed;
}

static void vetra_junit_finish(VetraJunit* w) {
  vetra_junit_close_suite(w);
  FILE* out = w->file.out;
  fprintf(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"");
  vetra_escape_string(out, w->program, VETRA_ESCAPE_XML_ATTRIBUTE);
  fprintf(out, "\" tests=\"%u\" failures=\"%u\" errors=\"%u\" time=\"", w->total_counts[0], w->total_counts[1],
          w->total_counts[2]);
  vetra_seconds(out, w->total_time);
  fputs("\">\n", out);
  if (w->head_count > 0 && fflush(w->cases) != 0)
    vetra_writer_lost(&w->file, errno);
  for (size_t i = 0; i < w->head_count && w->file.lost_errno == 0; ++i) {
    const VetraSuiteHead* head = &w->heads[i];
    fputs(head->text, out);
    if (fflush(out) != 0 || !vetra_system_copy(fileno(w->cases), head->begins, head->ends - head->begins, fileno(out)))
      vetra_writer_lost(&w->file, errno);
    fputs("  </testsuite>\n", out);
  }
  fputs("</testsuites>\n", out);
}

// ---------------------------------------------------------------------------
// The consumer table.

static void vetra_junit_round_begins(void* self, const VetraRound* round) {
  VetraJunit* w = static_cast<VetraJunit*>(self);
  w->repeated = round->repeated;
  w->round = round->number;
  w->rounds = round->count;
  w->round_seed = round->seed;
}
static void vetra_junit_round_ends(void*, const VetraRound*, const VetraReport*) {}
static void vetra_junit_test_begins(void*, const char*) {}
static void vetra_junit_params_begin(void*) {}
static void vetra_junit_config_begins(void*, const VetraParameter*) {}
static void vetra_junit_run_error(void*, const char*) {}

static void vetra_junit_config_ends(void* self, const VetraOutcomeRecord* record) {
  vetra_junit_config(static_cast<VetraJunit*>(self), record);
}

static void vetra_junit_flush(void* self) {
  VetraJunit* w = static_cast<VetraJunit*>(self);
  vetra_writer_flush(&w->file, w->file.out);
  vetra_writer_flush(&w->file, w->cases);
}

static bool vetra_junit_finish_consumer(void* self, const VetraReport*) {
  VetraJunit* w = static_cast<VetraJunit*>(self);
  vetra_junit_finish(w);
  return vetra_writer_close(&w->file);
}

static void vetra_junit_release(VetraReportWriter* file) {
  VetraJunit* w = reinterpret_cast<VetraJunit*>(file);
  if (w->cases != NULL)
    fclose(w->cases);
  for (size_t i = 0; i < w->head_count; ++i)
    free(w->heads[i].text);
  free(w->heads);
  vetra_system_runner_memory_free(w->cases_buffer, VETRA_STREAM_BUFFER);
  free(w->suite_name);
}

bool vetra_junit_open(VetraConsumer* consumer, const VetraSettings* settings, const char* path) {
  VetraJunit* w = static_cast<VetraJunit*>(calloc(1, sizeof *w));
  if (w == NULL) {
    errno = ENOMEM;
    vetra_report_error("unable to create report", path);
    return false;
  }
  vetra_writer_init(&w->file, settings, vetra_junit_release);
  w->program = vetra_program_name(settings);
  w->round_seed = settings->seed;
  if (gethostname(w->hostname, sizeof w->hostname - 1) != 0)
    strcpy(w->hostname, "localhost");
  if (!vetra_writer_create(&w->file, path, w->program, ".xml")) {
    vetra_writer_free(&w->file);
    return false;
  }
  w->shows_passing = settings->show_stderr;
  consumer->self = w;
  consumer->needs.timings = true;
  consumer->needs.passing_captures = settings->show_stderr;
  consumer->needs.separate_stdout = false;
  consumer->needs.rounds = false;
  consumer->needs.params = true;
  consumer->round_begins = vetra_junit_round_begins;
  consumer->round_ends = vetra_junit_round_ends;
  consumer->test_begins = vetra_junit_test_begins;
  consumer->params_begin = vetra_junit_params_begin;
  consumer->config_begins = vetra_junit_config_begins;
  consumer->config_ends = vetra_junit_config_ends;
  consumer->run_error = vetra_junit_run_error;
  consumer->flush = vetra_junit_flush;
  consumer->finish = vetra_junit_finish_consumer;
  return true;
}
