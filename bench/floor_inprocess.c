/* The system calls of one configuration run in process and nothing else, N
 * times: tmpfile and dup (both closed at exec), dup2, setjmp, four clock
 * readings around the call, the restore, one result line, fclose. The file is C and C++ alike; the
 * benchmarks build it both ways.
 *   floor_inprocess N */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "floor_table.h"

static int trivial(void) { return 0; }
static int (*volatile test)(void) = trivial;
static jmp_buf guard;

static uint64_t ns(clockid_t clock, struct timespec* t) {
  clock_gettime(clock, t);
  return (uint64_t)t->tv_sec * 1000000000u + (uint64_t)t->tv_nsec;
}

// One configuration; a function of its own, so that the capture's
// pointer is not a local of a loop that spans the setjmp.
static int one(unsigned long i) {
  printf("t%06lu                              ", i);
  fflush(stdout);
  FILE* const capture = tmpfile();
  if (capture == NULL)
    return 1;
  fcntl(fileno(capture), F_SETFD, FD_CLOEXEC);
  const int saved = fcntl(2, F_DUPFD_CLOEXEC, 0);
  dup2(fileno(capture), 2);
  volatile uint64_t wall = 0, cpu = 0;
  if (setjmp(guard) == 0) {
    struct timespec t;
    const uint64_t wall0 = ns(CLOCK_REALTIME, &t), cpu0 = ns(CLOCK_PROCESS_CPUTIME_ID, &t);
    test();
    wall = ns(CLOCK_REALTIME, &t) - wall0;
    cpu = ns(CLOCK_PROCESS_CPUTIME_ID, &t) - cpu0;
  }
  dup2(saved, 2);
  close(saved);
  printf("[ OK    ] [ %0.8f / %0.8f CPU ]\n", wall / 1e9, cpu / 1e9);
  fclose(capture);
  return 0;
}

int main(int argc, char** argv) {
  const unsigned long n = argc > 1 ? strtoul(argv[1], NULL, 10) : 1000;
  floor_table_make(n);
  for (unsigned long i = 0; i < n; ++i) {
    if (one(i) != 0)
      return 1;
  }
  floor_table_free();
  return 0;
}
