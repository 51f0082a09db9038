// vetra: process control. Ending a child with everything it started, the
// subreaper and the strays it takes back, interruption, the in-process crash
// handlers, SIGCHLD and SIGXFSZ; what a run changes is put back when it ends.
#include "vetra/vetra_process.h"

#include "vetra/vetra_system.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Dies of sig as the process would have without our handler.
static VETRA_NORETURN void vetra_die_of(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, NULL);
  raise(sig);
  _exit(128 + sig);
}

// ---------------------------------------------------------------------------
// Trees. Process groups are not used: the test rules of Bazel and of some CI
// systems forbid a test to make them. Instead every process below the child
// is stopped, top down, so that none can fork again, and then all are
// killed. In a forked run the runner (and each lane) is also a subreaper, so
// that a process whose parent ended (a helper started in the background)
// comes back to it instead of going to init, and counts as the run's own.
enum { VETRA_TREE_MAX = 4096 };

static bool vetra_pid_in(const pid_t* set, size_t count, pid_t pid) {
  for (size_t i = 0; i < count; ++i)
    if (set[i] == pid)
      return true;
  return false;
}

// A set being gathered: what each visit of a walk adds to, stopped.
typedef struct {
  pid_t* set;
  size_t count;
  pid_t self;
  bool short_of_memory;  // the program's children could not all be remembered
} VetraGathering;

static bool vetra_parent_in_set(pid_t parent, void* context) {
  const VetraGathering* g = static_cast<const VetraGathering*>(context);
  return vetra_pid_in(g->set, g->count, parent);
}

static bool vetra_stop_and_add(pid_t pid, void* context) {
  VetraGathering* g = static_cast<VetraGathering*>(context);
  if (!vetra_pid_in(g->set, g->count, pid)) {
    kill(pid, SIGSTOP);
    g->set[g->count++] = pid;
  }
  return g->count < VETRA_TREE_MAX;
}

// Every process whose parent is in the set joins it, stopped. Returns the
// set's new size.
static size_t vetra_stop_children(pid_t* set, size_t count) {
  VetraGathering g = {set, count, 0, false};
  vetra_system_each_child(set, count, vetra_parent_in_set, vetra_stop_and_add, &g);
  return g.count;
}

// Whether every process of the set has stopped (or ended): SIGSTOP takes
// effect after kill returns, and a process that has not stopped yet may
// still fork.
static bool vetra_all_stopped(const pid_t* set, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char state = vetra_system_proc_stat(set[i]).state;
    if (state != '?' && state != 'T' && state != 't' && !vetra_system_ended(state))
      return false;
  }
  return true;
}

// The strays: the runner's children other than the active child and those
// the program had before the run: processes that tests left behind and that
// came back to the subreaper, and, when the run is interrupted, the lanes.
// The program's own are remembered however many there are.
static struct {
  bool on;
  pid_t* known;
  size_t count;
  size_t capacity;
} vetra_strays;

static bool vetra_known(pid_t pid) { return vetra_pid_in(vetra_strays.known, vetra_strays.count, pid); }

static bool vetra_parent_is_self(pid_t parent, void* context) {
  return parent == static_cast<const VetraGathering*>(context)->self;
}

static bool vetra_stop_and_add_stray(pid_t pid, void* context) {
  return vetra_known(pid) || vetra_stop_and_add(pid, context);
}

static size_t vetra_add_strays(pid_t* set, size_t count) {
  if (!vetra_strays.on)
    return count;
  VetraGathering g = {set, count, getpid(), false};
  vetra_system_each_child(&g.self, 1, vetra_parent_is_self, vetra_stop_and_add_stray, &g);
  return g.count;
}

