// vetra: death checks. The statement runs in a child of the test's process,
// its standard error on a pipe of its own (thrown away, as its standard
// output is, when no pattern reads it); the test's process waits for it,
// taking that pipe meanwhile, and judges how it ended. A child that crashes
// dies of its signal: the crash handlers report only for the process that
// runs the configuration. The child never goes on with the test: a
// statement that returns, throws or leaves otherwise ends it there, and
// says which on a pipe of its own.
#include "vetra/vetra_death.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <regex.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vetra/vetra_base.h"
#include "vetra/vetra_checks.h"
#include "vetra/vetra_process.h"
#include "vetra/vetra_system.h"

// The failure a death check found, reported by vetra__death_end once the
// check's own message (if any) is made.
static thread_local struct {
  char* message;
  const char* file;
  int line;
} vetra_death;

// In a statement's child: the pipe on which it tells its parent how the
// statement ended, its own pid (a process that the statement forks is no
// such child), how many death checks of the statement itself have begun
// and not yet ended there, and the check's compiled pattern, if any, held
// but never used.
static struct {
  int marker;
  pid_t pid;
  int open_checks;
  bool holds_pattern;
  regex_t pattern;
} vetra_death_child = {-1, 0, 0, false, {}};

// LeakSanitizer's check at exit stops every thread it knows of, and in the
// child of a process of several threads those are gone: the check waits for
// ever. A statement's child forked beside other threads skips it (the hook
// is weak, so a program's own hook wins); any other child keeps it.
#if defined(__SANITIZE_ADDRESS__)
#define VETRA_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VETRA_LEAK_CHECKED 1
#endif
#endif
#ifdef VETRA_LEAK_CHECKED
static volatile bool vetra_death_child_of_threads = false;
extern "C" __attribute__((weak, visibility("default"))) int __lsan_is_turned_off(void) {
  return vetra_death_child_of_threads ? 1 : 0;
}
#endif

// One death check as written: where, its statement, the ending it wants
// and its pattern (null for none).
typedef struct {
  const char* file;
  int line;
  const char* statement;
  VetraDetailDeathKind kind;
  int expected;
  const char* pattern;
} VetraDeathCheck;

// ---------------------------------------------------------------------------
// While the statement runs, and then while its standard error is matched, a
// note names it: a configuration that ends meanwhile (at its time limit,
// say) says what it was waiting for. The note lives in the run's table,
// never in a descriptor; it goes as the wait or the match ends.
static int vetra_running_note(const VetraDeathCheck* check, bool matching) {
  char* note = matching ? vetra_format("%s:%d: `%s`: the match of its standard error against '%s' had not ended when "
                                       "the test did",
                                       check->file, check->line, check->statement, check->pattern)
                        : vetra_format("%s:%d: `%s` had not ended when the test did", check->file, check->line,
                                       check->statement);
  const int slot = note != NULL ? vetra_running_note_open(note) : -1;
  free(note);
  return slot;
}

// ---------------------------------------------------------------------------
// SIGCHLD at its default for the wait: a program that ignores it (or sets
// SA_NOCLDWAIT) would have the statement's child reaped before it could be
// waited for. Held once for all the threads that wait; the child and the
// program after the last wait get the program's own back.
static pthread_mutex_t vetra_sigchld_lock = PTHREAD_MUTEX_INITIALIZER;
static struct {
  int holders;
  bool changed;
  bool lock_renewed;  // false in a statement's child until its first check
  struct sigaction program;
} vetra_sigchld = {0, false, true, {}};

static void vetra_sigchld_hold(void) {
  if (!vetra_sigchld.lock_renewed) {
    pthread_mutex_init(&vetra_sigchld_lock, NULL);
    vetra_sigchld.lock_renewed = true;
  }
  pthread_mutex_lock(&vetra_sigchld_lock);
  if (vetra_sigchld.holders++ == 0 && sigaction(SIGCHLD, NULL, &vetra_sigchld.program) == 0 &&
      (vetra_sigchld.program.sa_handler == SIG_IGN || (vetra_sigchld.program.sa_flags & SA_NOCLDWAIT) != 0)) {
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    vetra_sigchld.changed = sigaction(SIGCHLD, &dfl, NULL) == 0;
  }
  pthread_mutex_unlock(&vetra_sigchld_lock);
}

