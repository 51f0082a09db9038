/* The system calls of one forked configuration and nothing else, N times:
 * tmpfile (closed at exec), pipe, fork, dup2, four clock readings around
 * the call, a 32-byte write, exit, read, waitpid, one result line, fclose.
 * The file is C and C++ alike; the benchmarks build it both ways.
 *   floor_fork N */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "floor_table.h"

typedef struct {
  uint32_t counts[4];
  uint64_t cpu, wall;
} Record;

static int trivial(void) { return 0; }
static int (*volatile test)(void) = trivial;

static uint64_t ns(clockid_t clock, struct timespec* t) {
  clock_gettime(clock, t);
  return (uint64_t)t->tv_sec * 1000000000u + (uint64_t)t->tv_nsec;
}

int main(int argc, char** argv) {
  const unsigned long n = argc > 1 ? strtoul(argv[1], NULL, 10) : 1000;
  floor_table_make(n);
  for (unsigned long i = 0; i < n; ++i) {
    printf("t%06lu                              ", i);
    fflush(stdout);
    FILE* capture = tmpfile();
    if (capture != NULL)
      fcntl(fileno(capture), F_SETFD, FD_CLOEXEC);
    int ends[2];
    if (capture == NULL || pipe(ends) != 0)
      return 1;
    Record record = {{0, 0, 0, 0}, 0, 0};
    const pid_t child = fork();
    if (child == 0) {
      struct timespec t;
      close(ends[0]);
      dup2(fileno(capture), 2);
      const uint64_t wall0 = ns(CLOCK_REALTIME, &t), cpu0 = ns(CLOCK_PROCESS_CPUTIME_ID, &t);
      record.counts[0] = test() == 0;
      record.wall = ns(CLOCK_REALTIME, &t) - wall0;
      record.cpu = ns(CLOCK_PROCESS_CPUTIME_ID, &t) - cpu0;
      if (write(ends[1], &record, sizeof record) != (ssize_t)sizeof record)
        exit(1);
      exit(0);
    }
    close(ends[1]);
    if (read(ends[0], &record, sizeof record) != (ssize_t)sizeof record)
      return 1;
    int status;
    waitpid(child, &status, 0);
    close(ends[0]);
    printf("[ OK    ] [ %0.8f / %0.8f CPU ]\n", record.wall / 1e9, record.cpu / 1e9);
    fclose(capture);
  }
  floor_table_free();
  return 0;
}