// Reaps the runner's ended children other than the program's own; one that
// was in the set leaves it, since its pid may be reused once it is reaped.
// Returns the last that was never in the set, or 0 (with an empty set, all
// are reaped): a process of the tree lived and ended unseen (a chain that
// forks its successor and exits moves faster than a walk), so its successor
// may still be running.
static pid_t vetra_reap_ended(pid_t* set, size_t* count) {
  pid_t unseen = 0;
  if (!vetra_strays.on)
    return 0;
  for (int i = 0; i < 4096; ++i) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0 || vetra_known(info.si_pid))
      break;
    vetra_waitpid(info.si_pid, NULL, 0);
    size_t at = 0;
    while (at < *count && set[at] != info.si_pid)
      ++at;
    if (at == *count) {
      unseen = info.si_pid;
      continue;
    }
    set[at] = set[--*count];
  }
  return unseen;
}

// A process that ended unseen forked its successor just before, and pids
// are handed out in order: the few after it are looked at at once, since a
// walk of a busy /proc may never reach the chain's live end. Only a child
// of the runner or of a stopped member joins the set, as in a walk.
static size_t vetra_stop_successors(pid_t* set, size_t count, pid_t ended) {
  const pid_t self = getpid();
  for (pid_t pid = ended + 1; pid <= ended + 64 && count < VETRA_TREE_MAX; ++pid) {
    const VetraProcStat stat = vetra_system_proc_stat(pid);
    if (vetra_system_ended(stat.state) || stat.parent == 0 || vetra_pid_in(set, count, pid))
      continue;
    if ((stat.parent == self && !vetra_known(pid)) || vetra_pid_in(set, count, stat.parent)) {
      kill(pid, SIGSTOP);
      set[count++] = pid;
    }
  }
  return count;
}

// Stops the set's descendants and the runner's strays, pass after pass,
// until a pass finds nothing new, all are stopped and nothing ended unseen
// up to the pass's end (a member that forks and exits while the walk goes
// on is seen by the reaping after it): then nothing of the tree can fork any
// more, and all are killed. None of their pids can be reused before they
// are waited for: each is the child of a stopped process or of the runner,
// which reaps its own only here.
static void vetra_kill_set(pid_t* set, size_t count, bool strays) {
  for (int pass = 0; pass < 100000 && count < VETRA_TREE_MAX; ++pass) {
    // Stopped before the walk began, and the walk found nothing new: a fork
    // that a process finished just before it stopped has shown its child.
    const bool stopped = vetra_all_stopped(set, count);
    if (!stopped && pass > 0) {
      // A stop takes effect when the process next runs: on a loaded machine
      // the runner gives it the processor instead of walking /proc again.
      const struct timespec moment = {0, 200000};
      nanosleep(&moment, NULL);
    }
    const size_t children = vetra_stop_children(set, count);
    const size_t walked = strays ? vetra_add_strays(set, children) : children;
    const bool grew = walked != count;
    count = walked;
    const pid_t moved = strays ? vetra_reap_ended(set, &count) : 0;
    if (moved != 0)
      count = vetra_stop_successors(set, count, moved);
    if (!grew && stopped && moved == 0)
      break;
  }
  for (size_t i = 0; i < count; ++i)
    kill(set[i], SIGKILL);
  // Those that were the runner's own children are waited for at once.
  for (size_t i = 0; i < count; ++i)
    vetra_waitpid(set[i], NULL, 0);
}

void vetra_reap_strays(void) {
  size_t none = 0;
  vetra_reap_ended(NULL, &none);
}

bool vetra_process_none_left(void) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  return vetra_strays.on && waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

void vetra_kill_tree(pid_t child) {
  static pid_t set[VETRA_TREE_MAX];
  size_t count = 0;
  if (child > 0) {
    kill(child, SIGSTOP);
    set[count++] = child;
  }
  count = vetra_add_strays(set, count);
  vetra_kill_set(set, count, true);
  vetra_reap_strays();
}

static bool vetra_remember_child(pid_t pid);

static bool vetra_remember_new(pid_t pid, void* context) {
  VetraGathering* g = static_cast<VetraGathering*>(context);
  g->short_of_memory = !vetra_known(pid) && !vetra_remember_child(pid);
  return !g->short_of_memory;
}