static void vetra_sigchld_release(void) {
  pthread_mutex_lock(&vetra_sigchld_lock);
  if (--vetra_sigchld.holders == 0 && vetra_sigchld.changed) {
    sigaction(SIGCHLD, &vetra_sigchld.program, NULL);
    vetra_sigchld.changed = false;
  }
  pthread_mutex_unlock(&vetra_sigchld_lock);
}

// In the child, which has only this thread: the program's disposition, and
// the lock made new (another thread may have held it at the fork) before a
// check of the statement's own takes it; not before, for a child whose
// first call of pthread_mutex_init would have the dynamic linker look it up
// and write the page that holds it, check after check.
static void vetra_sigchld_child(void) {
  vetra_sigchld.lock_renewed = false;
  if (vetra_sigchld.changed)
    sigaction(SIGCHLD, &vetra_sigchld.program, NULL);
  vetra_sigchld.holders = 0;
  vetra_sigchld.changed = false;
}

// ---------------------------------------------------------------------------
// Patterns: compiled once, before the fork, and refused when their
// repetitions would cost more than a test can pay (regcomp writes each
// repetition out: x{1,10000} takes hundreds of megabytes). Each bound is
// at most 255, POSIX's least RE_DUP_MAX, and the pattern with every
// repetition written out at most 4096 elements. A match that runs away
// (back-references) runs in the configuration's process, where its time
// limit ends it.
static const int VETRA_PATTERN_FLAGS = REG_EXTENDED | REG_NOSUB | REG_NEWLINE;
static const unsigned long VETRA_BOUND_MAX = 255;
static const unsigned long VETRA_EXPANSION_MAX = 4096;
enum { VETRA_GROUPS_MAX = 256 };

// Where the bracket expression that starts at p ends (past its ']').
static const char* vetra_bracket_end(const char* p) {
  ++p;
  if (*p == '^')
    ++p;
  if (*p == ']')
    ++p;
  while (*p != '\0' && *p != ']') {
    if (p[0] == '[' && (p[1] == ':' || p[1] == '=' || p[1] == '.')) {
      const char close[3] = {p[1], ']', '\0'};
      const char* end = strstr(p + 2, close);
      p = end != NULL ? end + 2 : p + 2;
      continue;
    }
    ++p;
  }
  return *p == ']' ? p + 1 : p;
}

// A bound "{m}", "{m,}" or "{m,n}" at p (glibc also takes "{,n}"): where
// it ends, its largest count (m + 1 for "{m,}") and its largest bound; null
// for a brace that is no bound.
static const char* vetra_bound(const char* p, unsigned long* count, unsigned long* largest_bound) {
  unsigned long m = 0, n = 0;
  const char* q = p + 1;
  if ((*q < '0' || *q > '9') && *q != ',')
    return NULL;
  while (*q >= '0' && *q <= '9')
    m = m > 1000000 ? m : m * 10 + static_cast<unsigned long>(*q++ - '0');
  *largest_bound = m;
  *count = m;
  if (*q == ',') {
    ++q;
    *count = m + 1;
    if (*q >= '0' && *q <= '9') {
      while (*q >= '0' && *q <= '9')
        n = n > 1000000 ? n : n * 10 + static_cast<unsigned long>(*q++ - '0');
      *count = n > m ? n : m;
      *largest_bound = *count;
    }
  }
  return *q == '}' ? q + 1 : NULL;
}

static unsigned long vetra_capped(unsigned long value) {
  return value > VETRA_EXPANSION_MAX ? VETRA_EXPANSION_MAX + 1 : value;
}

