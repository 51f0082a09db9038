/* A vetra program whose tests are made at run time, for the benchmarks:
 *   --tests N    N trivial passing tests, named t000000, t000001, ...
 *   --params N   one test, "p", whose enumeration "x" has N values
 * The file is C and C++ alike; the benchmarks build it both ways. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>

#include "vetra/vetra.h"

static VetraResult test_trivial(const VetraParameter params[], void* data) {
  (void)params;
  (void)data;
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

static void write_help(const VetraArgument* argument, void* user_data) {
  (void)user_data;
  printf(" --%s N\n", argument->name);
}

static const VetraArgument arguments[] = {
    {"tests", parse_tests, write_help},
    {"params", parse_params, write_help},
    {NULL, NULL, NULL},
};

int main(int argc, char** argv) {
  const int result = vetra_suite_main_custom(&suite, NULL, argc, argv, arguments);
  free(rows);
  free(texts);
  free((void*)values);
  return result;
}