static bool vetra_subreaper_begin(bool fresh);
static void vetra_subreaper_forget(void);

// An in-process configuration's tries run as a subreaper of their own (the
// run is none, since the runner reaps nothing of the test's own children
// while it runs): a helper that a failed try left comes back to the runner
// and can be ended. The subreaper ends with the configuration, whose last
// try's helpers go on as they would have.
static bool vetra_try_subreaper;

// The strays there as the try begins join the program's own children for
// its length; SIZE_MAX when they could not all be remembered, and then
// nothing is ended early.
size_t vetra_try_strays_begin(bool in_process) {
  if (in_process && !vetra_strays.on) {
    vetra_try_subreaper = vetra_subreaper_begin(false);
    return vetra_try_subreaper ? vetra_strays.count : SIZE_MAX;
  }
  const size_t mark = vetra_strays.count;
  if (!vetra_strays.on)
    return SIZE_MAX;
  VetraGathering g = {NULL, 0, getpid(), false};
  vetra_system_each_child(&g.self, 1, vetra_parent_is_self, vetra_remember_new, &g);
  if (!g.short_of_memory)
    return mark;
  vetra_strays.count = mark;
  return SIZE_MAX;
}

void vetra_try_strays_kill(size_t mark) {
  if (vetra_strays.on && mark != SIZE_MAX)
    vetra_kill_tree(0);
}

void vetra_try_strays_end(size_t mark) {
  if (vetra_try_subreaper) {
    vetra_try_subreaper = false;
    vetra_system_set_subreaper(false);
    vetra_subreaper_forget();
    return;
  }
  if (vetra_strays.on && mark != SIZE_MAX)
    vetra_strays.count = mark;
}

// A process that is not the runner (a configuration's child) has strays of
// the runner's only by inheritance: what it starts is its test's own.
void vetra_kill_descendants(pid_t child) {
  pid_t set[VETRA_TREE_MAX];
  kill(child, SIGSTOP);
  set[0] = child;
  vetra_kill_set(set, 1, false);
}

static bool vetra_remember_child(pid_t pid) {
  if (vetra_strays.count == vetra_strays.capacity) {
    const size_t capacity = vetra_strays.capacity == 0 ? 64 : vetra_strays.capacity * 2;
    void* grown = realloc(vetra_strays.known, capacity * sizeof(pid_t));
    if (grown == NULL)
      return false;
    vetra_strays.known = static_cast<pid_t*>(grown);
    vetra_strays.capacity = capacity;
  }
  vetra_strays.known[vetra_strays.count++] = pid;
  return true;
}

// Runs the rest of the run as a subreaper. The program's own children are
// remembered so that they never count as strays; when they cannot all be
// remembered, the runner stays no subreaper rather than risk touching one.
// A lane, forked just now, has none to look for.
static bool vetra_remember_visited(pid_t pid, void* context) {
  static_cast<VetraGathering*>(context)->short_of_memory = !vetra_remember_child(pid);
  return !static_cast<VetraGathering*>(context)->short_of_memory;
}

static bool vetra_subreaper_begin(bool fresh) {
  if (vetra_system_subreaper() != 0)
    return false;
  vetra_strays.count = 0;
  VetraGathering g = {NULL, 0, getpid(), false};
  if (!fresh)
    vetra_system_each_child(&g.self, 1, vetra_parent_is_self, vetra_remember_visited, &g);
  const bool remembered = !g.short_of_memory;
  if (!remembered || !vetra_system_set_subreaper(true)) {
    vetra_strays.count = 0;
    return false;
  }
  vetra_strays.on = true;
  return true;
}

// What tests left running ends with the run.
static void vetra_subreaper_end(bool began) {
  if (!began)
    return;
  vetra_kill_tree(0);
  vetra_system_set_subreaper(false);
  vetra_subreaper_forget();
}

