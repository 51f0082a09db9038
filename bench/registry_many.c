/* A program of registered tests for the registry's benchmark, made at run
 * time so that no compiler has to read 100,000 definitions:
 *   registry_many N S [vetra's arguments]
 * registers N trivial tests in S suites, test i as /sK/tI with K = i mod S
 * (so each suite's tests are spread over the definition order), and then
 * runs as VETRA_MAIN does; with --build-only as its third argument it
 * counts what building the suite tree costs instead (registry_count.h).
 * The file is C and C++ alike. */
/* First, for the feature macro it defines. */
#include "registry_count.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static VetraResult test_trivial(const VetraParameter params[], void* data) {
  (void)params;
  (void)data;
  return VETRA_OK;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: registry_many TESTS SUITES [vetra's arguments]\n");
    return 2;
  }
  const unsigned long n = strtoul(argv[1], NULL, 10), suites = strtoul(argv[2], NULL, 10);
  VetraRegistration* records = (VetraRegistration*)calloc(n + 1, sizeof(VetraRegistration));
  char* paths = (char*)malloc((n + 1) * 48);
  if (records == NULL || paths == NULL || suites == 0)
    return 2;
  for (unsigned long i = 0; i < n; ++i) {
    char* path = paths + i * 48;
    snprintf(path, 48, "/s%06lu/t%06lu", i % suites, i);
    records[i].path = path;
    records[i].file = "registry_many.c";
    records[i].line = (int)i + 1;
    records[i].test.test = test_trivial;
    vetra_register(&records[i]);
  }
  if (argc > 3 && strcmp(argv[3], "--build-only") == 0)
    return registry_count_build(n);
  argv[2] = argv[0];
  const int status = vetra_suite_main_custom(vetra_registered_suite(), NULL, argc - 2, (const char* const*)argv + 2,
                                             vetra_run_arguments);
  free(paths);
  free(records);
  return status;
}
