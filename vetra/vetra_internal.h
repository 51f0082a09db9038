// vetra's internal header: what the framework's source files share. It is
// not installed; nothing here is part of the public interface, and in a
// shared library none of it is exported.
#ifndef VETRA_INTERNAL_H
#define VETRA_INTERNAL_H

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "vetra/vetra.h"

// How a configuration ended, as the console shows it and the reports write it.
typedef enum {
  VETRA_OUTCOME_OK,
  VETRA_OUTCOME_FAIL,
  VETRA_OUTCOME_ERROR,
  VETRA_OUTCOME_SKIP,
  VETRA_OUTCOME_TODO,         // marked TODO and did not pass: as expected
  VETRA_OUTCOME_TODO_PASSED,  // marked TODO and passed: counted as a failure
  VETRA_OUTCOME_INVALID       // the test returned none of the four results
} VetraOutcome;

// One finished configuration, handed to each report writer.
typedef struct {
  const char* name;               // the test's full name
  const char* suite;              // the full prefix of its suite
  const VetraParameter* params;   // null for a test without parameters
  VetraOutcome outcome;
  const VetraReport* report;
  uint64_t elapsed;               // wall nanoseconds of the whole configuration
  int capture_fd;                 // -1 when no capture could be made
  bool replayed;                  // the capture went to standard error
} VetraConfigEnd;

// A report file (JUnit XML or TAP) written beside the console table.
typedef struct VetraReportWriter VetraReportWriter;

// Each returns null after logging why the report cannot be written.
VetraReportWriter* vetra_junit_open(const char* path, const char* program, uint32_t seed);
VetraReportWriter* vetra_tap_open(const char* path, uint32_t seed);
void vetra_report_config(VetraReportWriter* writer, const VetraConfigEnd* config);
void vetra_report_flush(VetraReportWriter* writer);
// Finishes and frees the writer; false after logging a failed write.
bool vetra_report_close(VetraReportWriter* writer);

// The state of one run. The public records live in the public header.
typedef struct VetraTestRunner_ {
  const char* prefix;  // not read: the traversal starts from an empty prefix
  const VetraSuite* suite;
  const char** tests;  // names selecting tests, null-terminated; null runs all
  uint32_t seed;
  uint32_t iterations;  // 0: the root suite's count
  VetraParameter* parameters;  // --param pairs, ending at a null name
  bool single_parameter_mode;
  void* user_data;
  VetraReport report;  // run totals; only the counters move
  bool colorize;
  bool auto_colorize;  // what --color auto means: a terminal, and NO_COLOR unset or empty
  bool fork;
  bool show_stderr;
  bool fatal_failures;
  const char* test_name;     // full name of the test that runs now
  const char* suite_prefix;  // full prefix of the suite whose test runs now
  const char* program;       // argv[0]
  bool console;              // the table on standard output; TAP may take its place
  const char* junit_path;    // reports asked for; null for none
  const char* tap_path;
  VetraReportWriter* writers[2];
  int writer_count;
  uint64_t timeout;          // nanoseconds a forked configuration may take; 0 for no limit
  const char* timeout_text;  // the limit as it was given
  uint32_t jobs;             // configurations at once; 0 until resolved, 1 is serial
  int stdout_capture;        // where a forked child's standard output goes; -1 for the real one
  struct VetraLanes_* lanes;  // parallel jobs; null in a serial run and in a lane
  pid_t pid;                 // the runner's own process
  sigset_t mask;             // the signal mask as an in-process run began
  bool sigchld_held;         // SIGCHLD's default disposition holds for a forked run
  struct sigaction sigchld;  // the program's own, put back in children and after
  uint32_t shard_total;      // test sharding: this run takes every selected test k
  uint32_t shard_index;      // with k mod shard_total == shard_index; 0 when off
  uint64_t selected;         // tests selected so far, in traversal order
  char* bridge_names;        // TESTBRIDGE_TEST_ONLY, split into the names below
} VetraTestRunner;

// The run's pieces that the parallel lanes share (vetra.cpp).
VetraResult vetra_run_in_child(const VetraTestRunner* runner, const VetraTest* test, const VetraParameter* params,
                               VetraReport* report, FILE* capture);
// Prints a finished configuration's result and replay and hands it to the
// report writers.
void vetra_end_configuration(VetraTestRunner* runner, const VetraTest* test, const VetraParameter* params,
                             const VetraReport* report, uint64_t elapsed, FILE* capture,
                             bool absent_capture_is_empty);
void vetra_print_param_echo(const VetraParameter* params);
void vetra_copy_from_start(int from, int to);
pid_t vetra_waitpid(pid_t pid, int* status, int options);
uint64_t vetra_monotonic_now(void);
void vetra_reap_strays(void);
bool vetra_subreaper_begin(void);
void vetra_interrupts_release_in_child(void);
int vetra_interrupt_fd(void);
bool vetra_interrupt_pending(void);
VETRA_NORETURN void vetra_interrupt_kill(pid_t child);
extern const int vetra_interrupt_signals[3];
extern const char* vetra_setup_error;
extern int vetra_setup_errno;
char* vetra_copy_string(const char* text);

// Parallel jobs (vetra_lanes.cpp).
bool vetra_lanes_start(VetraTestRunner* runner);
void vetra_lanes_stop(VetraTestRunner* runner);
void vetra_lanes_text(VetraTestRunner* runner, const char* text);
void vetra_lanes_dispatch(VetraTestRunner* runner, const VetraTest* test, const VetraParameter* params);
void vetra_lanes_drain(VetraTestRunner* runner);

// Messages and the error exit, shared with the checks.
void vetra_log_located(VetraLogLevel level, const char* file, int line, const char* format, ...) VETRA_PRINTF(4, 5);
void vetra_log_errno(VetraLogLevel level, FILE* stream, const char* message);
VETRA_NORETURN void vetra_error_exit(void);
void vetra_expectation_failed(void);
char* vetra_format(const char* format, ...) VETRA_PRINTF(1, 2);

#endif