static void vetra_subreaper_forget(void) {
  vetra_strays.on = false;
  free(vetra_strays.known);
  vetra_strays.known = NULL;
  vetra_strays.count = vetra_strays.capacity = 0;
}

// ---------------------------------------------------------------------------
// Interruption: SIGINT, SIGTERM and SIGHUP while configurations run in
// children. The handler only notes the signal and wakes the wait; the runner
// then kills the children with all they started, ends the line it was
// printing, and dies of the same signal. The wake-up is an eventfd, which a
// signal handler may write. In an in-process run the test runs in the
// runner's own process, where nothing waits for the signal: the handler
// ends the run itself, with async-signal-safe calls only, unless the test
// waits for a child of its own (a death check's statement), which the wait
// then ends with its tree.
static const int vetra_interrupt_signals[VETRA_INTERRUPT_COUNT] = {SIGINT, SIGTERM, SIGHUP};
static volatile sig_atomic_t vetra_interrupted;
// An in-process run forks or waits for a child of the test's: the
// interruption is left to the wait.
static volatile sig_atomic_t vetra_awaiting;

// The temporary files of the reports, each named in the folder its
// descriptor holds open, so that a folder's link that changes meanwhile
// cannot send the removal elsewhere.
typedef struct {
  int dir;
  const char* name;
} VetraHalfWritten;
static VetraHalfWritten vetra_half_written[8];

void vetra_remove_on_interrupt(int dir, const char* name) {
  for (VetraHalfWritten& slot : vetra_half_written)
    if (slot.name == NULL) {
      slot.dir = dir;
      slot.name = name;
      return;
    }
}

void vetra_forget_on_interrupt(const char* name) {
  for (VetraHalfWritten& slot : vetra_half_written)
    if (slot.name == name)
      slot.name = NULL;
}

// Called where the runner ends before its reports are complete (an
// interruption, a test that crashed it or called exit in process): the
// report files keep what they held before the run, with no half-written
// file left beside them. unlinkat is async-signal-safe.
static void vetra_remove_half_written(void) {
  for (VetraHalfWritten& slot : vetra_half_written)
    if (slot.name != NULL) {
      unlinkat(slot.dir, slot.name, 0);
      slot.name = NULL;
    }
}

static const VetraInterruptFarewell* vetra_farewell;

void vetra_interrupt_farewell(const VetraInterruptFarewell* farewell) {
  __atomic_store_n(&vetra_farewell, farewell, __ATOMIC_SEQ_CST);
}

// One write, which the handler may make: write is async-signal-safe.
static void vetra_farewell_write(void) {
  const VetraInterruptFarewell* farewell = __atomic_load_n(&vetra_farewell, __ATOMIC_SEQ_CST);
  if (farewell == NULL)
    return;
  const ssize_t put = write(farewell->fd, farewell->text, farewell->size);
  (void)put;
}

// In a child, which keeps the runner's handlers rather than spend system
// calls on putting the program's back for every configuration, the
// program's disposition is put back when the signal comes and the signal
// raised again, so that the child sees what it would have seen.
static void vetra_interrupt_handler(int sig) {
  const int saved = errno;
  VetraInterrupts* interrupts = vetra_state.interrupts;
  if (interrupts != NULL && getpid() != interrupts->runner) {
    for (int i = 0; i < VETRA_INTERRUPT_COUNT; ++i)
      if (vetra_interrupt_signals[i] == sig)
        sigaction(sig, &interrupts->actions[i], NULL);
    raise(sig);
    errno = saved;
    return;
  }
  vetra_interrupted = sig;
  if (interrupts != NULL && interrupts->in_process && !vetra_awaiting) {
    vetra_remove_half_written();
    vetra_farewell_write();
    vetra_die_of(sig);
  }
  if (vetra_state.interrupt_wake >= 0) {
    const uint64_t one = 1;
    const ssize_t put = write(vetra_state.interrupt_wake, &one, sizeof one);
    (void)put;
  }
  errno = saved;
}

