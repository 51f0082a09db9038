// vetra's base layer, shared by every other source file: the state a forked
// child writes, log levels and the one writer of log lines, the error exit,
// formatted texts, and system calls retried when a signal interrupts them.
// Not installed; in a shared library none of it is exported.
#ifndef VETRA_BASE_H
#define VETRA_BASE_H

#include <errno.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

// The header's C++ part for exceptions is the test's: none of it here.
#define VETRA_SOURCE_ 1
#include "vetra/vetra.h"

// The framework's state that a forked child writes, on one cache line, so
// that the child's copy-on-write of it costs one page fault instead of one
// for each page such variables would otherwise lie on.
//   in_config            a configuration runs in this process
//   forked               this process was forked since its configuration
//                        began (set in every fork's child). Only the process
//                        that runs the configuration may take the guard,
//                        report or print: a process that the test forked and
//                        that comes back into the framework leaves at once.
//   crash_scope          the in-process configuration the crash handlers
//                        report for
//   interrupt_wake       the eventfd that the interruption handler writes
//   interrupts           the run's interruption handlers, for its children
//                        to put the program's back
//   expectations_failed  failed expectations of the running iteration
//   rand                 the generator's state word, which every configuration
//                        reseeds
//   record_fd, record    in a configuration's child: where its record goes,
//                        and the record
//   check_line           where in the capture the line of the
//                        configuration's first failed check begins and ends
//                        (-1 for none)
//   skip_line            where the reason of a vetra_skip lies in the
//                        capture (-1 for none, or a skip without a reason)
// 128-byte aligned, so that the two cache lines never straddle a page.
struct VetraCrashScope_;
struct VetraInterrupts_;
struct alignas(128) VetraState {
  volatile bool in_config;
  volatile bool forked;
  volatile int interrupt_wake;
  struct VetraCrashScope_* volatile crash_scope;
  struct VetraInterrupts_* interrupts;
  // Shared by a test's threads, and so read and written only through the
  // compiler's atomic operations (the framework needs no header of the C++
  // library, so it builds against any C library's headers).
  uint32_t expectations_failed;
  uint32_t rand;
  int record_fd;
  VetraReport* record;
  int64_t check_line[2];
  int64_t skip_line[2];
};
extern VetraState vetra_state;

// What a configuration's child sends its parent: its record, and where the
// check that failed it wrote its line, when one did.
typedef struct {
  VetraReport report;
  int64_t check_line[2];
  int64_t skip_line[2];
} VetraRecord;

// Notes where a failed check's line lies in the capture; the first one of a
// configuration counts.
void vetra_check_line_noted(int64_t start, int64_t end);
// Sends the child's record to its parent (the line of a failed check with
// it); false when it cannot be written.
bool vetra_record_send(void);

// Where the error exit returns instead of aborting: a guard that the layer
// running a configuration in process keeps in its own frame and sets for
// the length of the test's call. Setting one returns the thread's guard
// before it (null for none), to be set again when the frame ends.
typedef struct {
  sigjmp_buf buf;
} VetraErrorGuard;
VetraErrorGuard* vetra_error_guard_set(VetraErrorGuard* guard);
// Where vetra_skip returns: set by the execution around a test's setup and
// call, in the thread that runs them; null elsewhere.
VetraErrorGuard* vetra_skip_guard_set(VetraErrorGuard* guard);

// The cleanups of vetra_defer, last in first out, in the process that
// registered them. A configuration's execution takes the depth as it begins
// and runs the cleanups back down to it as it ends; the error exit of a
// configuration's child runs them down to the floor its child set. Running
// them returns false when one failed (a failed check or an error exit in
// it, each caught there, or a failed expectation counted as usual); the
// rest run all the same.
size_t vetra_cleanups_depth(void);
bool vetra_cleanups_run(size_t floor);
void vetra_cleanups_floor_set(size_t floor);

// The levels at which messages show (visible) and end the test (fatal). They
// are the process's: the option loop stores a level the moment it reads one,
// and nothing puts an earlier level back, whichever way the call then ends.
void vetra_log_level_store(bool visible, VetraLogLevel level);

// The framework's own lines; standard output is flushed before a line goes
// to standard error, so the two read in order when they share a pipe.
void vetra_log_line(VetraLogLevel level, const char* format, ...) VETRA_PRINTF(2, 3);
// "MESSAGE: TEXT (N)" for the current errno.
void vetra_log_errno(VetraLogLevel level, const char* message);
// A located line for the checks (file may be null); nothing is flushed first.
void vetra_log_located(VetraLogLevel level, const char* file, int line, const char* format, ...) VETRA_PRINTF(4, 5);
VETRA_NORETURN void vetra_error_exit(void);
// A process the test forked that comes back from the test function leaves.
void vetra_leave_if_foreign(VetraResult result);
void vetra_expectation_failed(void);

// The statements of death checks that run now, each with the line that says
// what the test was waiting for should it end first. The line never goes
// into a descriptor: whoever ends the configuration writes the lines still
// open into its capture. The runner shares its table with the children it
// forks from then on, so that it reads what a child it ended left open.
void vetra_running_notes_share(void);
// A slot for the note, or -1 when none is free (the note is then lost).
int vetra_running_note_open(const char* text);
void vetra_running_note_close(int slot);
// Takes one open note into text (cut at size); false when none is open.
bool vetra_running_note_take(char* text, size_t size);
// "Error: NOTE" lines of the open notes to fd; async-signal-safe.
void vetra_running_notes_put(int fd);

// A formatted text, allocated; null when memory ran out.
char* vetra_format(const char* format, ...) VETRA_PRINTF(1, 2);
char* vetra_copy_string(const char* text);
// Grows a pair list ending at a null name by exactly one pair.
bool vetra_pairs_add(size_t* size, VetraParameter** pairs, const char* name, const char* value);

// Runs call until it does not fail with EINTR: a handler installed without
// SA_RESTART (a timer in the code under test) must not cut a transfer or a
// wait short.
template <typename Call>
static inline auto vetra_retry(Call call) -> decltype(call()) {
  decltype(call()) result;
  do
    result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

// The calls a forked child makes that the runner need never have made
// before, through pointers the loader fills in: a child's lazy symbol
// lookup would never reach its parent, so every child would repeat it.
extern int (*volatile vetra_sys_dup)(int);
extern int (*volatile vetra_sys_dup2)(int, int);
extern void (*volatile vetra_sys_exit)(int);

bool vetra_write_all(int fd, const void* data, size_t size);
// A temporary file that no program a test execs is handed (tmpfile leaves
// its descriptor open across exec); null with errno set when none can be made.
FILE* vetra_temp_stream(void);
ssize_t vetra_read(int fd, void* buf, size_t size);
pid_t vetra_waitpid(pid_t pid, int* status, int options);
// Copies a file from its first byte, whatever its position; only
// async-signal-safe calls.
void vetra_copy_from_start(int from, int to);
// ENOSPC when the file system that holds fd has no block left to write to
// (as this process: root may use the reserved ones); 0 otherwise.
int vetra_file_system_full(int fd);

// The former exported name of a function of the header's machinery, kept
// as an alias of its current name for objects compiled against the 0.4.1
// header (a shared libvetra of one soversion serves them both).
#if defined(__clang__)
#define VETRA_FORMER_NAME(former, current) \
  extern "C" VETRA_API __typeof__(current) former __attribute__((alias(#current)));
#else
#define VETRA_FORMER_NAME(former, current) \
  extern "C" VETRA_API __typeof__(current) former __attribute__((alias(#current), copy(current)));
#endif

#endif