// Why the pattern would cost too much to compile; null when it would not.
static char* vetra_pattern_too_costly(const char* pattern) {
  // Per open group: the size so far, and that of its last element.
  unsigned long size[VETRA_GROUPS_MAX], last[VETRA_GROUPS_MAX];
  int depth = 0;
  size[0] = last[0] = 0;
  for (const char* p = pattern; *p != '\0';) {
    unsigned long element = 1;
    if (*p == '(') {
      if (++depth == VETRA_GROUPS_MAX)
        return vetra_format("groups nested deeper than the limit of %d", VETRA_GROUPS_MAX - 1);
      size[depth] = last[depth] = 0;
      ++p;
      continue;
    }
    if (*p == '{') {
      unsigned long count = 0, largest = 0;
      const char* end = vetra_bound(p, &count, &largest);
      if (end != NULL) {
        if (largest > VETRA_BOUND_MAX)
          return vetra_format("a repetition bound of %lu, above the limit of %lu", largest, VETRA_BOUND_MAX);
        const unsigned long repeated = vetra_capped(last[depth] * (count > 0 ? count : 1));
        size[depth] = vetra_capped(size[depth] - last[depth] + repeated);
        last[depth] = repeated;
        p = end;
        continue;
      }
    }
    if (*p == '*' || *p == '+' || *p == '?' || *p == '|') {
      ++p;
      continue;
    }
    if (*p == ')' && depth > 0) {
      element = size[depth] > 0 ? size[depth] : 1;
      --depth;
      ++p;
    } else if (*p == '[') {
      p = vetra_bracket_end(p);
    } else {
      p += p[0] == '\\' && p[1] != '\0' ? 2 : 1;
    }
    size[depth] = vetra_capped(size[depth] + element);
    last[depth] = element;
  }
  unsigned long total = 0;
  for (int i = 0; i <= depth; ++i)
    total = vetra_capped(total + size[i]);
  if (total > VETRA_EXPANSION_MAX)
    return vetra_format("repetitions that expand it past the limit of %lu elements", VETRA_EXPANSION_MAX);
  return NULL;
}

// The pattern compiled into compiled; else why it is refused (regcomp's
// message, or its cost).
static char* vetra_pattern_compile(const char* pattern, regex_t* compiled) {
  char* costly = vetra_pattern_too_costly(pattern);
  if (costly != NULL)
    return costly;
  const int rc = regcomp(compiled, pattern, VETRA_PATTERN_FLAGS);
  if (rc == 0)
    return NULL;
  char why[256];
  regerror(rc, compiled, why, sizeof why);
  return vetra_format("%s", why);
}

// Whether the size bytes of text hold a match, NUL bytes and all. Without
// REG_STARTEND (musl) the text is matched piece by piece between its NUL
// bytes, which are then neither line starts nor line ends.
static bool vetra_pattern_found(const regex_t* compiled, const char* text, size_t size) {
#ifdef REG_STARTEND
  regmatch_t whole[1];
  whole[0].rm_so = 0;
  whole[0].rm_eo = static_cast<regoff_t>(size);
  return regexec(compiled, text, 0, whole, REG_STARTEND) == 0;
#else
  for (size_t at = 0;;) {
    const size_t piece = strlen(text + at);
    const int flags = (at > 0 ? REG_NOTBOL : 0) | (at + piece < size ? REG_NOTEOL : 0);
    if (regexec(compiled, text + at, 0, NULL, flags) == 0)
      return true;
    at += piece + 1;
    if (at > size)
      return false;
  }
#endif
}

// ---------------------------------------------------------------------------
// How the statement ended, as the failure lines say it: waited for, then
// stopped (the signal) or ended with status; told is what the child said on
// its pipe of how it left the statement ("" for nothing: it exited or died
// in the statement).
typedef struct {
  bool waited;
  int status;
  int stopped;
  char told[1024];
} VetraDeathEnd;

