// vetra: the settings of a run, from the environment (read once, as the call
// starts) and the command line (which wins), checked and rejected on one
// path whichever source a value came from. Also the help text and the ready
// table of vetra's further options.
#include "vetra/vetra_settings.h"

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "vetra/vetra_clock.h"

// Fills one settings record for a run from three layers: defaults, then environment variables,
// then command-line options, each later layer writing over the earlier one. Both sources send
// values such as the time limit, retries and rounds through the same checks, so a bad value is
// reported alike. The timeout, jobs and retries variables are held as text and checked only after
// the options, and only where no option replaced them. Parsers in the ready option table reach the
// record through a file-wide pointer, set only while a command line is being read. Sharding and
// the Bazel name filter come in a second step, which needs the test names already collected. The
// record keeps pointers into argv and the environment, so both must outlive it.
static const char vetra_documentation_url[] = "https://vetra.dev/docs/0.4.1";

// A variable that is set but empty counts as unset, so callers test only for null. The pointer is
// the environment's own: it is not to be freed, and a later change of the environment may
// invalidate it.
const char* vetra_getenv(const char* name) {
  const char* value = getenv(name);
  return value != NULL && value[0] != '\0' ? value : NULL;
}

// ---------------------------------------------------------------------------
// Values.

// strtoul at base 0, accepted only when it read the whole text and fits 32
// bits. Read as 64 bits everywhere: a 32-bit long would wrap "-1" and
// saturate "4294967296" into values that fit.
static bool vetra_parse_number(const char* text, uint32_t* value) {
  char* end = NULL;
  // Base 0 lets the prefix choose the notation, so "0x10" gives 16. A minus sign is applied in 64
  // bits: "-1" becomes 2^64 - 1 and fails the range test below.
  const unsigned long long number = strtoull(text, &end, 0);
  if (*end != '\0' || number > 0xFFFFFFFFull)
    return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

// A whole number in decimal digits alone, of at most nine of them.
static bool vetra_parse_decimal(const char* text, uint32_t* value) {
  // Nine digits give at most 999999999, which fits 32 bits, so the conversion below cannot
  // overflow. The digit test also keeps out the signs and leading blanks that strtoul would
  // accept. Unlike the parser above, this one reads "010" as 10.
  if (text[0] == '\0' || strspn(text, "0123456789") != strlen(text) || strlen(text) > 9)
    return false;
  *value = static_cast<uint32_t>(strtoul(text, NULL, 10));
  return true;
}

// A time limit: a decimal number of seconds, digits and one point; 0 means
// none, as it does for CTest and Bazel.
static bool vetra_parse_seconds(const char* text, uint64_t* nanoseconds) {
  size_t digits = 0, points = 0;
  // Checking each character first keeps out forms that strtod would accept: signs, exponents,
  // hexadecimal, "inf" and "nan". A lone "." passes this loop but has no digit, so the test after
  // it rejects it.
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '.')
      ++points;
    else if (*c >= '0' && *c <= '9')
      ++digits;
    else
      return false;
  }
  if (digits == 0 || points > 1)
    return false;
  const double seconds = strtod(text, NULL);
  if (seconds == 0) {
    *nanoseconds = 0;
    return true;
  }
  // The ceiling of 1e9 seconds is 1e18 nanoseconds, which fits 64 bits, so the cast below stays in
  // range.
  if (!(seconds > 0) || seconds > 1e9)
    return false;
  // "1.5" becomes 1500000000. A positive limit below one nanosecond is raised to 1, because 0
  // would mean no limit at all.
  const double ns = seconds * 1e9;
  *nanoseconds = ns < 1 ? 1 : static_cast<uint64_t>(ns);
  return true;
}

// The position of a word in the table is cast straight to the level, so the words must stay in the
// order of the VetraLogLevel values 0 to 3. The match is exact and case matters.
static bool vetra_parse_level(const char* text, VetraLogLevel* level) {
  static const char* const words[] = {"debug", "info", "warning", "error"};
  for (uint32_t i = 0; i < 4; ++i) {
    if (strcmp(text, words[i]) == 0) {
      *level = static_cast<VetraLogLevel>(i);
      return true;
    }
  }
  return false;
}

// The one write the option loop makes outside its record: a valid level
// word goes straight to the process-wide level it names.
static bool vetra_store_level(const char* text, bool visible) {
  VetraLogLevel level = VETRA_LOG_INFO;
  if (!vetra_parse_level(text, &level))
    return false;
  vetra_log_level_store(visible, level);
  return true;
}

// "auto" goes back to the choice worked out when the read began, so a later --color auto undoes an
// earlier --color always.
static bool vetra_parse_color(VetraSettings* s, const char* text) {
  if (strcmp(text, "always") == 0)
    s->colorize = true;
  else if (strcmp(text, "never") == 0)
    s->colorize = false;
  else if (strcmp(text, "auto") == 0)
    s->colorize = s->auto_colorize;
  else
    return false;
  return true;
}

typedef enum {
  VETRA_SETTING_SEED,
  VETRA_SETTING_ITERATIONS,
  VETRA_SETTING_COLOR,
  VETRA_SETTING_LOG_VISIBLE,
  VETRA_SETTING_LOG_FATAL,
  VETRA_SETTING_TIMEOUT,
  VETRA_SETTING_JOBS,
  VETRA_SETTING_RETRIES,
  VETRA_SETTING_REPEAT,
} VetraSettingKey;

