/* The floor of a death check: a bare fork whose child writes WRITE bytes to
 * a pipe and ends with _exit(0), the parent reading the pipe to its end and
 * waiting for the child, N times, in a process that holds the same table of
 * N rows as vetra_many (floor_table.h).
 *   floor_fork_wait N [WRITE] */
#define _POSIX_C_SOURCE 200809L

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "floor_table.h"

int main(int argc, char** argv) {
  const unsigned long n = argc > 1 ? strtoul(argv[1], NULL, 10) : 1000;
  const size_t size = argc > 2 ? (size_t)strtoul(argv[2], NULL, 10) : 0;
  static const char text[64] = "boom\n";
  floor_table_make(n);
  for (unsigned long i = 0; i < n; ++i) {
    int ends[2];
    if (pipe(ends) != 0)
      return 1;
    const pid_t child = fork();
    if (child == 0) {
      close(ends[0]);
      if (size > 0 && write(ends[1], text, size < sizeof text ? size : sizeof text) < 0)
        _exit(1);
      _exit(0);
    }
    close(ends[1]);
    char got[64];
    while (read(ends[0], got, sizeof got) > 0) {
    }
    int status;
    if (child < 0 || waitpid(child, &status, 0) != child)
      return 1;
    close(ends[0]);
  }
  floor_table_free();
  return 0;
}