static char* vetra_expected_text(VetraDetailDeathKind kind, int expected) {
  if (kind == VETRA__DEATH_EXITS)
    return vetra_format("exit with status %d", expected);
  if (expected == 0)
    return vetra_format("be killed by a signal");
  return vetra_format("be killed by signal %d (%s)", expected, strsignal(expected));
}

static char* vetra_ending_text(const VetraDeathEnd* end) {
  if (end->told[0] != '\0')
    return vetra_format("%s", end->told);
  if (end->stopped != 0)
    return vetra_format("was stopped by signal %d (%s)", end->stopped, strsignal(end->stopped));
  if (WIFEXITED(end->status))
    return vetra_format("exited with status %d", WEXITSTATUS(end->status));
  return vetra_format("was killed by signal %d (%s)", WTERMSIG(end->status), strsignal(WTERMSIG(end->status)));
}

static bool vetra_ended_as_expected(const VetraDeathEnd* end, VetraDetailDeathKind kind, int expected) {
  if (end->told[0] != '\0' || end->stopped != 0)
    return false;
  if (kind == VETRA__DEATH_EXITS)
    return WIFEXITED(end->status) && WEXITSTATUS(end->status) == expected;
  return WIFSIGNALED(end->status) && (expected == 0 || WTERMSIG(end->status) == expected);
}

// What the statement wrote to its standard error, NUL bytes and all, taken
// from its pipe while the check waits (null text: none could be held), and
// whether the pipe has ended.
typedef struct {
  char* text;
  size_t size;
  size_t capacity;
  bool lost;
  bool ended;
} VetraDeathOutput;

// One read of what the pipe holds, which poll said it has (its end, at
// least); false once it has ended.
static bool vetra_output_take(int fd, VetraDeathOutput* out) {
  char scratch[4096];
  if (!out->lost && out->capacity - out->size < sizeof scratch) {
    const size_t capacity = out->capacity == 0 ? sizeof scratch : out->capacity * 2;
    void* grown = realloc(out->text, capacity + 1);
    if (grown == NULL)
      out->lost = true;
    else {
      out->text = static_cast<char*>(grown);
      out->capacity = capacity;
    }
  }
  char* const into = out->lost ? scratch : out->text + out->size;
  const ssize_t got = vetra_read(fd, into, out->lost ? sizeof scratch : out->capacity - out->size);
  if (got <= 0) {
    out->ended = true;
    return false;
  }
  if (!out->lost)
    out->size += static_cast<size_t>(got);
  return true;
}

static bool vetra_output_drain(int fd, void* context) {
  return vetra_output_take(fd, static_cast<VetraDeathOutput*>(context));
}

// Once the statement has ended: what its pipe holds, without waiting for a
// process it started that may hold the pipe still, and at most limit bytes
// more of what that process goes on writing.
static void vetra_output_rest(int fd, VetraDeathOutput* out, size_t limit) {
  const size_t from = out->size;
  struct pollfd ready = {fd, POLLIN, 0};
  while (!out->ended && out->size - from < limit && vetra_retry([&] { return poll(&ready, 1, 0); }) == 1 &&
         vetra_output_take(fd, out)) {
  }
}

// The whole text, ended by a NUL of its own; null when it could not be held.
static char* vetra_output_text(VetraDeathOutput* out, size_t* size) {
  *size = 0;
  if (out->lost || (out->text == NULL && (out->text = static_cast<char*>(malloc(1))) == NULL))
    return NULL;
  out->text[out->size] = '\0';
  *size = out->size;
  return out->text;
}