static bool vetra_setting_valid(VetraSettings* s, VetraSettingKey key, const char* value) {
  uint32_t jobs = 0;
  switch (key) {
    case VETRA_SETTING_SEED:
      return vetra_parse_number(value, &s->seed);
    case VETRA_SETTING_ITERATIONS:
      return vetra_parse_number(value, &s->iterations);
    case VETRA_SETTING_COLOR:
      return vetra_parse_color(s, value);
    case VETRA_SETTING_LOG_VISIBLE:
    case VETRA_SETTING_LOG_FATAL:
      return vetra_store_level(value, key == VETRA_SETTING_LOG_VISIBLE);
    case VETRA_SETTING_TIMEOUT:
      if (!vetra_parse_seconds(value, &s->timeout))
        return false;
      s->timeout_text = value;
      return true;
    case VETRA_SETTING_JOBS:
      // 0 stands for every online processor.
      if (!vetra_parse_decimal(value, &jobs) || jobs > 1024)
        return false;
      s->jobs = jobs;
      s->jobs_given = true;
      return true;
    case VETRA_SETTING_REPEAT:
      if (!vetra_parse_decimal(value, &s->repeat) || s->repeat < 1)
        return false;
      s->repeat_given = true;
      return true;
    case VETRA_SETTING_RETRIES:
      if (!vetra_parse_decimal(value, &s->retries) || s->retries > 1000)
        return false;
      s->retries_given = true;
      return true;
  }
  return false;
}

// The one path that checks a value, from a variable (from_env) or an option
// as it was written; false after saying what was wrong.
static bool vetra_setting_take(VetraSettings* s, VetraSettingKey key, const char* value, const char* where,
                               bool from_env) {
  if (vetra_setting_valid(s, key, value))
    return true;
  // Both formats take the value first and the place second. For an option, the place is its text
  // as typed, dashes included.
  vetra_log_line(VETRA_LOG_ERROR, from_env ? "invalid value ('%s') in %s" : "invalid value ('%s') passed to %s",
                 value, where);
  return false;
}

// Grows a null-terminated array by exactly one element.
static bool vetra_names_add(size_t* size, const char*** names, const char* name) {
  // The two extra slots are for the new name and the closing null: with 2 names stored, 4 pointers
  // are allocated, the name goes to slot 2 and the null to slot 3. The first call passes null,
  // which realloc treats as a plain allocation. If it fails, the old array is untouched and still
  // belongs to the caller. Only the pointer to the name is stored.
  void* grown = realloc(static_cast<void*>(*names), (*size + 2) * sizeof(const char*));
  if (grown == NULL)
    return false;
  *names = static_cast<const char**>(grown);
  (*names)[(*size)++] = name;
  (*names)[*size] = NULL;
  return true;
}


// ---------------------------------------------------------------------------
// The environment.

// A variable that turns something on ("1") or off ("0").
static bool vetra_take_switch(const char* text, const char* name, bool* value) {
  if (strcmp(text, "0") != 0 && strcmp(text, "1") != 0) {
    vetra_log_line(VETRA_LOG_ERROR, "invalid value ('%s') in %s", text, name);
    return false;
  }
  *value = text[0] == '1';
  return true;
}

static void vetra_read_environment(VetraSettings* s) {
  s->junit_path = vetra_getenv("VETRA_JUNIT");
  if (s->junit_path == NULL)
    s->junit_path = vetra_getenv("XML_OUTPUT_FILE");  // Bazel's test protocol
  s->tap_path = vetra_getenv("VETRA_TAP");
  s->shard_times_path = vetra_getenv("VETRA_SHARD_TIMES");
  s->rerun_failed_path = vetra_getenv("VETRA_RERUN_FAILED");
  // Set by the CTest driver, which must run one test and no prefix sibling.
  const char* exact = vetra_getenv("VETRA_EXACT_NAMES");
  s->exact_names = exact != NULL && strcmp(exact, "0") != 0;
  s->filter = vetra_getenv("VETRA_FILTER");
  VetraSettingVariables* v = &s->variables;
  v->timeout = vetra_getenv("VETRA_TIMEOUT");
  v->jobs = vetra_getenv("VETRA_JOBS");
  v->retries = vetra_getenv("VETRA_RETRIES");
  v->repeat = vetra_getenv("VETRA_REPEAT");
  v->until_fail = vetra_getenv("VETRA_UNTIL_FAIL");
  v->shuffle = vetra_getenv("VETRA_SHUFFLE");
  v->summary = vetra_getenv("VETRA_SUMMARY");
  v->no_tests = vetra_getenv("VETRA_NO_TESTS");
  // Set by vetra_discover_tests: the listing it reads, and the status that
  // CTest's SKIP_RETURN_CODE takes.
  v->list_configurations = vetra_getenv("VETRA_LIST_CONFIGURATIONS");
  v->skipped_status = vetra_getenv("VETRA_SKIPPED_STATUS");
  v->keep_temp = vetra_getenv("VETRA_KEEP_TEMP");
  v->exit_with_result = vetra_getenv("VETRA_EXIT_WITH_RESULT");
  // A relative TMPDIR would move with a test's chdir.
  const char* temp_root = vetra_getenv("TMPDIR");
  s->temp_root = temp_root != NULL && temp_root[0] == '/' ? temp_root : "/tmp";
}

