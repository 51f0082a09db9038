/* The floor of parallel jobs: J processes, each forking the configurations
 * of its slice of N exactly as floor_fork does (tmpfile closed at exec,
 * pipe, fork, dup2, four clock readings, a 32-byte write, exit, read,
 * waitpid, one result line, fclose), with no ordering of their output.
 *   floor_parallel N J */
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

static int slice(unsigned long from, unsigned long to) {
  for (unsigned long i = from; i < to; ++i) {
    FILE* capture = tmpfile();
    if (capture != NULL)
      fcntl(fileno(capture), F_SETFD, FD_CLOEXEC);
    int ends[2];
    if (capture == NULL || pipe(ends) != 0)
      return 1;
    Record record = {{0, 0, 0, 0}, 0, 0};
    // As floor_fork: nothing buffered is left for the child's exit to write.
    fflush(stdout);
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
    printf("t%06lu                              [ OK    ] [ %0.8f / %0.8f CPU ]\n", i, record.wall / 1e9,
           record.cpu / 1e9);
    fclose(capture);
  }
  return 0;
}

int main(int argc, char** argv) {
  const unsigned long n = argc > 1 ? strtoul(argv[1], NULL, 10) : 1000;
  floor_table_make(n);
  const unsigned long jobs = argc > 2 ? strtoul(argv[2], NULL, 10) : 1;
  fflush(stdout);
  for (unsigned long j = 0; j < jobs; ++j) {
    if (fork() == 0) {
      const int failed = slice(n * j / jobs, n * (j + 1) / jobs);
      fflush(stdout);
      _exit(failed);
    }
  }
  int failed = 0;
  for (unsigned long j = 0; j < jobs; ++j) {
    int status = 0;
    wait(&status);
    failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  floor_table_free();
  return failed;
}
