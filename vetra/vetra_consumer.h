// vetra's consumers of a run: the console (the table on standard output and
// what goes to standard error beside it), the JUnit XML report and the TAP
// report. Each is a small table of functions that the scheduler calls in
// output order; each finished configuration reaches every consumer as one
// VetraOutcomeRecord, built once. Each declares what it needs of the run.
#ifndef VETRA_CONSUMER_H
#define VETRA_CONSUMER_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vetra/vetra_execute.h"
#include "vetra/vetra_settings.h"

// One finished configuration.
typedef struct {
  const char* name;               // the test's full name
  const char* suite;              // the full prefix of its suite
  const VetraParameter* params;   // null for a test without parameters
  VetraClassified classified;     // its outcome, decided once
  const VetraReport* report;      // its counters and times
  uint64_t elapsed;               // wall nanoseconds of the whole configuration, when a consumer needs timings
  int capture_fd;                 // its standard error; -1 when there is none to read
  int out_fd;                     // its standard output when it was kept apart (a lane, TAP on standard output); or -1
  bool captured;                  // a capture was made (an absent one then reads as empty)
  const char* lost;               // "Error:" lines the capture could not take, replayed first
  int capture_cut;                // why the capture may lack some of the output (errno); 0 when whole
  uint32_t tries;                 // how many times it ran; the capture and counters are the last try's
  bool flaky_error;               // the first try ended in an error rather than a failure
  const char* flaky_message;      // what the first try said
  int tried_fd;                   // the failed tries before the last, as VetraTried reads them; or -1
  const char* setup_error;        // why it could not be set up, with setup_errno; or null
  int setup_errno;
  const char* job_end;            // how the parallel job that held it ended; or null
  int64_t check_line[2];          // where the line of the check that failed it lies in the capture; -1 for none
  int64_t skip_line[2];           // where the reason of its vetra_skip lies in the capture; -1 for none
  uint64_t serial;                // from 1, one for each record of the run: what a consumer read of a
                                  // record's capture serves the next consumer of the same record
} VetraOutcomeRecord;

// One round of the run: there is one without --repeat and --until-fail.
typedef struct {
  unsigned long long number;      // from 1
  unsigned long long count;       // how many there are; 0 for rounds until one fails
  bool repeated;                  // --repeat or --until-fail asked for rounds
  uint32_t seed;                  // the round's seed
} VetraRound;

// A round's name as every view writes it: "2 of 3", or "4" when the rounds
// have no end.
static inline void vetra_round_name(unsigned long long number, unsigned long long count, char* out, size_t size) {
  if (count == 0)
    snprintf(out, size, "%llu", number);
  else
    snprintf(out, size, "%llu of %llu", number, count);
}

// What a consumer needs of the run, declared when it opens (as Catch2's
// reporters declare their preferences): the scheduler and the entry point
// provide what some consumer needs, and only that.
typedef struct {
  bool timings;                   // each configuration's elapsed wall time
  bool passing_captures;          // the whole capture of a configuration that passed or was skipped
  bool separate_stdout;           // a configuration's standard output kept apart from the run's
  bool rounds;                    // the round's events for a run of one round too (every consumer has
                                  // them under --repeat and --until-fail)
  bool params;                    // the parameter values, after the walk's call has returned
} VetraConsumerNeeds;

typedef struct {
  void* self;
  VetraConsumerNeeds needs;
  void (*round_begins)(void* self, const VetraRound* round);
  void (*test_begins)(void* self, const char* name);
  void (*params_begin)(void* self);
  void (*config_begins)(void* self, const VetraParameter* params);
  void (*config_ends)(void* self, const VetraOutcomeRecord* record);
  void (*round_ends)(void* self, const VetraRound* round, const VetraReport* totals);
  // A line about the run itself (a name that could not be built).
  void (*run_error)(void* self, const char* text);
  // Before a fork: a child would otherwise write buffered output again.
  void (*flush)(void* self);
  // Finishes and frees the consumer; false after saying what was lost.
  bool (*finish)(void* self, const VetraReport* totals);
} VetraConsumer;

// The line that ends a capture which may lack some of the test's output;
// it starts on a line of its own when the capture does not end with one.
static inline void vetra_capture_cut_note(char* buf, size_t size, int fd, int error) {
  char last = '\n';
  struct stat st;
  const off_t end = fd >= 0 && fstat(fd, &st) == 0 ? st.st_size : 0;
  if (end > 0 && pread(fd, &last, 1, end - 1) != 1)
    last = '\n';
  snprintf(buf, size, "%s[vetra: the capture may lack some of the output: %s (%d)]\n", last == '\n' ? "" : "\n",
           strerror(error), error);
}

// The console's list of what did not pass (--summary): whether an outcome
// is listed (it counts against the run), a line noted as its configuration
// ends or for an error of the run itself (round null outside numbered
// rounds), and the owner's lines printed and dropped.
bool vetra_summary_lists(const VetraClassified* classified);
void vetra_summary_note(const void* owner, const VetraOutcomeRecord* record, const char* round);
void vetra_summary_note_run(const void* owner, const char* text, const char* round);
void vetra_summary_print(const void* owner, bool colorize);

// Each returns false after saying why it cannot be made.
bool vetra_console_open(VetraConsumer* consumer, const VetraSettings* settings);
bool vetra_junit_open(VetraConsumer* consumer, const VetraSettings* settings, const char* path);
bool vetra_tap_open(VetraConsumer* consumer, const VetraSettings* settings, const char* path);
// A report's file (null for standard output), and the end of a report whose
// run was refused before it began: nothing is written.
const char* vetra_report_file(const VetraConsumer* consumer);
void vetra_report_abandon(VetraConsumer* consumer);

#endif