// A variable that an option replaced is never looked at, so a bad value
// there cannot fail a command line that says what it wants.
static bool vetra_take_variables(VetraSettings* s) {
  const VetraSettingVariables* v = &s->variables;
  if (v->repeat != NULL && !s->repeat_given &&
      !vetra_setting_take(s, VETRA_SETTING_REPEAT, v->repeat, "VETRA_REPEAT", true))
    return false;
  if (v->until_fail != NULL && !s->until_fail_given &&
      !vetra_take_switch(v->until_fail, "VETRA_UNTIL_FAIL", &s->until_fail))
    return false;
  if (v->shuffle != NULL && !s->shuffle_given && !vetra_take_switch(v->shuffle, "VETRA_SHUFFLE", &s->shuffle))
    return false;
  if (v->summary != NULL && !s->summary_given && !vetra_take_switch(v->summary, "VETRA_SUMMARY", &s->summary))
    return false;
  if (v->no_tests != NULL && strcmp(v->no_tests, "error") != 0) {
    vetra_log_line(VETRA_LOG_ERROR, "invalid value ('%s') in %s", v->no_tests, "VETRA_NO_TESTS");
    return false;
  }
  s->no_tests_error = v->no_tests != NULL;
  if (v->list_configurations != NULL &&
      !vetra_take_switch(v->list_configurations, "VETRA_LIST_CONFIGURATIONS", &s->list_configurations))
    return false;
  if (v->skipped_status != NULL &&
      (!vetra_parse_decimal(v->skipped_status, &s->skipped_status) || s->skipped_status < 1 ||
       s->skipped_status > 255)) {
    vetra_log_line(VETRA_LOG_ERROR, "invalid value ('%s') in %s", v->skipped_status, "VETRA_SKIPPED_STATUS");
    return false;
  }
  if (v->keep_temp != NULL && !vetra_take_switch(v->keep_temp, "VETRA_KEEP_TEMP", &s->keep_temp))
    return false;
  if (v->exit_with_result != NULL &&
      !vetra_take_switch(v->exit_with_result, "VETRA_EXIT_WITH_RESULT", &s->exit_with_result))
    return false;
  if (v->timeout != NULL && s->timeout_text == NULL &&
      !vetra_setting_take(s, VETRA_SETTING_TIMEOUT, v->timeout, "VETRA_TIMEOUT", true))
    return false;
  if (v->retries != NULL && !s->retries_given &&
      !vetra_setting_take(s, VETRA_SETTING_RETRIES, v->retries, "VETRA_RETRIES", true))
    return false;
  return v->jobs == NULL || s->jobs_given || vetra_setting_take(s, VETRA_SETTING_JOBS, v->jobs, "VETRA_JOBS", true);
}

// ---------------------------------------------------------------------------
// Test sharding. Each source names a shard index and a count: by hand
// (VETRA_SHARD=K/N, or VETRA_TOTAL_SHARDS with VETRA_SHARD_INDEX), Bazel's
// test protocol, and under VETRA_SHARDS_FROM_CI=1 the parallel nodes of
// GitLab, CircleCI and Buildkite. The first tier that sets any wins, by
// hand before the systems; two sources of one tier must agree.

typedef struct {
  const char* total_name;  // null for VETRA_SHARD, whose one variable says both
  const char* index_name;
  bool one_based;
  bool from_ci;
} VetraShardSource;

static const VetraShardSource vetra_shard_sources[] = {
    {NULL, "VETRA_SHARD", true, false},
    {"VETRA_TOTAL_SHARDS", "VETRA_SHARD_INDEX", false, false},
    {"TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", false, false},
    {"CI_NODE_TOTAL", "CI_NODE_INDEX", true, true},
    {"CIRCLE_NODE_TOTAL", "CIRCLE_NODE_INDEX", false, true},
    {"BUILDKITE_PARALLEL_JOB_COUNT", "BUILDKITE_PARALLEL_JOB", false, true},
};
enum { VETRA_SHARD_BY_HAND = 2 };  // the sources of the first tier

typedef enum { VETRA_SHARD_UNSET, VETRA_SHARD_SET, VETRA_SHARD_INVALID } VetraShardRead;

typedef struct {
  const VetraShardSource* source;
  const char* total;
  const char* index;
  uint32_t t;
  uint32_t i;  // from 0
} VetraShardGiven;

// What is wrong with the values, or null.
static const char* vetra_shard_fault(const VetraShardSource* source, const char* total, const char* index,
                                     uint32_t* t, uint32_t* i) {
  if (total == NULL || index == NULL)
    return "both must be set";
  if (!vetra_parse_decimal(total, t) || !vetra_parse_decimal(index, i))
    return "each must be a whole number";
  if (*t < 1)
    return "the total must be at least 1";
  if (!source->one_based)
    return *i >= *t ? "the index must be below the total" : NULL;
  if (*i < 1)
    return "the index must be at least 1";
  if (*i > *t)
    return "the index must not pass the total";
  --*i;
  return NULL;
}

// VETRA_SHARD=K/N splits into its two numbers (in a buffer of the caller's).
static VetraShardRead vetra_shard_read(const VetraShardSource* source, VetraShardGiven* given, char* split,
                                       size_t split_size) {
  given->source = source;
  given->index = vetra_getenv(source->index_name);
  given->total = source->total_name != NULL ? vetra_getenv(source->total_name) : NULL;
  if (given->index == NULL && given->total == NULL)
    return VETRA_SHARD_UNSET;
  const char* fault = NULL;
  if (source->total_name == NULL) {
    const char* slash = strchr(given->index, '/');
    const size_t length = strlen(given->index);
    if (slash == NULL || length >= split_size) {
      fault = "it must read K/N, shard K of N counted from 1";
    } else {
      memcpy(split, given->index, length + 1);
      split[slash - given->index] = '\0';
      const char* total = split + (slash - given->index) + 1;
      uint32_t t = 0, k = 0;
      if (!vetra_parse_decimal(split, &k) || !vetra_parse_decimal(total, &t))
        fault = "it must read K/N, shard K of N counted from 1";
      else
        fault = vetra_shard_fault(source, total, split, &given->t, &given->i);
    }
    if (fault != NULL) {
      vetra_log_line(VETRA_LOG_ERROR, "invalid test sharding: %s=%s (%s)", source->index_name, given->index, fault);
      return VETRA_SHARD_INVALID;
    }
    return VETRA_SHARD_SET;
  }
  fault = vetra_shard_fault(source, given->total, given->index, &given->t, &given->i);
  if (fault != NULL) {
    vetra_log_line(VETRA_LOG_ERROR, "invalid test sharding: %s=%s, %s=%s (%s)", source->total_name,
                   given->total != NULL ? given->total : "(unset)", source->index_name,
                   given->index != NULL ? given->index : "(unset)", fault);
    return VETRA_SHARD_INVALID;
  }
  return VETRA_SHARD_SET;
}

