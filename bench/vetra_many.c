/* A vetra program whose tests are made at run time, for the benchmarks:
 *   --tests N    N trivial passing tests, named t000000, t000001, ...
 *   --params N   one test, "p", whose enumeration "x" has N values
 *   --deaths N   N tests that each make one passing death check
 *   --deaths-matched N   the same, whose statement writes a line to its
 *                standard error that the check's pattern matches
 *   --noisy N    N tests that each write 10 KiB to standard error and fail
 *   --mixed N    one test, "m", whose enumeration "ms" has N values: about
 *                a fifth of its configurations sleep 1 to 20 ms (the i-th
 *                sleeps vetra_many_sleep_ms(i) ms), for uneven loads
 * The file is C and C++ alike; the benchmarks build it both ways. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "vetra/vetra.h"

static VetraResult test_trivial(const VetraParameter params[], void* data) {
  (void)params;
  (void)data;
  return VETRA_OK;
}

static VetraResult test_death(const VetraParameter params[], void* data) {
  (void)params;
  (void)data;
  vetra_check_exits(_exit(0), 0, NULL);
  return VETRA_OK;
}

static VetraResult test_death_matched(const VetraParameter params[], void* data) {
  (void)params;
  (void)data;
  vetra_check_exits((fputs("boom\n", stderr), _exit(0)), 0, "^boom$");
  return VETRA_OK;
}

static VetraResult test_noisy(const VetraParameter params[], void* data) {
  static char line[10240];
  (void)params;
  (void)data;
  if (line[0] == '\0') {
    memset(line, 'x', sizeof line - 1);
    for (size_t i = 99; i < sizeof line - 1; i += 100)
      line[i] = '\n';
  }
  fputs(line, stderr);
  return VETRA_FAIL;
}

/* The same formula is in bench/run, which simulates the load. */
static unsigned vetra_many_sleep_ms(unsigned long i) {
  const unsigned long h = (i * 2654435761ul) % 1000ul;
  return h < 213 ? (unsigned)(1 + (i * 31ul) % 20ul) : 0;
}

static VetraResult test_mixed(const VetraParameter params[], void* data) {
  const unsigned ms = params != NULL && params[0].value != NULL ? (unsigned)strtoul(params[0].value, NULL, 10) : 0;
  struct timespec pause;
  (void)data;
  pause.tv_sec = 0;
  pause.tv_nsec = (long)ms * 1000000l;
  if (ms > 0)
    nanosleep(&pause, NULL);
  return VETRA_OK;
}

static VetraSuite suite = {"", NULL, NULL, 1, VETRA_SUITE_OPTION_NONE};
static VetraTest* rows;
static char* texts;
static const char** values;
static VetraParameterEnum enums[2];

static unsigned long count_argument(int* arg, int argc, const char* const argv[]) {
  if (*arg + 1 >= argc)
    return 0;
  return strtoul(argv[++*arg], NULL, 10);
}

static VetraTest row(const char* name, const VetraParameterEnum* parameters) {
  VetraTest t;
  t.name = name;
  t.test = test_trivial;
  t.setup = NULL;
  t.tear_down = NULL;
  t.options = VETRA_TEST_OPTION_NONE;
  t.parameters = parameters;
  return t;
}

static bool parse_tests(const VetraSuite* s, void* user_data, int* arg, int argc, const char* const argv[]) {
  const unsigned long n = count_argument(arg, argc, argv);
  (void)s;
  (void)user_data;
  rows = (VetraTest*)calloc(n + 1, sizeof *rows);
  texts = (char*)malloc(n * 8 + 1);
  for (unsigned long i = 0; i < n; ++i) {
    snprintf(texts + 8 * i, 8, "t%06u", (unsigned)(i % 1000000));
    rows[i] = row(texts + 8 * i, NULL);
  }
  suite.tests = rows;
  return rows != NULL && texts != NULL;
}

static bool parse_params(const VetraSuite* s, void* user_data, int* arg, int argc, const char* const argv[]) {
  const unsigned long n = count_argument(arg, argc, argv);
  (void)s;
  (void)user_data;
  rows = (VetraTest*)calloc(2, sizeof *rows);
  texts = (char*)malloc(n * 8 + 1);
  values = (const char**)calloc(n + 1, sizeof *values);
  for (unsigned long i = 0; i < n; ++i) {
    snprintf(texts + 8 * i, 8, "v%06u", (unsigned)(i % 1000000));
    values[i] = texts + 8 * i;
  }
  enums[0].name = "x";
  enums[0].values = values;
  rows[0] = row("p", enums);
  suite.tests = rows;
  return rows != NULL && texts != NULL && values != NULL;
}

static bool parse_deaths(const VetraSuite* s, void* user_data, int* arg, int argc, const char* const argv[]) {
  if (!parse_tests(s, user_data, arg, argc, argv))
    return false;
  for (VetraTest* t = rows; t->name != NULL; ++t)
    t->test = test_death;
  return true;
}

static bool parse_deaths_matched(const VetraSuite* s, void* user_data, int* arg, int argc, const char* const argv[]) {
  if (!parse_tests(s, user_data, arg, argc, argv))
    return false;
  for (VetraTest* t = rows; t->name != NULL; ++t)
    t->test = test_death_matched;
  return true;
}

static bool parse_noisy(const VetraSuite* s, void* user_data, int* arg, int argc, const char* const argv[]) {
  if (!parse_tests(s, user_data, arg, argc, argv))
    return false;
  for (VetraTest* t = rows; t->name != NULL; ++t)
    t->test = test_noisy;
  return true;
}

static bool parse_mixed(const VetraSuite* s, void* user_data, int* arg, int argc, const char* const argv[]) {
  const unsigned long n = count_argument(arg, argc, argv);
  (void)s;
  (void)user_data;
  rows = (VetraTest*)calloc(2, sizeof *rows);
  texts = (char*)malloc(n * 4 + 1);
  values = (const char**)calloc(n + 1, sizeof *values);
  if (rows == NULL || texts == NULL || values == NULL)
    return false;
  for (unsigned long i = 0; i < n; ++i) {
    snprintf(texts + 4 * i, 4, "%u", vetra_many_sleep_ms(i));
    values[i] = texts + 4 * i;
  }
  enums[0].name = "ms";
  enums[0].values = values;
  rows[0] = row("m", enums);
  rows[0].test = test_mixed;
  suite.tests = rows;
  return true;
}

static void write_help(const VetraArgument* argument, void* user_data) {
  (void)user_data;
  printf(" --%s N\n", argument->name);
}

static const VetraArgument arguments[] = {
    {"tests", parse_tests, write_help},
    {"params", parse_params, write_help},
    {"mixed", parse_mixed, write_help},
    {"deaths", parse_deaths, write_help},
    {"deaths-matched", parse_deaths_matched, write_help},
    {"noisy", parse_noisy, write_help},
    {NULL, NULL, NULL},
};

int main(int argc, char** argv) {
  const int result = vetra_suite_main_custom(&suite, NULL, argc, argv, arguments);
  free(rows);
  free(texts);
  free((void*)values);
  return result;
}
