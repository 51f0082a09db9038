// vetra's execution of one configuration: its capture of standard error,
// the iterations with their timing, the in-process guard or the forked child
// with its record and time limit. It prints nothing: what happened comes
// back in a VetraExecuted record.
#ifndef VETRA_EXECUTE_H
#define VETRA_EXECUTE_H

#include <stdint.h>
#include <stdio.h>

#include "vetra/vetra_process.h"

// What running a configuration needs besides the test itself.
typedef struct {
  const VetraProcessGuard* guard;
  void* user_data;
  uint32_t seed;
  uint32_t iterations;        // each test's count, unless it asks for one
  bool fork;
  uint64_t timeout;           // nanoseconds a forked configuration may take; 0 for no limit
  const char* timeout_text;   // the limit as it was given
  bool timed;                 // measure the configuration's elapsed wall time
  uint32_t retries;           // more tries for a configuration that fails or errs
  bool shows_passing;         // a passing configuration's capture is shown too (--show-stderr)
  int stdout_fd;              // where a forked child's standard output goes; -1 for the real one
  int tasks_fd;               // in process, what tells whether tasks were made (vetra_system_tasks_made); -1 for none
  bool keep_temp;             // a configuration that failed or erred keeps its vetra_temp_dir (VETRA_KEEP_TEMP=1)
  const char* temp_root;      // where vetra_temp_dir makes its folders; null for /tmp
} VetraExecution;

// How one configuration went. A configuration that could not be set up
// (no capture, no pipe, no fork) has setup_error, with the errno of its cause.
typedef struct {
  VetraReport report;
  FILE* capture;              // its standard error; null when none could be made
  const char* setup_error;
  int setup_errno;
  uint64_t elapsed;           // wall nanoseconds, when timed
  int64_t check_line[2];      // where the line of the check that failed it lies in the capture; -1 for none
  int64_t skip_line[2];       // where the reason of its vetra_skip lies in the capture; -1 for none
  char lost[1024];            // "Error:" lines that the capture could not take
  int capture_cut;            // why the capture may lack what the test wrote (a full disk); 0 when whole
  bool capture_reusable;     // no process that the configuration made can still write to the capture
  uint32_t tries;             // how many times it ran (retries); the last try's counters and capture
  bool flaky_error;           // the first try ended in an error rather than a failure
  char flaky_message[512];    // what the first failed try said
  FILE* tried;                // each failed try before the last (see VetraTried); null when none was kept
} VetraExecuted;

// A failed try that another followed, as the file tried holds it: this
// head, the try's message (message_size bytes), then its capture, of which
// a long one keeps its first and last VETRA_TRIED_KEEPS bytes and a line
// saying how much was left out between them.
enum { VETRA_TRIED_KEEPS = 1 << 16 };
typedef struct {
  uint32_t message_size;
  uint32_t error;             // 1 for an error, 0 for a failure: as the reports count the try
  uint64_t capture_size;
  int32_t capture_cut;        // why its capture may lack some of the output (errno); 0 when whole
  uint32_t reserved;
} VetraTriedHead;

// The failed try at *at in the file tried: its head, its message into buf
// (cut at size), and where its capture lies; *at moves to the next. False
// at the end or when the file cannot be read.
typedef struct {
  VetraTriedHead head;
  off_t capture_begins;
} VetraTried;
bool vetra_tried_next(int fd, off_t* at, VetraTried* tried, char* buf, size_t size);

// How a configuration ended: the console's status word.
typedef enum {
  VETRA_OUTCOME_OK,
  VETRA_OUTCOME_FAIL,
  VETRA_OUTCOME_ERROR,
  VETRA_OUTCOME_SKIP,
  VETRA_OUTCOME_TODO,         // marked TODO and did not pass: as expected
  VETRA_OUTCOME_TODO_PASSED,  // marked TODO and passed: counted as a failure
  VETRA_OUTCOME_INVALID       // the test returned none of the four results
} VetraOutcome;

// The reports' verdict.
typedef enum { VETRA_VERDICT_PASSED, VETRA_VERDICT_FAILURE, VETRA_VERDICT_ERROR, VETRA_VERDICT_SKIPPED } VetraVerdict;

// The run total an outcome adds to; none for a TODO test that did not pass.
typedef enum { VETRA_TOTAL_SUCCESSFUL, VETRA_TOTAL_FAILED, VETRA_TOTAL_ERRORED, VETRA_TOTAL_SKIPPED, VETRA_TOTAL_NONE } VetraTotal;

// What an execution record comes to, for every view of it at once.
typedef struct {
  VetraOutcome outcome;
  const char* word;          // the status word as the console pads it; null for an invalid result
  VetraTotal total;
  VetraVerdict verdict;
  bool expected;             // skipped as expected: a TODO test that did not pass
  const char* severity;      // TAP's severity of a failure or an error ("fail", "error"); null otherwise
  bool shown;                // its capture is replayed whatever the options ask
  bool retried;              // a try that ends so is tried again when retries are left
  bool flaky;                // it passed after failed tries
  const char* note;          // a line the capture takes ("Error: " before it); or null
  const char* message;       // the message of a failure or an error when the capture gives none; or null
  bool message_read;         // the capture's failed check (else first "Error:" line) gives the message first
} VetraClassified;

// The one decision of a configuration's outcome, from its counters, where
// the check that failed it wrote its line (-1 for none), its tries and its
// TODO mark. It has no effect: its caller adds to the totals and writes the
// note.
VetraClassified vetra_classify(const VetraReport* report, const int64_t check_line[2], uint32_t tries, bool todo);
// The message of a classified failure or error into buf, cut at size: read
// from the capture when the classification says so and the capture has one.
void vetra_classified_message(const VetraClassified* c, int capture_fd, const int64_t check_line[2], char* buf,
                              size_t size);

// Runs the configuration; capture is the file for its standard error (empty,
// at its start), or null to make one. The caller closes out->capture, or,
// where out->capture_reusable says so, may empty it for the next one.
void vetra_execute(const VetraExecution* how, const VetraTest* test, const VetraParameter* params, const char* name,
                   FILE* capture, VetraExecuted* out);

// Empties a capture and rewinds it; false when it cannot be trusted to be
// empty (and then it is to be closed).
bool vetra_capture_emptied(FILE* capture);

// A capture's size (0 for none), and a read of it at offset into buf (0 at
// its end or on an error).
off_t vetra_capture_size(int fd);
size_t vetra_capture_read(int fd, unsigned char* buf, size_t size, off_t offset);

// The message of a failed configuration, from its capture: the line of the
// check that failed it (check_line, -1 for none), else the first line that
// starts "Error: ", without that word; cut at size. False when there is none.
bool vetra_capture_message(int fd, const int64_t check_line[2], char* buf, size_t size);
// The same from a whole capture held in memory.
bool vetra_capture_message_in(const unsigned char* capture, size_t capture_size, const int64_t check_line[2],
                              char* buf, size_t size);

// The reason a vetra_skip gave, from the capture (skip_line, -1 for none),
// into buf cut at size; false when there is none.
bool vetra_skip_reason(int fd, const int64_t skip_line[2], char* buf, size_t size);

// "Error: TEXT" into the configuration's capture, or kept in out->lost when
// the capture cannot take it (a full disk), so that the reason is never lost.
void vetra_executed_note(VetraExecuted* out, const char* format, ...) VETRA_PRINTF(2, 3);

#endif