// "NAME=VALUE, NAME=VALUE (shard K of N)", as a disagreement shows a source.
static char* vetra_shard_said(const VetraShardGiven* g) {
  if (g->source->total_name == NULL)
    return vetra_format("%s=%s (shard %u of %u)", g->source->index_name, g->index, g->i + 1, g->t);
  return vetra_format("%s=%s, %s=%s (shard %u of %u)", g->source->total_name, g->total, g->source->index_name,
                      g->index, g->i + 1, g->t);
}

static bool vetra_shards_disagree(const VetraShardGiven* a, const VetraShardGiven* b) {
  char* first = vetra_shard_said(a);
  char* second = vetra_shard_said(b);
  vetra_log_line(VETRA_LOG_ERROR, "test sharding disagrees: %s but %s", first != NULL ? first : "?",
                 second != NULL ? second : "?");
  free(first);
  free(second);
  return false;
}

static bool vetra_read_sharding(VetraSettings* s) {
  bool from_ci = false;
  const char* switch_text = vetra_getenv("VETRA_SHARDS_FROM_CI");
  if (switch_text != NULL && !vetra_take_switch(switch_text, "VETRA_SHARDS_FROM_CI", &from_ci))
    return false;
  const size_t count = sizeof vetra_shard_sources / sizeof vetra_shard_sources[0];
  VetraShardGiven taken = {NULL, NULL, NULL, 0, 0};
  for (size_t k = 0; k < count; ++k) {
    const VetraShardSource* source = &vetra_shard_sources[k];
    if (source->from_ci && !from_ci)
      continue;
    // A tier that set the sharding ends the search.
    if (k == VETRA_SHARD_BY_HAND && taken.source != NULL)
      break;
    char split[32];
    VetraShardGiven given;
    const VetraShardRead read = vetra_shard_read(source, &given, split, sizeof split);
    if (read == VETRA_SHARD_INVALID)
      return false;
    if (read == VETRA_SHARD_UNSET)
      continue;
    if (taken.source == NULL)
      taken = given;
    else if (taken.t != given.t || taken.i != given.i)
      return vetra_shards_disagree(&taken, &given);
  }
  if (taken.source != NULL) {
    s->shard_total = taken.t;
    s->shard_index = taken.i;
  }
  return true;
}

// Bazel's test filter, as test names when the command line gives none: the
// value split at commas and blanks.
static bool vetra_read_test_filter(VetraSettings* s) {
  const char* filter = vetra_getenv("TESTBRIDGE_TEST_ONLY");
  // Names from the command line win outright; the two lists are not merged. This is why the
  // function has to run after the options are parsed.
  if (filter == NULL || s->tests != NULL)
    return true;
  // strtok writes terminators into its text, so it works on a copy and not on the environment. The
  // entries added to the tests point into this copy, which must therefore live as long as the
  // list.
  s->bridge_names = vetra_copy_string(filter);
  if (s->bridge_names == NULL)
    return false;
  // Runs of separators count as one, so "a, b" gives the two names "a" and "b" and no empty one.
  for (char* name = strtok(s->bridge_names, ", \t\n"); name != NULL; name = strtok(NULL, ", \t\n"))
    if (!vetra_names_add(&s->tests_size, &s->tests, name))
      return false;
  return true;
}

// The reports of --shard-times and --rerun-failed, read whole now, so that
// a file that cannot be read stops the run before anything runs.
static bool vetra_read_reports(VetraSettings* s) {
  if (s->shard_times_path != NULL && !vetra_junit_read(s->shard_times_path, &s->shard_times))
    return false;
  return s->rerun_failed_path == NULL || vetra_junit_read(s->rerun_failed_path, &s->rerun_failed);
}

bool vetra_settings_for_run(VetraSettings* s) {
  return vetra_read_sharding(s) && vetra_read_test_filter(s) && vetra_read_reports(s);
}

// ---------------------------------------------------------------------------
// The command line.

static VetraAction vetra_reject(const char* format, const char* a) {
  // The format must hold exactly one %s, for the one text passed along. Returning the action lets
  // a caller report and leave in a single statement.
  vetra_log_line(VETRA_LOG_ERROR, format, a);
  return VETRA_ACTION_REJECTED;
}

// The settings whose command line is being read, for the entries of
// vetra_run_arguments; the enclosing run's again when a nested read is done.
static VetraSettings* vetra_parsing_settings;

// The table ends at the entry whose name is null; a null table is treated as empty.
static const VetraArgument* vetra_arguments_find(const VetraArgument arguments[], const char* name) {
  for (const VetraArgument* a = arguments; a != NULL && a->name != NULL; ++a)
    if (strcmp(a->name, name) == 0)
      return a;
  return NULL;
}

