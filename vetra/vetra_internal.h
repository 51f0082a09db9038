// vetra's internal header: what the framework's source files share. It is
// not installed; nothing here is part of the public interface, and in a
// shared library none of it is exported.
#ifndef VETRA_INTERNAL_H
#define VETRA_INTERNAL_H

#include <stdint.h>
#include <stdio.h>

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

// Messages and the error exit, shared with the checks.
void vetra_log_located(VetraLogLevel level, const char* file, int line, const char* format, ...) VETRA_PRINTF(4, 5);
void vetra_log_errno(VetraLogLevel level, FILE* stream, const char* message);
VETRA_NORETURN void vetra_error_exit(void);
void vetra_expectation_failed(void);
char* vetra_format(const char* format, ...) VETRA_PRINTF(1, 2);

#endif
