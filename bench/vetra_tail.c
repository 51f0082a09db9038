/* A vetra program for the shard benchmark (bench/shard_times.py): N tests
 * (--tests N first, default 1000), t0000, t0001, ..., each of one
 * configuration (its parameter "i" has one value, its index), whose times
 * follow a long tail: eight sleep 1 to 2 s, the rest 1 to 10 ms. The tests
 * sleep, so eight shards run side by side on a loaded machine without
 * taking processor time from each other. shard_times.py computes the same
 * times as vetra_tail_ms. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "vetra/vetra.h"

static unsigned long vetra_tail_ms(unsigned long i) {
  /* Where the slow ones lie, 1.0, 1.14, ... 2.0 s. */
  static const unsigned long slow[] = {17, 212, 389, 461, 598, 733, 856, 977};
  for (unsigned long k = 0; k < sizeof slow / sizeof slow[0]; ++k)
    if (slow[k] == i)
      return 1000 + k * 1000 / 7;
  return 1 + ((i * 2654435761ul) >> 7) % 10;
}

static VetraResult test_tail(const VetraParameter params[], void* data) {
  const unsigned long ms = vetra_tail_ms(strtoul(vetra_parameters_get(params, "i"), NULL, 10));
  struct timespec pause;
  (void)data;
  pause.tv_sec = (time_t)(ms / 1000);
  pause.tv_nsec = (long)(ms % 1000) * 1000000l;
  while (nanosleep(&pause, &pause) != 0) {
  }
  return VETRA_OK;
}

int main(int argc, char** argv) {
  unsigned long n = 1000;
  if (argc > 2 && strcmp(argv[1], "--tests") == 0) {
    n = strtoul(argv[2], NULL, 10);
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  VetraTest* rows = (VetraTest*)calloc(n + 1, sizeof *rows);
  VetraParameterEnum* enums = (VetraParameterEnum*)calloc(2 * n, sizeof *enums);
  const char** values = (const char**)calloc(2 * n, sizeof *values);
  char* texts = (char*)malloc(n * 16 + 1);
  if (rows == NULL || enums == NULL || values == NULL || texts == NULL)
    return 1;
  for (unsigned long i = 0; i < n; ++i) {
    char* name = texts + 16 * i;
    snprintf(name, 8, "t%04lu", i % 10000);
    snprintf(name + 8, 8, "%lu", i % 10000000);
    values[2 * i] = name + 8;
    enums[2 * i].name = "i";
    enums[2 * i].values = &values[2 * i];
    rows[i].name = name;
    rows[i].test = test_tail;
    rows[i].parameters = &enums[2 * i];
  }
  VetraSuite suite = {"", rows, NULL, 1, VETRA_SUITE_OPTION_NONE};
  return vetra_suite_main_custom(&suite, NULL, argc, (const char* const*)argv, vetra_run_arguments);
}