int vetra_interrupt_fd(void) { return vetra_state.interrupt_wake; }
bool vetra_interrupt_pending(void) { return vetra_interrupted != 0; }

// A signal the program ignores (nohup) stays ignored. A forked run needs the
// wake-up; an in-process run goes without it, waiting in slices.
static void vetra_interrupts_install(VetraInterrupts* saved, bool in_process) {
  memset(saved, 0, sizeof *saved);
  saved->wake = vetra_state.interrupt_wake;
  saved->in_process = in_process;
  saved->outer = vetra_state.interrupts;
  saved->runner = getpid();
  const int wake = vetra_system_wake_fd();
  if (wake < 0 && !in_process)
    return;
  if (wake >= 0)
    vetra_state.interrupt_wake = wake;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = vetra_interrupt_handler;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < VETRA_INTERRUPT_COUNT; ++i) {
    if (sigaction(vetra_interrupt_signals[i], NULL, &saved->actions[i]) != 0 ||
        saved->actions[i].sa_handler == SIG_IGN)
      continue;
    saved->installed[i] = sigaction(vetra_interrupt_signals[i], &action, NULL) == 0;
  }
  vetra_state.interrupts = saved;
}

static void vetra_interrupts_remove(VetraInterrupts* saved) {
  for (int i = 0; i < VETRA_INTERRUPT_COUNT; ++i)
    if (saved->installed[i])
      sigaction(vetra_interrupt_signals[i], &saved->actions[i], NULL);
  if (vetra_state.interrupt_wake != saved->wake && vetra_state.interrupt_wake >= 0)
    close(vetra_state.interrupt_wake);
  vetra_state.interrupt_wake = saved->wake;
  vetra_state.interrupts = saved->outer;
}

VETRA_NORETURN void vetra_interrupt_kill(pid_t child) {
  const int sig = vetra_interrupted;
  vetra_remove_half_written();
  vetra_kill_tree(child);
  if (child > 0)
    vetra_waitpid(child, NULL, 0);
  fflush(stdout);
  vetra_farewell_write();
  fflush(stderr);
  VetraInterrupts* saved = vetra_state.interrupts;
  if (saved != NULL)
    vetra_interrupts_remove(saved);
  vetra_die_of(sig);
}

// Whether this process runs an in-process run's configuration, whose
// handler leaves an interruption to the wait for a child.
static bool vetra_waits_in_process(void) {
  const VetraInterrupts* interrupts = vetra_state.interrupts;
  return interrupts != NULL && interrupts->in_process && interrupts->runner == getpid();
}

static void vetra_crash_handlers_leave(void);

pid_t vetra_process_fork(void) {
  if (!vetra_waits_in_process()) {
    const pid_t child = fork();
    if (child == 0)
      vetra_crash_handlers_leave();
    return child;
  }
  vetra_awaiting = 1;
  const pid_t child = fork();
  if (child == 0)
    vetra_crash_handlers_leave();
  if (child >= 0)
    return child;  // the child is no runner: its handler takes the program's way
  const int fork_errno = errno;
  vetra_awaiting = 0;
  if (vetra_interrupted != 0)
    vetra_interrupt_kill(0);
  errno = fork_errno;
  return child;
}

// The end of a wait for a child of the configuration's process: an
// interruption that came meanwhile ends the run now.
static pid_t vetra_wait_ended(pid_t waited, int wait_errno) {
  vetra_awaiting = 0;
  if (vetra_interrupted != 0)
    vetra_interrupt_kill(0);
  errno = wait_errno;
  return waited;
}