// The failure's text for how the statement ended, or null when it passed.
static char* vetra_judge(const VetraDeathCheck* check, const regex_t* compiled, const VetraDeathEnd* end,
                         VetraDeathOutput* err) {
  const char* const statement = check->statement;
  const char* const pattern = check->pattern;
  if (!end->waited)
    return vetra_format("`%s`: its process could not be waited for", statement);
  char* ending = vetra_ending_text(end);
  char* message = NULL;
  if (!vetra_ended_as_expected(end, check->kind, check->expected)) {
    char* wanted = vetra_expected_text(check->kind, check->expected);
    message = vetra_format("`%s` was expected to %s, but it %s", statement, wanted != NULL ? wanted : "?",
                           ending != NULL ? ending : "?");
    free(wanted);
  } else if (pattern != NULL) {
    size_t size = 0;
    const char* written = vetra_output_text(err, &size);
    const int note = vetra_running_note(check, true);
    const bool found = written != NULL && vetra_pattern_found(compiled, written, size);
    vetra_running_note_close(note);
    if (!found) {
      char* shown = written != NULL ? vetra_string_text(written, size) : NULL;
      message = vetra_format("`%s` %s, but its standard error did not match '%s': %s", statement,
                             ending != NULL ? ending : "?", pattern, shown != NULL ? shown : "(unreadable)");
      free(shown);
    }
  }
  free(ending);
  return message;
}

// ---------------------------------------------------------------------------
// The wait. A statement that stops (SIGSTOP, say) would never end: it is
// ended with everything it started, as a configuration that stops is. Its
// standard error (err, -1 when no pattern reads it) is taken meanwhile, and
// once it has ended, what is left: without waiting, and at most 1 MiB (the
// largest a pipe holds), for a process that it started may hold it still.
static const size_t VETRA_DRAIN_AFTER_END = 1 << 20;

static void vetra_death_wait(pid_t child, int marker, int err, VetraDeathOutput* output, VetraDeathEnd* end) {
  const pid_t waited = err >= 0
                           ? vetra_process_wait_draining(child, &end->status, WUNTRACED, err, vetra_output_drain, output)
                           : vetra_process_wait(child, &end->status, WUNTRACED);
  end->waited = waited == child;
  if (end->waited && WIFSTOPPED(end->status)) {
    end->stopped = WSTOPSIG(end->status);
    vetra_kill_descendants(child);  // which also reaps it
  }
  if (err >= 0)
    vetra_output_rest(err, output, VETRA_DRAIN_AFTER_END);
  const ssize_t said = vetra_read(marker, end->told, sizeof end->told - 1);
  end->told[said > 1 ? said : 0] = '\0';
  if (said > 1)
    memmove(end->told, end->told + 1, static_cast<size_t>(said));
}

// ---------------------------------------------------------------------------
// In the child: the statement's own standard error and no standard output,
// and nothing of it reaches the test's record. A failed check aborts here.
static void vetra_death_child_begins(int err_fd, int null_fd, int marker) {
  dup2(err_fd, STDERR_FILENO);
  dup2(null_fd, STDOUT_FILENO);
  // The pipe's own descriptor, unless it was one of these (a program that
  // had closed one of them).
  if (err_fd != null_fd && err_fd > STDERR_FILENO)
    close(err_fd);
  vetra_state.forked = true;
  vetra_state.record_fd = -1;
  vetra_death_child.marker = marker;
  vetra_death_child.pid = getpid();
  vetra_death_child.open_checks = 0;
  vetra_sigchld_child();
}

static bool vetra_death_is_child(void) {
  return vetra_death_child.marker >= 0 && getpid() == vetra_death_child.pid;
}

// Says how the statement ended ("R", "T" or "L" and the words for it) and
// ends the child. A process that the statement forked says nothing.
static VETRA_NORETURN void vetra_death_tell(const char* said, size_t size) {
  const bool returned = said[0] == 'R';
  if (vetra_death_is_child())
    vetra_write_all(vetra_death_child.marker, said, size);
  _exit(returned ? EXIT_SUCCESS : EXIT_FAILURE);
}

extern "C" void vetra__death_returned(void) { vetra_death_tell("Rreturned", 9); }

extern "C" void vetra__death_left(void) {
  static const char said[] = "Lleft the statement without returning";
  vetra_death_tell(said, sizeof said - 1);
}

