// vetra's settings: one record filled from the environment and the command
// line, read-only once the parser is done. The parser acts on nothing: what
// --help and --list ask for comes back as the action, for the caller to do.
#ifndef VETRA_SETTINGS_H
#define VETRA_SETTINGS_H

#include <stddef.h>
#include <stdint.h>

#include "vetra/vetra_base.h"
#include "vetra/vetra_junit_read.h"

typedef enum {
  VETRA_ACTION_RUN,
  VETRA_ACTION_HELP,
  VETRA_ACTION_LIST,
  VETRA_ACTION_LIST_PARAMS,
  VETRA_ACTION_REJECTED  // the reason has been said
} VetraAction;

// The variables that an option replaces, as read when the call starts;
// checked once the command line is read, each only when no option replaced
// it, before a run or a listing (never for the help).
typedef struct {
  const char* timeout;
  const char* jobs;
  const char* retries;
  const char* repeat;
  const char* until_fail;
  const char* shuffle;
  const char* summary;
  const char* no_tests;  // replaced by no option
  const char* list_configurations;  // replaced by no option
  const char* skipped_status;       // replaced by no option
  const char* keep_temp;  // replaced by no option
  const char* exit_with_result;  // replaced by no option
} VetraSettingVariables;

typedef struct {
  const VetraSuite* suite;
  void* user_data;
  int argc;
  const char* const* argv;
  const VetraArgument* arguments;
  const char* program;         // argv[0]
  const char** tests;          // names selecting tests, null-terminated; null runs all
  bool exact_names;            // a name selects only the test of exactly that full name
  VetraParameter* parameters;  // --param pairs, ending at a null name
  uint32_t seed;
  uint32_t iterations;         // 0: the root suite's count
  bool single_parameter_mode;
  bool colorize;
  bool auto_colorize;          // what --color auto means: a terminal, and NO_COLOR unset or empty
  bool fork;
  bool show_stderr;
  bool fatal_failures;
  const char* junit_path;      // reports asked for; null for none
  const char* tap_path;        // "-" puts TAP in place of the table
  bool table;                  // the console's table on standard output
  uint64_t timeout;            // nanoseconds a forked configuration may take; 0 for no limit
  const char* timeout_text;    // the limit as it was given
  uint32_t jobs;               // configurations at once; 0 for one per processor, 1 is serial
  bool jobs_given;
  const char* filter;          // VETRA_FILTER or --filter: patterns a test's full name must pass; null for none
  bool no_tests_error;         // VETRA_NO_TESTS=error: a run that selects no test fails
  bool list_configurations;    // VETRA_LIST_CONFIGURATIONS=1: --list writes one line per configuration
  uint32_t skipped_status;     // VETRA_SKIPPED_STATUS: the exit status of a run whose every
                               // configuration skipped; 0 for EXIT_SUCCESS
  uint32_t repeat;             // VETRA_REPEAT or --repeat: rounds of the run; 0 for one, unnumbered
  bool repeat_given;
  bool until_fail;             // VETRA_UNTIL_FAIL=1 or --until-fail: the rounds stop at the first that
                               // fails; without repeat they go on until one does
  bool until_fail_given;
  bool shuffle;                // VETRA_SHUFFLE=1 or --shuffle: tests and suites in an order drawn from the seed
  bool shuffle_given;
  uint32_t retries;            // VETRA_RETRIES or --retries: more tries for a configuration that fails
  bool retries_given;
  bool summary;                // VETRA_SUMMARY=1 or --summary: the table ends with what did not pass
  bool summary_given;
  bool keep_temp;              // VETRA_KEEP_TEMP=1: a configuration that did not pass keeps its vetra_temp_dir
  bool exit_with_result;       // VETRA_EXIT_WITH_RESULT=1: a run ends the program with its result
  const char* temp_root;       // TMPDIR when it is an absolute path, else /tmp: where vetra_temp_dir makes folders
  VetraSettingVariables variables;
  uint32_t shard_total;        // test sharding: this run takes every selected test k
  uint32_t shard_index;        // with k mod shard_total == shard_index; 0 when off
  const char* shard_times_path;    // VETRA_SHARD_TIMES or --shard-times: a JUnit report whose times
                                   // deal the configurations to the shards; null for none
  const char* rerun_failed_path;   // VETRA_RERUN_FAILED or --rerun-failed: a JUnit report whose failed
                                   // configurations alone run; null for none
  VetraJunitCases shard_times;     // read from those two files by vetra_settings_for_run
  VetraJunitCases rerun_failed;
  char* bridge_names;          // TESTBRIDGE_TEST_ONLY, split into the names
  size_t tests_size;
  size_t parameters_size;
} VetraSettings;

// Reads the environment, then the command line, which wins; then checks the
// variables it did not replace, unless the help was asked for.
VetraAction vetra_settings_read(VetraSettings* settings, const VetraSuite* suite, void* user_data, int argc,
                                const char* const argv[], const VetraArgument arguments[]);
// What only a run reads: sharding (by hand, Bazel's, and with
// VETRA_SHARDS_FROM_CI=1 the CI systems'), Bazel's test filter, and the
// reports of --shard-times and --rerun-failed. False after saying why the
// run cannot go on.
bool vetra_settings_for_run(VetraSettings* settings);
void vetra_settings_free(VetraSettings* settings);
void vetra_settings_print_help(const VetraSettings* settings);
// Whether the filter lets the test of full name prefix + name through: it
// matches one of the patterns before the first that starts with '-' (or
// there are none), and none of the patterns from there on. Patterns are
// separated by ':'; '*' matches any run of characters, '?' one: a UTF-8
// character, or one byte of what is not UTF-8.
bool vetra_filter_lets(const char* filter, const char* prefix, const char* name);
// Settings from the environment count an empty variable as unset.
const char* vetra_getenv(const char* name);

#endif
