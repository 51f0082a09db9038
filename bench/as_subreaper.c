/* Runs a program as a subreaper already: vetra then leaves the subreaper,
 * with its walks over the processes, to the caller. The benchmark takes the
 * difference for what the subreaper costs a run.
 *     as_subreaper PROGRAM [ARGS...] */
#define _GNU_SOURCE
#include <stdio.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2 || prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    return 2;
  execv(argv[1], argv + 1);
  perror("as_subreaper");
  return 2;
}
