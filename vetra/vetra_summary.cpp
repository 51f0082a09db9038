// vetra: what --summary (VETRA_SUMMARY=1) adds to the console's table, a
// line for each configuration that did not pass, after the summary line of
// its round, in the order the table showed them. A line is made as its
// configuration ends, since the capture it quotes is closed right after.
#include <stdlib.h>
#include <string.h>

#include "vetra/vetra_consumer.h"
#include "vetra/vetra_execute.h"

typedef struct VetraSummaryLine {
  struct VetraSummaryLine* next;
  const void* owner;   // the console that noted it: a run inside a test keeps its own lines
  const char* status;  // the table's status word
  char* text;          // the rest of the line, in the same block
} VetraSummaryLine;

// One run at a time prints; the owner keeps a nested run's lines apart.
static VetraSummaryLine* vetra_summary_first = NULL;
static VetraSummaryLine** vetra_summary_end = &vetra_summary_first;
static uint32_t vetra_summary_unnamed = 0;  // lines that memory could not hold

bool vetra_summary_lists(const VetraClassified* classified) {
  return classified->total == VETRA_TOTAL_FAILED || classified->total == VETRA_TOTAL_ERRORED;
}

// The line the configuration's replay would show first, without its level
// word: why it could not be set up or how its job ended, else, as the JUnit
// message has it, the line of the check that failed it or the capture's
// first Error line, else the first Error line the capture could not take.
static void vetra_summary_message(const VetraOutcomeRecord* r, char* buf, size_t size) {
  buf[0] = '\0';
  if (r->classified.outcome == VETRA_OUTCOME_TODO_PASSED)
    snprintf(buf, size, "%s", "Test marked TODO, but was successful.");
  else if (r->setup_error != NULL)
    snprintf(buf, size, "%s: %s (%d)", r->setup_error, strerror(r->setup_errno), r->setup_errno);
  else if (r->job_end != NULL)
    snprintf(buf, size, "%s", r->job_end);
  else if (!vetra_capture_message(r->capture_fd, r->check_line, buf, size) && r->lost != NULL)
    snprintf(buf, size, "%s", strncmp(r->lost, "Error: ", 7) == 0 ? r->lost + 7 : r->lost);
  buf[strcspn(buf, "\n")] = '\0';
}

// Writes text at out + at when out is not null; returns where it ends.
static size_t vetra_summary_put(char* out, size_t at, const char* text) {
  const size_t n = strlen(text);
  if (out != NULL)
    memcpy(out + at, text, n);
  return at + n;
}

// "NAME  k=v, k2=v2 (round R): Error: MESSAGE", each part only when there
// is one; measured with a null out.
static size_t vetra_summary_compose(char* out, const char* name, const VetraParameter* params, const char* round,
                                    const char* message) {
  size_t at = vetra_summary_put(out, 0, name);
  if (params != NULL) {
    at = vetra_summary_put(out, at, "  ");
    for (const VetraParameter* p = params; p->name != NULL; ++p) {
      if (p != params)
        at = vetra_summary_put(out, at, ", ");
      at = vetra_summary_put(out, vetra_summary_put(out, vetra_summary_put(out, at, p->name), "="), p->value);
    }
  }
  if (round != NULL)
    at = vetra_summary_put(out, vetra_summary_put(out, vetra_summary_put(out, at, " (round "), round), ")");
  if (message[0] != '\0')
    at = vetra_summary_put(out, vetra_summary_put(out, at, ": Error: "), message);
  return at;
}

static void vetra_summary_add(const void* owner, const char* status, const char* name, const VetraParameter* params,
                              const char* round, const char* message) {
  const size_t length = vetra_summary_compose(NULL, name, params, round, message);
  VetraSummaryLine* line = static_cast<VetraSummaryLine*>(malloc(sizeof *line + length + 1));
  if (line == NULL) {
    ++vetra_summary_unnamed;
    return;
  }
  line->next = NULL;
  line->owner = owner;
  line->status = status;
  line->text = reinterpret_cast<char*>(line + 1);
  vetra_summary_compose(line->text, name, params, round, message);
  line->text[length] = '\0';
  *vetra_summary_end = line;
  vetra_summary_end = &line->next;
}

void vetra_summary_note(const void* owner, const VetraOutcomeRecord* r, const char* round) {
  char message[4096];
  vetra_summary_message(r, message, sizeof message);
  vetra_summary_add(owner, r->classified.outcome == VETRA_OUTCOME_FAIL ? "FAIL " : "ERROR", r->name, r->params, round, message);
}

// A test that could not be run at all (its name could not be made) is an
// error of the run, and has a line of its own.
void vetra_summary_note_run(const void* owner, const char* text, const char* round) {
  char message[4096];
  snprintf(message, sizeof message, "%s", text);
  message[strcspn(message, "\n")] = '\0';
  vetra_summary_add(owner, "ERROR", "(the run)", NULL, round, message);
}

void vetra_summary_print(const void* owner, bool colorize) {
  VetraSummaryLine** at = &vetra_summary_first;
  while (*at != NULL) {
    VetraSummaryLine* line = *at;
    if (line->owner != owner) {
      at = &line->next;
      continue;
    }
    if (colorize)
      printf("\x1b[31m%s\x1b[39m %s\n", line->status, line->text);
    else
      printf("%s %s\n", line->status, line->text);
    *at = line->next;
    free(line);
  }
  vetra_summary_end = at;
  if (vetra_summary_unnamed != 0)
    printf("and %u more that memory could not hold\n", static_cast<unsigned>(vetra_summary_unnamed));
  vetra_summary_unnamed = 0;
}