// A custom argument that has no parser cannot take its option: the command
// line is rejected. One that moves the position backwards is held in place,
// so the loop always advances.
static VetraAction vetra_parse_custom(VetraSettings* s, int* arg) {
  const char* option = s->argv[*arg];
  // The caller has already seen the leading "--", so skipping two characters leaves the bare word
  // that the table holds.
  const VetraArgument* custom = vetra_arguments_find(s->arguments, option + 2);
  if (custom == NULL)
    return vetra_reject("unknown argument ('%s')", option);
  if (custom->parse_argument == NULL)
    return vetra_reject("argument ('%s') has no parser", option);
  const int start = *arg;
  // The parser gets the position of the option itself and must leave it on the last argument it
  // used, because the loop in vetra_parse_options then steps one further. A parser that returns
  // false is expected to have said why, as nothing is logged here.
  if (!custom->parse_argument(s->suite, s->user_data, arg, s->argc, s->argv))
    return VETRA_ACTION_REJECTED;
  if (*arg < start)
    *arg = start;
  return VETRA_ACTION_RUN;
}

static const struct {
  const char* word;
  VetraSettingKey key;
} vetra_valued_options[] = {
    {"seed", VETRA_SETTING_SEED},
    {"iterations", VETRA_SETTING_ITERATIONS},
    {"color", VETRA_SETTING_COLOR},
    {"log-visible", VETRA_SETTING_LOG_VISIBLE},
    {"log-fatal", VETRA_SETTING_LOG_FATAL},
};

static const struct {
  const char* word;
  VetraAction action;
} vetra_action_options[] = {
    {"help", VETRA_ACTION_HELP},
    {"list", VETRA_ACTION_LIST},
    {"list-params", VETRA_ACTION_LIST_PARAMS},
};

static bool* vetra_flag_option(VetraSettings* s, const char* word) {
  if (strcmp(word, "single") == 0)
    return &s->single_parameter_mode;
  if (strcmp(word, "show-stderr") == 0)
    return &s->show_stderr;
  if (strcmp(word, "fatal-failures") == 0)
    return &s->fatal_failures;
  return NULL;
}

// Looks for the option among the valued ones, then the actions, --param, --no-fork and the flags,
// and only at the end in the program's own table. A custom entry with the name of a built-in
// option is therefore never reached. On return the position is on the last argument used.
static VetraAction vetra_parse_option(VetraSettings* s, int* arg) {
  const char* option = s->argv[*arg];
  const char* word = option + 2;
  for (const auto& valued : vetra_valued_options) {
    if (strcmp(word, valued.word) != 0)
      continue;
    if (*arg + 1 >= s->argc)
      return vetra_reject("%s requires an argument", option);
    // With "--seed 42" at positions 1 and 2, this moves to 2 and the loop goes on at 3. The next
    // argument is taken whatever it looks like, even if it starts with "--".
    const char* value = s->argv[++*arg];
    return vetra_setting_take(s, valued.key, value, option, false) ? VETRA_ACTION_RUN : VETRA_ACTION_REJECTED;
  }
  // Anything other than VETRA_ACTION_RUN ends the loop in the caller, so arguments after --help or
  // --list are not even checked.
  for (const auto& action : vetra_action_options)
    if (strcmp(word, action.word) == 0)
      return action.action;
  if (strcmp(word, "param") == 0) {
    // The last value sits two places on and must be below argc: for an option at position 1, argc
    // has to be at least 4.
    if (*arg + 2 >= s->argc)
      return vetra_reject("%s requires two arguments", option);
    if (!vetra_pairs_add(&s->parameters_size, &s->parameters, s->argv[*arg + 1], s->argv[*arg + 2]))
      return vetra_reject("%s", "failed to allocate memory");
    *arg += 2;
    return VETRA_ACTION_RUN;
  }
  if (strcmp(word, "no-fork") == 0) {
    s->fork = false;
    return VETRA_ACTION_RUN;
  }
  bool* flag = vetra_flag_option(s, word);
  if (flag == NULL)
    return vetra_parse_custom(s, arg);
  *flag = true;
  return VETRA_ACTION_RUN;
}

static VetraAction vetra_parse_options(VetraSettings* s) {
  // Starts at 1 to pass over the program's name. Arguments without a leading "--" are test names,
  // and that includes one with a single dash, such as "-x".
  for (int arg = 1; arg < s->argc; ++arg) {
    if (strncmp(s->argv[arg], "--", 2) != 0) {
      if (!vetra_names_add(&s->tests_size, &s->tests, s->argv[arg]))
        return vetra_reject("%s", "failed to allocate memory");
      continue;
    }
    const VetraAction action = vetra_parse_option(s, &arg);
    if (action != VETRA_ACTION_RUN)
      return action;
  }
  return VETRA_ACTION_RUN;
}

// The no-color.org rule: a NO_COLOR that is present and not empty turns the
// automatic choice off, and so does a terminal that says it is dumb;
// --color always still colours.
static bool vetra_auto_colorize(void) {
  const char* no_color = getenv("NO_COLOR");
  const char* term = getenv("TERM");
  return isatty(STDOUT_FILENO) != 0 && (no_color == NULL || no_color[0] == '\0') &&
         (term == NULL || strcmp(term, "dumb") != 0);
}

