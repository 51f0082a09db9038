// vetra's process control: the trees of processes a configuration starts and
// how they end, the subreaper that takes back what tests leave behind,
// interruption by SIGINT, SIGTERM and SIGHUP, the crash handlers of an
// in-process run, and SIGCHLD's and SIGXFSZ's dispositions. One
// VetraProcessGuard holds what a run changed, so that the program's own
// settings come back after it.
#ifndef VETRA_PROCESS_H
#define VETRA_PROCESS_H

#include <signal.h>
#include <stdint.h>
#include <sys/types.h>

#include "vetra/vetra_base.h"

// The configuration the in-process crash handlers report for.
typedef struct VetraCrashScope_ {
  const char* name;
  int capture_fd;
  int stderr_fd;  // the real standard error, or -1 when it was never replaced
  pid_t pid;
} VetraCrashScope;

enum { VETRA_INTERRUPT_COUNT = 3 };
typedef struct VetraInterrupts_ {
  struct sigaction actions[VETRA_INTERRUPT_COUNT];
  bool installed[VETRA_INTERRUPT_COUNT];
  int wake;
  bool in_process;                 // configurations run in the runner's own process
  struct VetraInterrupts_* outer;  // an enclosing run's, put back at the end
  pid_t runner;                    // the process they are for
} VetraInterrupts;

enum { VETRA_CRASH_SIGNAL_COUNT = 5 };
typedef struct {
  struct sigaction actions[VETRA_CRASH_SIGNAL_COUNT];
  stack_t stack;
  void* stack_memory;
  bool stack_set;
} VetraCrashHandlers;

// What a run changed in the process, and what it must put back.
typedef struct {
  pid_t pid;                 // the runner's own process
  bool forked;               // configurations run in children
  sigset_t mask;             // the signal mask as an in-process run began
  bool sigchld_held;         // SIGCHLD's default disposition holds for a forked run
  struct sigaction sigchld;  // the program's own, put back in children and after
  bool subreaper;            // this run made the runner a subreaper
  VetraInterrupts interrupts;
  VetraCrashHandlers crash;
} VetraProcessGuard;

// A forked run: interruption handlers, SIGCHLD's default disposition and
// the subreaper. An in-process run: the crash handlers and interruption
// handlers that end the run at once.
void vetra_process_begin(VetraProcessGuard* guard, bool forked);
void vetra_process_end(VetraProcessGuard* guard);

// SIGXFSZ ignored from the opening of a run's reports to their end, so that
// a capture or a report that reaches the file size limit (ulimit -f) fails
// a write, which is told, instead of killing the runner; every child that
// fork makes gets the program's disposition back. False when an enclosing
// run holds it already (or it cannot be held); the release then does nothing.
bool vetra_xfsz_hold(void);
void vetra_xfsz_release(bool held);

// In a child of the runner: the program's SIGCHLD disposition again, and
// none of the runner's wake-up.
void vetra_process_child_begins(const VetraProcessGuard* guard);
// In a lane: the program's interruption handlers back, the signals' default
// dispositions, and a subreaper of its own.
void vetra_process_lane_begins(void);

// Stops the child and everything it started, top down, then kills them all;
// with the subreaper also the strays. 0 kills only the strays.
void vetra_kill_tree(pid_t child);
// Stops the child and everything it started, then kills them all; no
// stray of the runner's is touched.
void vetra_kill_descendants(pid_t child);
// Reaps the strays that have ended.
void vetra_reap_strays(void);

// True when the runner is a subreaper and has no child at all: no process
// that a configuration started can still hold what it was given.
bool vetra_process_none_left(void);

// A configuration whose try may be followed by another: the strays as it
// begins are set aside, so that what a failed try left running can be
// ended before the next begins, while what earlier tests left goes on. In
// process, the configuration's tries run as a subreaper of their own.
size_t vetra_try_strays_begin(bool in_process);
void vetra_try_strays_kill(size_t mark);
void vetra_try_strays_end(size_t mark);

// A child of a configuration's own process (a death check's statement):
// forked and waited for through these, it ends with its tree when an
// in-process run is interrupted while the test waits for it.
pid_t vetra_process_fork(void);
pid_t vetra_process_wait(pid_t child, int* status, int options);
// The same wait, while what arrives on fd (a pipe the child writes to) is
// taken by drain, so that a child that writes more than the pipe holds never
// blocks. drain is called when poll finds fd readable, reads it once, and
// returns false at its end; the wait then goes on as vetra_process_wait's.
typedef bool (*VetraDrain)(int fd, void* context);
pid_t vetra_process_wait_draining(pid_t child, int* status, int options, int fd, VetraDrain drain, void* context);

// Files that the run would leave half written (a report's temporary file,
// named in the folder dir holds open), removed when the run ends before they
// are complete: an interruption, or a test that crashes the runner or calls
// exit in process.
void vetra_remove_on_interrupt(int dir, const char* name);
void vetra_forget_on_interrupt(const char* name);

// What the run's output needs when an interruption ends the run (the end
// of a line left open), set by its owner when it opens: the handler writes
// it as it is, so it must stay as long as the process does.
typedef struct {
  int fd;
  const char* text;
  size_t size;
} VetraInterruptFarewell;
void vetra_interrupt_farewell(const VetraInterruptFarewell* farewell);
int vetra_interrupt_fd(void);
bool vetra_interrupt_pending(void);
// Kills what runs, writes the farewell, and dies of the signal.
VETRA_NORETURN void vetra_interrupt_kill(pid_t child);

#endif