extern "C" void vetra__death_threw(const char* type, const char* what) {
  char said[1000];
  int n = 0;
  if (type != NULL && what != NULL)
    n = snprintf(said, sizeof said, "Tthrew an exception of type %s: %s", type, what);
  else if (type != NULL)
    n = snprintf(said, sizeof said, "Tthrew an exception of type %s", type);
  else if (what != NULL)
    n = snprintf(said, sizeof said, "Tthrew an exception: %s", what);
  else
    n = snprintf(said, sizeof said, "Tthrew an exception");
  const size_t size = n < 0 ? 1 : static_cast<size_t>(n) < sizeof said ? static_cast<size_t>(n) : sizeof said - 1;
  vetra_death_tell(said, size);
}

void vetra_death_left_if_child(void) {
  if (vetra_death_is_child())
    vetra__death_left();
}

static int vetra_death_failed(char* message) {
  vetra_death.message = message != NULL ? message : vetra_format("death check failed (no memory for its message)");
  return VETRA__DEATH_FAILED;
}

// /dev/null, opened once (close-on-exec) for every check of the process and
// of the children it forks: a statement's standard output, and its standard
// error where no pattern reads it. Looked at again before each use, so that
// a descriptor the program closed and opened anew is never taken for it.
static struct {
  int fd;
  dev_t device;
} vetra_death_null = {-1, 0};

static bool vetra_is_null(int fd, dev_t device) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device;
}