VetraAction vetra_settings_read(VetraSettings* s, const VetraSuite* suite, void* user_data, int argc,
                                const char* const argv[], const VetraArgument arguments[]) {
  memset(s, 0, sizeof *s);
  s->suite = suite;
  s->user_data = user_data;
  s->argc = argc;
  s->argv = argv;
  s->arguments = arguments;
  s->fork = true;
  s->seed = vetra_rand_generate_seed();
  s->auto_colorize = vetra_auto_colorize();
  s->colorize = s->auto_colorize;
  s->program = argc > 0 && argv[0] != NULL ? argv[0] : "";
  s->jobs = 1;
  vetra_read_environment(s);
  VetraSettings* const outer = vetra_parsing_settings;
  vetra_parsing_settings = s;
  VetraAction action = vetra_parse_options(s);
  vetra_parsing_settings = outer;
  s->table = s->tap_path == NULL || strcmp(s->tap_path, "-") != 0;
  // The help reads no setting; a listing is refused as a run would be.
  if (action != VETRA_ACTION_HELP && action != VETRA_ACTION_REJECTED && !vetra_take_variables(s))
    action = VETRA_ACTION_REJECTED;
  return action;
}

void vetra_settings_free(VetraSettings* s) {
  free(s->parameters);
  free(s->tests);
  free(s->bridge_names);
  vetra_junit_cases_free(&s->shard_times);
  vetra_junit_cases_free(&s->rerun_failed);
}

// ---------------------------------------------------------------------------
// The help text.

static const char vetra_help_text[] =
    " --seed SEED\n"
    "           Value used to seed the PRNG.  Must be a 32-bit integer in decimal\n"
    "           notation with no separators (commas, decimals, spaces, etc.), or\n"
    "           hexidecimal prefixed by \"0x\".\n"
    " --iterations N\n"
    "           Run each test N times.  0 means the default number.\n"
    " --param name value\n"
    "           A parameter key/value pair which will be passed to any test with\n"
    "           takes a parameter of that name.  If not provided, the test will be\n"
    "           run once for each possible parameter value.\n"
    " --list    Write a list of all available tests.\n"
    " --list-params\n"
    "           Write a list of all available tests and their possible parameters.\n"
    " --single  Run each parameterized test in a single configuration instead of\n"
    "           every possible combination\n"
    " --log-visible debug|info|warning|error\n"
    " --log-fatal debug|info|warning|error\n"
    "           Set the level at which messages of different severities are visible,\n"
    "           or cause the test to terminate.\n"
    " --no-fork Do not execute tests in a child process.  If this option is supplied\n"
    "           and a test crashes (including by failing an assertion), no further\n"
    "           tests will be performed.\n"
    " --fatal-failures\n"
    "           Stop executing tests as soon as a failure is found.\n"
    " --show-stderr\n"
    "           Show data written to stderr by the tests, even if the test succeeds.\n"
    " --color auto|always|never\n"
    "           Colorize (or don't) the output.\n"
    " --help    Print this help message and exit.\n";

void vetra_settings_print_help(const VetraSettings* s) {
  printf("USAGE: %s [OPTIONS...] [TEST...]\n\n", s->argv[0] != NULL ? s->argv[0] : "");
  fputs(vetra_help_text, stdout);
  putchar('\n');
  // A C program starts in the "C" locale; only after adopting the user's locale does nl_langinfo
  // report the terminal's character set. The change applies to the whole process and is not undone
  // here.
  setlocale(LC_ALL, "");
  // The two escaped bytes are the UTF-8 form of an accented e, printed only when the locale uses
  // that encoding. The second escape ends at the "t", which is not a hexadecimal digit.
  fputs(strcasecmp(nl_langinfo(CODESET), "UTF-8") == 0 ? "v\xc3\xa9tra" : "vetra", stdout);
  printf(" %d.%d.%d\n", VETRA_VERSION_MAJOR, VETRA_VERSION_MINOR, VETRA_VERSION_PATCH);
  printf("Full documentation at: %s\n", vetra_documentation_url);
  for (const VetraArgument* a = s->arguments; a != NULL && a->name != NULL; ++a)
    if (a->write_help != NULL)
      a->write_help(a, s->user_data);
}

// ---------------------------------------------------------------------------
// The ready table of vetra's further options. A program passes it to
// vetra_suite_main_custom, or copies its entries into a table of its own.

// The option's value; false, after saying so, when there is none, or when
// no run is reading its command line.
static bool vetra_take_value(int* arg, int argc, const char* const argv[], const char** value) {
  if (vetra_parsing_settings == NULL)
    return false;
  // On success the position is left on the value, so the option's own text is then one place
  // before it.
  if (*arg + 1 >= argc) {
    vetra_reject("%s requires an argument", argv[*arg]);
    return false;
  }
  *value = argv[++*arg];
  return true;
}

static bool vetra_parse_junit(const VetraSuite*, void*, int* arg, int argc, const char* const argv[]) {
  const char* path = NULL;
  if (!vetra_take_value(arg, argc, argv, &path))
    return false;
  // The environment was read earlier, so this replaces the path from VETRA_JUNIT or
  // XML_OUTPUT_FILE.
  vetra_parsing_settings->junit_path = path;
  return true;
}

static bool vetra_parse_shard_times(const VetraSuite*, void*, int* arg, int argc, const char* const argv[]) {
  const char* path = NULL;
  if (!vetra_take_value(arg, argc, argv, &path))
    return false;
  vetra_parsing_settings->shard_times_path = path;
  return true;
}

static bool vetra_parse_rerun_failed(const VetraSuite*, void*, int* arg, int argc, const char* const argv[]) {
  const char* path = NULL;
  if (!vetra_take_value(arg, argc, argv, &path))
    return false;
  vetra_parsing_settings->rerun_failed_path = path;
  return true;
}

static bool vetra_parse_tap(const VetraSuite*, void*, int* arg, int argc, const char* const argv[]) {
  const char* path = NULL;
  if (!vetra_take_value(arg, argc, argv, &path))
    return false;
  vetra_parsing_settings->tap_path = path;
  return true;
}

