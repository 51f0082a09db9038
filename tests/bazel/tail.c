/* A suite with a slow tail, for shards dealt by time under Bazel: four
 * tests of six configurations each, whose "ms" parameter is how long the
 * configuration sleeps; the four slow ones (0.6 to 0.9 s) are all in
 * "a", so that by index one shard takes them all. */
#define _POSIX_C_SOURCE 200809L
#include <stdlib.h>
#include <time.h>

#include <vetra/vetra.h>

static VetraResult test_sleeps(const VetraParameter params[], void* data) {
  const long ms = strtol(vetra_parameters_get(params, "ms"), NULL, 10);
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000l};
  (void)data;
  while (nanosleep(&pause, &pause) != 0) {
  }
  return VETRA_OK;
}

static const char* const slow[] = {"900", "800", "700", "600", "5", "6", NULL};
static const char* const quick[] = {"1", "2", "3", "4", "5", "6", NULL};
static const VetraParameterEnum slow_ms[] = {{"ms", slow}, {NULL, NULL}};
static const VetraParameterEnum quick_ms[] = {{"ms", quick}, {NULL, NULL}};

static const VetraTest tests[] = {
    {"a", test_sleeps, NULL, NULL, VETRA_TEST_OPTION_NONE, slow_ms},
    {"b", test_sleeps, NULL, NULL, VETRA_TEST_OPTION_NONE, quick_ms},
    {"c", test_sleeps, NULL, NULL, VETRA_TEST_OPTION_NONE, quick_ms},
    {"d", test_sleeps, NULL, NULL, VETRA_TEST_OPTION_NONE, quick_ms},
    {NULL, NULL, NULL, NULL, VETRA_TEST_OPTION_NONE, NULL},
};
static const VetraSuite suite = {"", tests, NULL, 1, VETRA_SUITE_OPTION_NONE};

int main(int argc, char** argv) { return vetra_suite_main(&suite, NULL, argc, argv); }