static int vetra_null_fd(void) {
  const int known = __atomic_load_n(&vetra_death_null.fd, __ATOMIC_ACQUIRE);
  if (known >= 0 && vetra_is_null(known, __atomic_load_n(&vetra_death_null.device, __ATOMIC_RELAXED)))
    return known;
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    if (fd >= 0)
      close(fd);
    return -1;
  }
  // The device is the same for every thread that opens it; the first
  // descriptor kept is the one they all use.
  __atomic_store_n(&vetra_death_null.device, st.st_rdev, __ATOMIC_RELAXED);
  int expected = known;
  if (__atomic_compare_exchange_n(&vetra_death_null.fd, &expected, fd, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return fd;
  close(fd);
  return expected;
}

// The statement's child, started and waited for: VETRA__DEATH_RUN in the
// child, else VETRA__DEATH_PASSED with its failure, if any, in message.
static int vetra_death_run(const VetraDeathCheck* check, regex_t* compiled, long threads, char** message) {
  (void)threads;
  // The standard error goes to a pipe only where a pattern reads it, read
  // only when poll finds something there (the statement's end is watched
  // beside it).
  int err[2] = {-1, -1};
  int marker[2] = {-1, -1};
  const int null_fd = vetra_null_fd();
  // The marker is read once the child has ended, without waiting for a
  // process the statement started that still holds the pipe.
  const bool ready = null_fd >= 0 && (check->pattern == NULL || pipe2(err, O_CLOEXEC) == 0) &&
                     pipe2(marker, O_CLOEXEC | O_NONBLOCK) == 0;
  const int setup_errno = ready ? 0 : errno;
  // Buffered output goes out once, before the fork, never from both sides.
  fflush(NULL);
  if (ready)
    vetra_sigchld_hold();
  const pid_t child = ready ? vetra_process_fork() : -1;
  if (child == 0) {
#ifdef VETRA_LEAK_CHECKED
    vetra_death_child_of_threads = threads > 1;
#endif
    // The child keeps the pattern where a leak check at its exit finds it
    // held, rather than free it: freeing writes to, and so copies, every
    // page the compiled pattern lies in. The pattern of the check around
    // this one, if any, is freed instead.
    if (check->pattern != NULL) {
      if (vetra_death_child.holds_pattern)
        regfree(&vetra_death_child.pattern);
      vetra_death_child.pattern = *compiled;
      vetra_death_child.holds_pattern = true;
    }
    close(marker[0]);
    if (err[0] >= 0)
      close(err[0]);
    vetra_death_child_begins(err[1] >= 0 ? err[1] : null_fd, null_fd, marker[1]);
    return VETRA__DEATH_RUN;
  }
  const int fork_errno = errno;
  const int note = vetra_running_note(check, false);
  VetraDeathEnd end;
  memset(&end, 0, sizeof end);
  VetraDeathOutput output = {NULL, 0, 0, false, false};
  if (child > 0) {
    close(marker[1]);
    marker[1] = -1;
    if (err[1] >= 0)
      close(err[1]);
    err[1] = -1;
    vetra_death_wait(child, marker[0], err[0], &output, &end);
  }
  if (ready)
    vetra_sigchld_release();
  vetra_running_note_close(note);
  if (child < 0)
    *message = vetra_format("`%s`: unable to start its process: %s", check->statement,
                            strerror(ready ? fork_errno : setup_errno));
  else
    *message = vetra_judge(check, compiled, &end, &output);
  free(output.text);
  for (int fd : marker)
    if (fd >= 0)
      close(fd);
  for (int fd : err)
    if (fd >= 0)
      close(fd);
  return VETRA__DEATH_PASSED;
}

extern "C" int vetra__death_begin(const char* file, int line, const char* statement, VetraDetailDeathKind kind,
                                  int expected, const char* pattern) {
  free(vetra_death.message);
  vetra_death.message = NULL;
  vetra_death.file = file;
  vetra_death.line = line;
  // A death check inside the statement: its end, in this child, is its own.
  if (vetra_death_is_child())
    ++vetra_death_child.open_checks;
  const bool matched = pattern != NULL && pattern[0] != '\0';
  regex_t compiled;
  if (matched) {
    char* invalid = vetra_pattern_compile(pattern, &compiled);
    if (invalid != NULL) {
      char* message = vetra_format("`%s`: invalid pattern '%s': %s", statement, pattern, invalid);
      free(invalid);
      return vetra_death_failed(message);
    }
  }
  const long threads = vetra_system_thread_count();
  if (threads > 1)
    vetra_log_located(VETRA_LOG_WARNING, file, line,
                      "`%s` forks a process of %ld threads: only this one goes on in the child", statement, threads);
  const VetraDeathCheck check = {file, line, statement, kind, expected, matched ? pattern : NULL};
  char* message = NULL;
  if (vetra_death_run(&check, &compiled, threads, &message) == VETRA__DEATH_RUN)
    return VETRA__DEATH_RUN;
  if (matched)
    regfree(&compiled);
  return message != NULL ? vetra_death_failed(message) : VETRA__DEATH_PASSED;
}

// In the statement's child, the end of a check that is not one of the
// statement's own means that the statement was left (a break, a longjmp
// that came back before the check).
extern "C" void vetra__death_end(bool fatal) {
  if (vetra_death_is_child() && vetra_death_child.open_checks-- == 0)
    vetra__death_left();
  if (vetra_death.message == NULL)
    return;
  // The fatal form does not come back: the text is copied out first.
  char text[4096];
  snprintf(text, sizeof text, "%s", vetra_death.message);
  free(vetra_death.message);
  vetra_death.message = NULL;
  if (fatal)
    vetra__check_failed_message(vetra_death.file, vetra_death.line, text);
  vetra__expect_failed_message(vetra_death.file, vetra_death.line, text);
}

// ---------------------------------------------------------------------------
// The names the 0.4.1 header's macros called.
VETRA_FORMER_NAME(vetra_death_begin, vetra__death_begin)
VETRA_FORMER_NAME(vetra_death_returned, vetra__death_returned)
VETRA_FORMER_NAME(vetra_death_threw, vetra__death_threw)
VETRA_FORMER_NAME(vetra_death_left, vetra__death_left)
VETRA_FORMER_NAME(vetra_death_end, vetra__death_end)