static bool vetra_parse_setting(VetraSettingKey key, int* arg, int argc, const char* const argv[]) {
  const char* text = NULL;
  // The left side must run first: it makes sure a record is being read, sets the text and moves
  // the position. Only then does argv[*arg - 1] name the option for the error message.
  return vetra_take_value(arg, argc, argv, &text) &&
         vetra_setting_take(vetra_parsing_settings, key, text, argv[*arg - 1], false);
}

static bool vetra_parse_repeat(const VetraSuite*, void*, int* arg, int argc, const char* const argv[]) {
  return vetra_parse_setting(VETRA_SETTING_REPEAT, arg, argc, argv);
}

static bool vetra_parse_until_fail(const VetraSuite*, void*, int*, int, const char* const*) {
  if (vetra_parsing_settings == NULL)
    return false;
  vetra_parsing_settings->until_fail = true;
  vetra_parsing_settings->until_fail_given = true;
  return true;
}

static bool vetra_parse_shuffle(const VetraSuite*, void*, int*, int, const char* const*) {
  if (vetra_parsing_settings == NULL)
    return false;
  vetra_parsing_settings->shuffle = true;
  vetra_parsing_settings->shuffle_given = true;
  return true;
}

static bool vetra_parse_summary(const VetraSuite*, void*, int*, int, const char* const*) {
  if (vetra_parsing_settings == NULL)
    return false;
  vetra_parsing_settings->summary = true;
  vetra_parsing_settings->summary_given = true;
  return true;
}

static bool vetra_parse_retries(const VetraSuite*, void*, int* arg, int argc, const char* const argv[]) {
  return vetra_parse_setting(VETRA_SETTING_RETRIES, arg, argc, argv);
}

static bool vetra_parse_filter(const VetraSuite*, void*, int* arg, int argc, const char* const argv[]) {
  const char* filter = NULL;
  if (!vetra_take_value(arg, argc, argv, &filter))
    return false;
  vetra_parsing_settings->filter = filter;
  return true;
}

static bool vetra_parse_timeout(const VetraSuite*, void*, int* arg, int argc, const char* const argv[]) {
  return vetra_parse_setting(VETRA_SETTING_TIMEOUT, arg, argc, argv);
}

static bool vetra_parse_jobs(const VetraSuite*, void*, int* arg, int argc, const char* const argv[]) {
  return vetra_parse_setting(VETRA_SETTING_JOBS, arg, argc, argv);
}

// The help lines of the ready table, found by the entry's name, so that a
// program that copies an entry into its own table keeps its help.
static const char* const vetra_run_argument_help[][2] = {
    {"junit", " --junit FILE\n"
              "           Write a JUnit XML report to FILE (also VETRA_JUNIT=FILE).\n"},
    {"tap", " --tap FILE\n"
            "           Write a TAP report to FILE, or in place of the table to\n"
            "           standard output for \"-\" (also VETRA_TAP=FILE).\n"},
    {"jobs", " --jobs N  Run N configurations at once, each in its own child; 0 means\n"
             "           one per processor (also VETRA_JOBS=N).\n"},
    {"timeout", " --timeout SECONDS\n"
                "           End a configuration that runs longer than SECONDS, with all it\n"
                "           started (also VETRA_TIMEOUT=SECONDS).\n"},
    {"filter", " --filter PATTERNS\n"
               "           Run only the tests whose full names match a pattern, and none\n"
               "           that match one after a pattern starting with '-': patterns\n"
               "           are separated by ':', '*' matches any text and '?' one\n"
               "           character (also VETRA_FILTER=PATTERNS).\n"},
    {"repeat", " --repeat N\n"
               "           Run the selected tests N times, each round numbered, and fail\n"
               "           when any round fails (also VETRA_REPEAT=N).\n"},
    {"until-fail", " --until-fail\n"
                   "           Stop the rounds of --repeat at the first that fails, saying\n"
                   "           how to run it again; without --repeat, run rounds until one\n"
                   "           fails (also VETRA_UNTIL_FAIL=1).\n"},
    {"shuffle", " --shuffle\n"
                "           Run the tests and suites in an order drawn from the seed; each\n"
                "           round of --repeat takes the next seed (also VETRA_SHUFFLE=1).\n"},
    {"retries", " --retries N\n"
                "           Run a configuration that fails or ends in an error up to N\n"
                "           more times; one that then passes counts as passed, marked\n"
                "           flaky (also VETRA_RETRIES=N).\n"},
    {"summary", " --summary\n"
                "           After the summary line, list each configuration that did not\n"
                "           pass, with its status and first Error line (also\n"
                "           VETRA_SUMMARY=1).\n"},
    {"shard-times", " --shard-times FILE\n"
                    "           Deal the configurations to the shards by the times of an\n"
                    "           earlier run's JUnit report FILE, longest first, so that the\n"
                    "           shards take about as long (also VETRA_SHARD_TIMES=FILE).\n"},
    {"rerun-failed", " --rerun-failed FILE\n"
                     "           Run only the configurations that the JUnit report FILE shows\n"
                     "           as failed or ended in an error (also\n"
                     "           VETRA_RERUN_FAILED=FILE).\n"},
};

// The lookup uses only the name, so an entry that a program copies under another name prints no
// help.
static void vetra_help_run_argument(const VetraArgument* argument, void*) {
  for (const auto& help : vetra_run_argument_help)
    if (strcmp(help[0], argument->name) == 0)
      fputs(help[1], stdout);
}