// The child's end, watched by itself (a pidfd, else in slices); an
// interruption meanwhile ends the child with its tree, and the run.
pid_t vetra_process_wait(pid_t child, int* status, int options) {
  if (!vetra_awaiting || !vetra_waits_in_process())
    return vetra_waitpid(child, status, options);
  const int pidfd = vetra_system_child_fd(child);
  pid_t waited = -1;
  // A pidfd tells of an end, not of a stop: a wait that takes stops too
  // looks again in slices, as a wait without a pidfd does.
  const bool ends_only = (options & WUNTRACED) == 0;
  int slice = 1;
  for (;;) {
    if (vetra_interrupted != 0)
      vetra_interrupt_kill(child);
    struct pollfd fds[2] = {{pidfd, POLLIN, 0}, {vetra_state.interrupt_wake, POLLIN, 0}};
    poll(fds, 2, ends_only && pidfd >= 0 && fds[1].fd >= 0 ? -1 : slice);
    slice = slice < 10 ? slice * 2 : 10;
    waited = waitpid(child, status, WNOHANG | options);
    if (waited == child || (waited < 0 && errno != EINTR))
      break;
  }
  const int wait_errno = errno;
  if (pidfd >= 0)
    close(pidfd);
  return vetra_wait_ended(waited, wait_errno);
}

// Until fd ends, it is watched beside the child, in slices that also see a
// stop or an interruption; then the wait goes on as above. A child that
// ends first leaves the rest of fd to the caller (a process it started may
// hold it open).
pid_t vetra_process_wait_draining(pid_t child, int* status, int options, int fd, VetraDrain drain, void* context) {
  const bool in_process = vetra_awaiting && vetra_waits_in_process();
  int slice = 1;
  while (fd >= 0) {
    if (in_process && vetra_interrupted != 0)
      vetra_interrupt_kill(child);
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {in_process ? vetra_state.interrupt_wake : -1, POLLIN, 0}};
    const int ready = poll(fds, 2, slice);
    slice = slice < 10 ? slice * 2 : 10;
    if (ready > 0 && fds[0].revents != 0 && !drain(fd, context))
      fd = -1;
    const pid_t waited = waitpid(child, status, WNOHANG | options);
    if (waited == child || (waited < 0 && errno != EINTR))
      return in_process ? vetra_wait_ended(waited, errno) : waited;
  }
  return vetra_process_wait(child, status, options);
}

// ---------------------------------------------------------------------------
// In-process crashes: a test that crashes the runner's own process takes
// the capture with it. While a configuration runs in process, the fatal
// signals and exit() first copy its capture to the real standard error with
// one Error line naming the test, then the process ends as it would have.
static const int vetra_crash_signals[VETRA_CRASH_SIGNAL_COUNT] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// strsignal is not async-signal-safe, so the texts are taken beforehand.
static char vetra_crash_texts[VETRA_CRASH_SIGNAL_COUNT][64];

static void vetra_put_text(int fd, const char* text) { vetra_write_all(fd, text, strlen(text)); }

static void vetra_put_number(int fd, int value) {
  char digits[16];
  size_t at = sizeof digits;
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0)
    digits[--at] = '-';
  vetra_write_all(fd, digits + at, sizeof digits - at);
}

// The capture, the notes of statements still running, then "Error: NAME:
// WHAT N (TEXT)". Async-signal-safe.
static void vetra_crash_report(const VetraCrashScope* scope, const char* what, int number, const char* text) {
  const int out = scope->stderr_fd != -1 ? scope->stderr_fd : STDERR_FILENO;
  if (scope->stderr_fd != -1) {
    vetra_copy_from_start(scope->capture_fd, out);
    vetra_running_notes_put(out);
  }
  vetra_put_text(out, "Error: ");
  vetra_put_text(out, scope->name);
  vetra_put_text(out, ": ");
  vetra_put_text(out, what);
  if (number >= 0)
    vetra_put_number(out, number);
  if (text != NULL) {
    vetra_put_text(out, " (");
    vetra_put_text(out, text);
    vetra_put_text(out, ")");
  }
  vetra_put_text(out, "\n");
}

