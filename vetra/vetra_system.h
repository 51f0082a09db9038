// vetra: what the framework asks of the system beyond POSIX, in one place,
// each with what happens where the system lacks it: a descriptor for a
// child's end (Linux's pidfd; without it, waits in slices), a descriptor a
// signal handler can wake a poll with (eventfd; without it, interruption
// keeps the signals' own actions), the subreaper (prctl; without it, what a
// test leaves behind goes to init), the exit status at exit (glibc's
// on_exit; without it, an exit in process is reported without its status),
// and the processes of the system (/proc, with the kernel's lists of each
// task's children where it has them; without /proc, only the child itself
// is ended), memory a fork leaves out (madvise; without it, plain memory),
// a copy between files inside the kernel (copy_file_range; without it,
// through a buffer), and whether tasks were made (the pid namespace's last
// pid; without it, captures are never reused in process).
#ifndef VETRA_SYSTEM_H
#define VETRA_SYSTEM_H


#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// A descriptor that turns readable when the child pid ends, or -1.
int vetra_system_child_fd(pid_t pid);

// A non-blocking, close-on-exec descriptor that a write of 8 bytes from a
// signal handler makes readable, or -1.
int vetra_system_wake_fd(void);

// Whether this process is a subreaper (-1: the system cannot say), and
// making it one or no longer one; false where that cannot be done.
int vetra_system_subreaper(void);
bool vetra_system_set_subreaper(bool on);

// Calls hook with the status when the process exits through exit(); the
// status is -1 where the C library does not pass it on. False when the
// hook could not be set.
bool vetra_system_exit_hook(void (*hook)(int status));

// What /proc says of a process: its parent (0 when it cannot be read) and
// its state letter ('?' then). A zombie has ended and cannot fork.
typedef struct {
  pid_t parent;
  char state;
} VetraProcStat;
VetraProcStat vetra_system_proc_stat(pid_t pid);
bool vetra_system_ended(char state);

// Each live process whose parent is_parent accepts, visited until visit
// returns false: from the children lists of the candidates in parents
// where the kernel keeps them, else in one pass over /proc (where a
// process found may itself be a parent of those after it).
typedef bool (*VetraIsParent)(pid_t parent, void* context);
typedef bool (*VetraVisit)(pid_t pid, void* context);
void vetra_system_each_child(const pid_t* parents, size_t parent_count, VetraIsParent is_parent, VetraVisit visit,
                             void* context);

// The threads of this process, from /proc (a process of one thread is told
// by a stat of its task folder, with no read); 0 where that is not known (an
// emulator's own view of the file).
long vetra_system_thread_count(void);

// A mark of the tasks made in this process's pid namespace, read through
// fd (from vetra_system_tasks_open, close-on-exec; -1 where the system has
// none): two equal marks mean no process or thread was made between them.
// 0 where the system does not say.
int vetra_system_tasks_open(void);
uint64_t vetra_system_tasks_made(int fd);

// Memory that forked children do not get, so that the runner's writes to
// it after a fork do not fault page by page; plain private memory where the
// system cannot leave it out, and null when none can be had. A child must
// never touch it.
void* vetra_system_runner_memory(size_t size);
void vetra_system_runner_memory_free(void* memory, size_t size);

// Copies size bytes of from, at offset, to to at its own position; false
// with errno set when that fails.
bool vetra_system_copy(int from, off_t offset, off_t size, int to);

#endif