extern "C" const VetraArgument vetra_run_arguments[] = {
    {"junit", vetra_parse_junit, vetra_help_run_argument},
    {"tap", vetra_parse_tap, vetra_help_run_argument},
    {"jobs", vetra_parse_jobs, vetra_help_run_argument},
    {"timeout", vetra_parse_timeout, vetra_help_run_argument},
    {"filter", vetra_parse_filter, vetra_help_run_argument},
    {"repeat", vetra_parse_repeat, vetra_help_run_argument},
    {"until-fail", vetra_parse_until_fail, vetra_help_run_argument},
    {"shuffle", vetra_parse_shuffle, vetra_help_run_argument},
    {"retries", vetra_parse_retries, vetra_help_run_argument},
    {"summary", vetra_parse_summary, vetra_help_run_argument},
    {"shard-times", vetra_parse_shard_times, vetra_help_run_argument},
    {"rerun-failed", vetra_parse_rerun_failed, vetra_help_run_argument},
    {NULL, NULL, NULL},
};

// ---------------------------------------------------------------------------
// The filter.

// A full name read as its two parts, prefix then name, without joining
// them. "at" is empty only at the end of both.
typedef struct {
  const char* at;
  const char* next;  // the name while at is in the prefix, else null
} VetraNameText;

static void vetra_text_settle(VetraNameText* t) {
  if (*t->at == '\0' && t->next != NULL) {
    t->at = t->next;
    t->next = NULL;
  }
}

// The k-th byte from where the text is, 0 past its end.
static unsigned char vetra_text_byte(const VetraNameText* t, size_t k) {
  const char* part = t->at;
  const char* rest = t->next;
  for (;;) {
    size_t i = 0;
    while (i < k && part[i] != '\0')
      ++i;
    if (part[i] != '\0')
      return static_cast<unsigned char>(part[i]);
    if (rest == NULL)
      return 0;
    k -= i;
    part = rest;
    rest = NULL;
  }
}

static void vetra_text_skip(VetraNameText* t, size_t bytes) {
  for (; bytes > 0; --bytes) {
    ++t->at;
    vetra_text_settle(t);
  }
}

// The bytes of one character, from the four that begin it (0 past the end):
// a well-formed UTF-8 sequence is one character, and so is each byte of
// anything else (a stray continuation byte, an overlong form, a surrogate,
// a sequence cut short).
static size_t vetra_utf8_length(const unsigned char b[4]) {
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (b[0] >= 0xC2 && b[0] <= 0xDF) {
    length = 2;
  } else if (b[0] >= 0xE0 && b[0] <= 0xEF) {
    length = 3;
    low = b[0] == 0xE0 ? 0xA0 : 0x80;
    high = b[0] == 0xED ? 0x9F : 0xBF;
  } else if (b[0] >= 0xF0 && b[0] <= 0xF4) {
    length = 4;
    low = b[0] == 0xF0 ? 0x90 : 0x80;
    high = b[0] == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 1;
  }
  if (b[1] < low || b[1] > high)
    return 1;
  for (size_t i = 2; i < length; ++i)
    if (b[i] < 0x80 || b[i] > 0xBF)
      return 1;
  return length;
}

static size_t vetra_text_character(const VetraNameText* t) {
  if (static_cast<unsigned char>(*t->at) < 0x80)
    return 1;
  const unsigned char b[4] = {vetra_text_byte(t, 0), vetra_text_byte(t, 1), vetra_text_byte(t, 2),
                              vetra_text_byte(t, 3)};
  return vetra_utf8_length(b);
}

static size_t vetra_pattern_character(const char* p, const char* end) {
  unsigned char b[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < 4 && p + i < end; ++i)
    b[i] = static_cast<unsigned char>(p[i]);
  return vetra_utf8_length(b);
}

// Whether the pattern's next character, of n bytes, is the text's next.
static bool vetra_same_character(const char* p, size_t n, const VetraNameText* t) {
  if (vetra_text_character(t) != n)
    return false;
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) != vetra_text_byte(t, i))
      return false;
  return true;
}

// Whether the text matches pattern [p, end), character by character, so
// that '?' takes one character and '*' whole ones. Backtracks to the last
// '*' only.
static bool vetra_glob(const char* p, const char* end, VetraNameText text) {
  const char* star = NULL;
  VetraNameText star_text = text;
  for (;;) {
    const bool text_left = *text.at != '\0';
    if (p < end && *p == '*') {
      star = ++p;
      star_text = text;
      continue;
    }
    if (p < end && text_left) {
      const size_t n = *p == '?' ? 1 : vetra_pattern_character(p, end);
      if (*p == '?' || vetra_same_character(p, n, &text)) {
        p += n;
        vetra_text_skip(&text, vetra_text_character(&text));
        continue;
      }
    }
    if (p == end && !text_left)
      return true;
    if (star == NULL || *star_text.at == '\0')
      return false;
    // The last star takes one more character.
    p = star;
    vetra_text_skip(&star_text, vetra_text_character(&star_text));
    text = star_text;
  }
}

bool vetra_filter_lets(const char* filter, const char* prefix, const char* name) {
  if (filter == NULL)
    return true;
  VetraNameText text = {prefix != NULL ? prefix : "", name != NULL ? name : ""};
  vetra_text_settle(&text);
  bool excluding = false, positive = false, matched = false;
  for (const char* p = filter;;) {
    const char* end = strchr(p, ':');
    if (end == NULL)
      end = p + strlen(p);
    if (*p == '-') {
      excluding = true;
      ++p;
    }
    if (p < end || excluding) {
      const bool hit = p < end && vetra_glob(p, end, text);
      if (excluding && hit)
        return false;
      if (!excluding) {
        positive = true;
        matched = matched || hit;
      }
    }
    if (*end == '\0')
      break;
    p = end + 1;
  }
  return matched || !positive;
}