static void vetra_crash_handler(int sig) {
  VetraCrashScope* scope = vetra_state.crash_scope;
  if (scope != NULL && getpid() == scope->pid) {
    vetra_state.crash_scope = NULL;
    const char* text = NULL;
    for (int i = 0; i < VETRA_CRASH_SIGNAL_COUNT; ++i)
      if (vetra_crash_signals[i] == sig)
        text = vetra_crash_texts[i];
    vetra_crash_report(scope, "runner killed by signal ", sig, text);
    vetra_remove_half_written();
  }
  vetra_die_of(sig);
}

static void vetra_on_exit(int status) {
  VetraCrashScope* scope = vetra_state.crash_scope;
  if (scope == NULL || getpid() != scope->pid)
    return;
  vetra_state.crash_scope = NULL;
  fflush(stdout);
  fflush(stderr);
  // Where the C library does not pass the status on, the line says less.
  vetra_crash_report(scope, status >= 0 ? "test called exit with status " : "test called exit", status, NULL);
  vetra_remove_half_written();
  _exit(EXIT_FAILURE);
}

static VetraCrashHandlers* vetra_crash_installed = NULL;

// The handlers run on a stack of their own, so a stack overflow reaches them.
static void vetra_crash_handlers_install(VetraCrashHandlers* saved) {
  static bool exit_hook = false;
  if (!exit_hook)
    exit_hook = vetra_system_exit_hook(vetra_on_exit);
  memset(saved, 0, sizeof *saved);
  const size_t size = 65536 + SIGSTKSZ;
  saved->stack_memory = malloc(size);
  if (saved->stack_memory != NULL) {
    stack_t stack;
    stack.ss_sp = saved->stack_memory;
    stack.ss_size = size;
    stack.ss_flags = 0;
    saved->stack_set = sigaltstack(&stack, &saved->stack) == 0;
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = vetra_crash_handler;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < VETRA_CRASH_SIGNAL_COUNT; ++i) {
    const char* text = strsignal(vetra_crash_signals[i]);
    strncpy(vetra_crash_texts[i], text != NULL ? text : "", sizeof vetra_crash_texts[i] - 1);
    sigaction(vetra_crash_signals[i], &action, &saved->actions[i]);
  }
  vetra_crash_installed = saved;
}

// A death check's child is no runner: its statement meets the program's own
// handlers and signal stack, as in a forked run's child (a sanitizer's
// runtime also takes the stack it finds at a thread's exit for its own).
static void vetra_crash_handlers_leave(void) {
  VetraCrashHandlers* saved = vetra_crash_installed;
  if (saved == NULL)
    return;
  vetra_crash_installed = NULL;
  for (int i = 0; i < VETRA_CRASH_SIGNAL_COUNT; ++i)
    sigaction(vetra_crash_signals[i], &saved->actions[i], NULL);
  if (saved->stack_set)
    sigaltstack(&saved->stack, NULL);
}

static void vetra_crash_handlers_remove(VetraCrashHandlers* saved) {
  vetra_crash_installed = NULL;
  for (int i = 0; i < VETRA_CRASH_SIGNAL_COUNT; ++i)
    sigaction(vetra_crash_signals[i], &saved->actions[i], NULL);
  if (saved->stack_set)
    sigaltstack(&saved->stack, NULL);
  free(saved->stack_memory);
}

// ---------------------------------------------------------------------------
// SIGCHLD: a program that ignores it (or sets SA_NOCLDWAIT) would have its
// children reaped by the kernel before the runner could wait for them. The
// default disposition holds for the length of a forked run; each child and
// the program after the run get the program's own back.
static bool vetra_hold_sigchld(struct sigaction* saved) {
  if (sigaction(SIGCHLD, NULL, saved) != 0)
    return false;
  if (saved->sa_handler != SIG_IGN && (saved->sa_flags & SA_NOCLDWAIT) == 0)
    return false;
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  return sigaction(SIGCHLD, &dfl, NULL) == 0;
}

static void vetra_release_sigchld(bool held, const struct sigaction* saved) {
  if (held)
    sigaction(SIGCHLD, saved, NULL);
}

