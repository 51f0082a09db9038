/* What building the registered tests' suite tree costs, counted exactly:
 * the program replaces malloc and its kin (glibc's own are behind them), so
 * every allocation of the process goes through the counters below.
 * registry_count_build() times the first vetra_registered_suite() and
 * prints one line: nanoseconds of the clock and of the thread's processor
 * time (which a loaded machine's other work moves less), allocations, bytes asked for, bytes still
 * held after it, the most held at once during it (malloc_usable_size) and
 * the growth of the peak resident set and the page faults. Included by one file of a program. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include "vetra/vetra.h"

#ifdef __cplusplus
extern "C" {
#endif
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);

static size_t registry_count_allocations, registry_count_asked, registry_count_held, registry_count_peak;

static void registry_count_add(void* block, size_t asked) {
  if (block == NULL)
    return;
  ++registry_count_allocations;
  registry_count_asked += asked;
  registry_count_held += malloc_usable_size(block);
  if (registry_count_held > registry_count_peak)
    registry_count_peak = registry_count_held;
}

void* malloc(size_t size) {
  void* block = __libc_malloc(size);
  registry_count_add(block, size);
  return block;
}
void* calloc(size_t count, size_t size) {
  void* block = __libc_calloc(count, size);
  registry_count_add(block, count * size);
  return block;
}
void* realloc(void* block, size_t size) {
  const size_t before = block != NULL ? malloc_usable_size(block) : 0;
  void* moved = __libc_realloc(block, size);
  if (moved != NULL) {
    registry_count_held -= before;
    registry_count_add(moved, size);
  }
  return moved;
}
void free(void* block) {
  if (block != NULL)
    registry_count_held -= malloc_usable_size(block);
  __libc_free(block);
}
#ifdef __cplusplus
}
#endif

static long registry_count_rss_kib(void) {
  long pages = 0, resident = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm == NULL)
    return 0;
  if (fscanf(statm, "%ld %ld", &pages, &resident) != 2)
    resident = 0;
  fclose(statm);
  return resident * 4;
}

static int registry_count_build(size_t tests) {
  struct timespec start, end, cpu_start, cpu_end;
  struct rusage usage;
  const long rss = registry_count_rss_kib();
  struct rusage before;
  getrusage(RUSAGE_SELF, &before);
  const size_t allocations = registry_count_allocations, asked = registry_count_asked, held = registry_count_held;
  registry_count_peak = held;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_start);
  clock_gettime(CLOCK_MONOTONIC, &start);
  const VetraSuite* suite = vetra_registered_suite();
  clock_gettime(CLOCK_MONOTONIC, &end);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_end);
  getrusage(RUSAGE_SELF, &usage);
  const double ns = (double)(end.tv_sec - start.tv_sec) * 1e9 + (double)(end.tv_nsec - start.tv_nsec);
  const double cpu =
      (double)(cpu_end.tv_sec - cpu_start.tv_sec) * 1e9 + (double)(cpu_end.tv_nsec - cpu_start.tv_nsec);
  const double n = tests > 0 ? (double)tests : 1.0;
  printf("build of %zu tests: %.0f ns (%.1f per test), %.0f ns of processor time (%.1f per test), %zu allocations, %zu bytes asked (%.1f per test), "
         "%zu held after (%.1f per test), %zu at most (%.1f per test), peak RSS +%ld KiB (%.1f bytes per test), "
         "%ld page faults%s\n",
         tests, ns, ns / n, cpu, cpu / n, registry_count_allocations - allocations, registry_count_asked - asked,
         (double)(registry_count_asked - asked) / n, registry_count_held - held,
         (double)(registry_count_held - held) / n, registry_count_peak - held, (double)(registry_count_peak - held) / n,
         usage.ru_maxrss - rss, (double)(usage.ru_maxrss - rss) * 1024.0 / n, usage.ru_minflt - before.ru_minflt,
         suite != NULL ? "" : " (no suite)");
  return 0;
}