// ---------------------------------------------------------------------------
// SIGXFSZ: under a file size limit (ulimit -f) a write past it kills the
// writer. The runner ignores it while it runs, so that its own writes (a
// line added to a full capture, a report) fail with EFBIG and say so. Fork
// and exec keep an ignored signal ignored: every child that fork makes gets
// the program's disposition back at once.
static struct {
  bool held;
  pid_t holder;
  struct sigaction program;
} vetra_xfsz;

static void vetra_xfsz_child(void) {
  if (vetra_xfsz.held)
    sigaction(SIGXFSZ, &vetra_xfsz.program, NULL);
}

// False when an enclosing run of this process holds it already, or when no
// child could get the program's disposition back.
bool vetra_xfsz_hold(void) {
  static bool hooked = false;
  if (vetra_xfsz.held && vetra_xfsz.holder == getpid())
    return false;
  if (!hooked)
    hooked = pthread_atfork(NULL, NULL, vetra_xfsz_child) == 0;
  if (!hooked)
    return false;
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGXFSZ, &ignore, &vetra_xfsz.program) != 0)
    return false;
  vetra_xfsz.holder = getpid();
  vetra_xfsz.held = true;
  return true;
}

void vetra_xfsz_release(bool held) {
  if (!held)
    return;
  vetra_xfsz.held = false;
  sigaction(SIGXFSZ, &vetra_xfsz.program, NULL);
}

// ---------------------------------------------------------------------------
// A run's guard over the process.

void vetra_process_begin(VetraProcessGuard* guard, bool forked) {
  guard->pid = getpid();
  guard->forked = forked;
  guard->sigchld_held = false;
  guard->subreaper = false;
  if (!forked) {
    sigprocmask(SIG_SETMASK, NULL, &guard->mask);
    vetra_crash_handlers_install(&guard->crash);
    vetra_interrupts_install(&guard->interrupts, true);
    return;
  }
  vetra_interrupts_install(&guard->interrupts, false);
  guard->sigchld_held = vetra_hold_sigchld(&guard->sigchld);
  guard->subreaper = vetra_subreaper_begin(false);
}

void vetra_process_end(VetraProcessGuard* guard) {
  if (!guard->forked) {
    vetra_interrupts_remove(&guard->interrupts);
    vetra_crash_handlers_remove(&guard->crash);
    return;
  }
  vetra_subreaper_end(guard->subreaper);
  vetra_release_sigchld(guard->sigchld_held, &guard->sigchld);
  guard->sigchld_held = false;
  vetra_interrupts_remove(&guard->interrupts);
}

void vetra_process_child_begins(const VetraProcessGuard* guard) {
  vetra_release_sigchld(guard->sigchld_held, &guard->sigchld);
  if (vetra_state.interrupt_wake >= 0) {
    close(vetra_state.interrupt_wake);
    vetra_state.interrupt_wake = -1;
  }
}

void vetra_process_lane_begins(void) {
  VetraInterrupts* saved = vetra_state.interrupts;
  if (saved != NULL)
    for (int i = 0; i < VETRA_INTERRUPT_COUNT; ++i)
      if (saved->installed[i])
        sigaction(vetra_interrupt_signals[i], &saved->actions[i], NULL);
  if (vetra_state.interrupt_wake >= 0)
    close(vetra_state.interrupt_wake);
  vetra_state.interrupt_wake = -1;
  vetra_state.interrupts = NULL;
  for (int sig : vetra_interrupt_signals)
    signal(sig, SIG_DFL);
  // A lane adds lines to captures too; its children get the program's back.
  vetra_xfsz_hold();
  vetra_subreaper_begin(true);
  // Which of the tests at once would read the runner's standard input first
  // is chance: theirs is empty.
  // A runner without a descriptor 0 gets /dev/null there at once, kept
  // open across an exec.
  const int empty = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (empty == STDIN_FILENO) {
    fcntl(STDIN_FILENO, F_SETFD, 0);
  } else if (empty >= 0) {
    dup2(empty, STDIN_FILENO);
    close(empty);
  }
}
