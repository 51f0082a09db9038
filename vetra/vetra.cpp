// vetra: the run itself. The checks' failure paths live in vetra_checks.cpp,
// parallel jobs in vetra_lanes.cpp and the report writers in
// vetra_reports.cpp; vetra_internal.h is what they share.
//
// Sections follow the way data flows through a run: data model, clocks and
// random numbers, messages, running one configuration, child isolation,
// parameters, traversal and driver, command line.
//
// The sources need nothing of the C++ runtime (no exceptions, RTTI, operator
// new or library calls out of line), so a C program can link them with a C
// compiler. Internal names are static, or declared in the internal header
// and hidden from a shared library's exports.

#undef NDEBUG  // the clock facility's assertions are part of its behaviour
#include "vetra/vetra_internal.h"

#include <assert.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <setjmp.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>


static const char vetra_documentation_url[] = "https://vetra.dev/docs/0.4.1";

// ---------------------------------------------------------------------------
// Clocks and random numbers: the kelbo_clock_ facility reads the system
// clocks as unsigned seconds and nanoseconds; the generator is one atomic
// state word advanced by compare-and-swap.

typedef enum {
  KELBO_CLOCK_TYPE_WALL = 1,
  KELBO_CLOCK_TYPE_CPU = 2,
  KELBO_CLOCK_TYPE_MONOTONIC = 3
} KelboClockType;

typedef struct {
  uint64_t seconds;
  uint64_t nanoseconds;
} KelboClockTimespec;

static int kelbo_clock__clock_gettime(clockid_t clk_id, KelboClockTimespec* res) {
  struct timespec ts;
  if (clock_gettime(clk_id, &ts) != 0)
    return -10;
  res->seconds = static_cast<uint64_t>(ts.tv_sec);
  res->nanoseconds = static_cast<uint64_t>(ts.tv_nsec);
  return 0;
}

// Ticks per second; 0 when unknown, which includes a resolution of whole
// seconds (no nanosecond part to divide by).
static uint32_t kelbo_clock__clock_getres(clockid_t clk_id) {
  struct timespec ts;
  if (clock_getres(clk_id, &ts) != 0 || ts.tv_nsec <= 0)
    return 0;
  return static_cast<uint32_t>(1000000000L / ts.tv_nsec);
}

static int kelbo_clock_wall_get_time(KelboClockTimespec* res) { return kelbo_clock__clock_gettime(CLOCK_REALTIME, res); }
static int kelbo_clock_cpu_get_time(KelboClockTimespec* res) {
  return kelbo_clock__clock_gettime(CLOCK_PROCESS_CPUTIME_ID, res);
}
static int kelbo_clock_monotonic_get_time(KelboClockTimespec* res) {
  return kelbo_clock__clock_gettime(CLOCK_MONOTONIC, res);
}
static uint32_t kelbo_clock_wall_get_precision(void) { return kelbo_clock__clock_getres(CLOCK_REALTIME); }
static uint32_t kelbo_clock_cpu_get_precision(void) { return kelbo_clock__clock_getres(CLOCK_PROCESS_CPUTIME_ID); }
static uint32_t kelbo_clock_monotonic_get_precision(void) { return kelbo_clock__clock_getres(CLOCK_MONOTONIC); }

static int kelbo_clock_get_time(KelboClockType clock_type, KelboClockTimespec* res) {
  assert(res != NULL);
  switch (clock_type) {
    case KELBO_CLOCK_TYPE_WALL:
      return kelbo_clock_wall_get_time(res);
    case KELBO_CLOCK_TYPE_CPU:
      return kelbo_clock_cpu_get_time(res);
    case KELBO_CLOCK_TYPE_MONOTONIC:
      return kelbo_clock_monotonic_get_time(res);
  }
  return -1;
}

[[maybe_unused]] static uint32_t kelbo_clock_get_precision(KelboClockType clock_type) {
  switch (clock_type) {
    case KELBO_CLOCK_TYPE_WALL:
      return kelbo_clock_wall_get_precision();
    case KELBO_CLOCK_TYPE_CPU:
      return kelbo_clock_cpu_get_precision();
    case KELBO_CLOCK_TYPE_MONOTONIC:
      return kelbo_clock_monotonic_get_precision();
  }
  assert(0);
  return 0;
}

// Wraps modulo 2^64: a nanosecond part that went down borrows from the seconds.
static uint64_t vetra_clock_get_elapsed(const KelboClockTimespec* start, const KelboClockTimespec* end) {
  return (end->seconds - start->seconds) * 1000000000u + end->nanoseconds - start->nanoseconds;
}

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
struct VetraCrashScope_;
struct VetraInterrupts_;
static struct alignas(64) {
  volatile bool in_config;
  volatile bool forked;
  struct VetraCrashScope_* volatile crash_scope;
  volatile int interrupt_wake;
  struct VetraInterrupts_* interrupts;
  std::atomic<uint32_t> expectations_failed;
  std::atomic<uint32_t> rand;
} vetra_state = {false, false, NULL, -1, NULL, {0}, {42}};

// Noted in every child that fork makes, the framework's own included, which
// then says it is the configuration's process.
static void vetra_note_fork(void) { vetra_state.forked = true; }

static uint32_t vetra_rand_next_state(uint32_t state) { return state * 747796405u + 1729u; }

static uint32_t vetra_rand_from_state(uint32_t state) {
  const uint32_t shift = (state >> 28) + 4u;
  uint32_t word = (state >> shift) ^ state;
  word *= 277803737u;
  return word ^ (word >> 22);
}

static uint32_t vetra_rand_state_uint32(uint32_t* state) {
  const uint32_t old = *state;
  *state = vetra_rand_next_state(old);
  return vetra_rand_from_state(old);
}

static void vetra_rand_state_memory(uint32_t* state, size_t size, uint8_t* data) {
  const size_t whole = size / 4;
  const size_t tail = size % 4;
  for (size_t i = 0; i < whole; ++i) {
    const uint32_t value = vetra_rand_state_uint32(state);
    memcpy(data + i * 4, &value, 4);
  }
  if (tail != 0) {
    const uint32_t value = vetra_rand_state_uint32(state);
    memcpy(data + whole * 4, &value, tail);
  }
}

// A bound of 0 has only one answer and draws nothing.
static uint32_t vetra_rand_state_at_most(uint32_t* state, uint32_t salt, uint32_t max) {
  if (max == 0)
    return 0;
  if (max == UINT32_MAX)
    return vetra_rand_state_uint32(state) ^ salt;
  const uint32_t threshold = (0u - max) % max;
  uint32_t x;
  do {
    x = vetra_rand_state_uint32(state) ^ salt;
  } while (x < threshold);
  return x % (max + 1u);
}

// Runs work on a private copy of the shared state and publishes the advanced
// copy only if nobody drew in between; otherwise the work is done again.
template <typename Work>
static auto vetra_rand_shared(Work work) {
  for (;;) {
    uint32_t old = vetra_state.rand.load();
    uint32_t state = old;
    const auto result = work(&state);
    if (vetra_state.rand.compare_exchange_strong(old, state))
      return result;
  }
}

static uint32_t vetra_rand_at_most(uint32_t salt, uint32_t max) {
  return vetra_rand_shared([=](uint32_t* state) { return vetra_rand_state_at_most(state, salt, max); });
}

static uint32_t vetra_rand_generate_seed(void) {
  KelboClockTimespec now = {0, 0};
  kelbo_clock_get_time(KELBO_CLOCK_TYPE_WALL, &now);
  const uint32_t nanoseconds = static_cast<uint32_t>(now.nanoseconds);
  return vetra_rand_from_state(vetra_rand_next_state(nanoseconds + 1729u));
}

extern "C" void vetra_rand_seed(uint32_t seed) { vetra_state.rand.exchange(vetra_rand_next_state(seed + 1729u)); }

extern "C" uint32_t vetra_rand_uint32(void) {
  return vetra_rand_shared([](uint32_t* state) { return vetra_rand_state_uint32(state); });
}

extern "C" void vetra_rand_memory(size_t size, uint8_t data[]) {
  vetra_rand_shared([=](uint32_t* state) {
    vetra_rand_state_memory(state, size, data);
    return 0;
  });
}

extern "C" int vetra_rand_int_range(int min, int max) {
  if (min > max)
    return vetra_rand_int_range(max, min);
  const uint32_t width = static_cast<uint32_t>(static_cast<int64_t>(max) - static_cast<int64_t>(min));
  return static_cast<int>(static_cast<uint32_t>(min) + vetra_rand_at_most(0, width));
}

extern "C" double vetra_rand_double(void) { return vetra_rand_uint32() / 4294967296.0; }

// ---------------------------------------------------------------------------
// Messages: one writer of log lines, the levels that filter them, and the
// error exit that leaves a running test.

static VetraLogLevel vetra_log_level_visible = VETRA_LOG_INFO;
static VetraLogLevel vetra_log_level_fatal = VETRA_LOG_ERROR;

// Armed by an in-process configuration; the error exit jumps to it. The
// signal mask is saved with it, so a jump out of a signal handler does not
// leave that signal blocked.
static thread_local bool vetra_error_jmp_buf_valid;
static thread_local sigjmp_buf vetra_error_jmp_buf;




// What the test wrote to standard output would die with the process's
// buffer, so it goes out before the abort; a process the test forked holds
// a copy of that buffer and so leaves without flushing it.
void vetra_error_exit(void) {
  if (vetra_state.in_config && vetra_state.forked)
    abort();
  if (vetra_error_jmp_buf_valid)
    siglongjmp(vetra_error_jmp_buf, 1);
  fflush(stdout);
  abort();
}

static void vetra_leave_if_foreign(VetraResult r) {
  if (vetra_state.in_config && vetra_state.forked)
    _exit(r == VETRA_OK ? EXIT_SUCCESS : EXIT_FAILURE);
}

static const char* vetra_level_word(VetraLogLevel level) {
  switch (level) {
    case VETRA_LOG_DEBUG:
      return "Debug";
    case VETRA_LOG_INFO:
      return "Info";
    case VETRA_LOG_WARNING:
      return "Warning";
    case VETRA_LOG_ERROR:
      return "Error";
  }
  return NULL;
}

// Writes one line; returns false for an invalid level, which the caller
// reports once its argument list is closed (the report leaves the test).
static bool vetra_logf_exv(VetraLogLevel level, FILE* stream, const char* filename, int line, const char* format,
                           va_list args) {
  if (level < vetra_log_level_visible)
    return true;
  const char* word = vetra_level_word(level);
  if (word == NULL)
    return false;
  // One lock over the pieces, so lines from several threads stay whole.
  flockfile(stream);
  fputs(word, stream);
  fputs(": ", stream);
  if (filename != NULL)
    fprintf(stream, "%s:%d: ", filename, line);
  vfprintf(stream, format, args);
  fputc('\n', stream);
  funlockfile(stream);
  return true;
}

static VETRA_NORETURN void vetra_log_invalid_level(VetraLogLevel level, const char* filename, int line) {
  vetra_logf_ex(VETRA_LOG_ERROR, filename, line, "Invalid log level (%d)", static_cast<int>(level));
  abort();  // not reached: an Error message is always fatal
}

// The framework's own lines. Standard output is flushed before one goes to
// standard error, so the two read in the order written when they share a pipe.
static VETRA_PRINTF(3, 4) void vetra_logf_internal(VetraLogLevel level, FILE* stream, const char* format, ...) {
  if (stream == stderr)
    fflush(stdout);
  va_list args;
  va_start(args, format);
  const bool valid = vetra_logf_exv(level, stream, NULL, 0, format, args);
  va_end(args);
  if (!valid)
    vetra_log_invalid_level(level, NULL, 0);
}

static void vetra_log_internal(VetraLogLevel level, FILE* stream, const char* message) {
  vetra_logf_internal(level, stream, "%s", message);
}

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills
// the buffer); either way the text ends up in the buffer.
[[maybe_unused]] static void vetra_strerror_result(int, char*, size_t) {}
[[maybe_unused]] static void vetra_strerror_result(const char* text, char* buf, size_t size) {
  if (text != NULL && text != buf) {
    strncpy(buf, text, size - 1);
    buf[size - 1] = '\0';
  }
}

void vetra_log_errno(VetraLogLevel level, FILE* stream, const char* message) {
  char buf[80] = "";
  vetra_strerror_result(strerror_r(errno, buf, sizeof buf), buf, sizeof buf);
  vetra_logf_internal(level, stream, "%s: %s (%d)", message, buf, errno);
}

extern "C" void vetra_logf_ex(VetraLogLevel level, const char* filename, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool valid = vetra_logf_exv(level, stderr, filename, line, format, args);
  va_end(args);
  if (!valid)
    vetra_log_invalid_level(level, filename, line);
  if (level < vetra_log_level_fatal)
    return;
  vetra_error_exit();
}

extern "C" void vetra_errorf_ex(const char* filename, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vetra_logf_exv(VETRA_LOG_ERROR, stderr, filename, line, format, args);
  va_end(args);
  vetra_error_exit();
}

// Shared with the checks.
char* vetra_copy_string(const char* text) { return vetra_format("%s", text != NULL ? text : ""); }

// A formatted text, allocated; null when memory ran out.
char* vetra_format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(NULL, 0, format, args);
  va_end(args);
  if (length < 0)
    return NULL;
  char* text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  if (text == NULL)
    return NULL;
  va_start(args, format);
  vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
  va_end(args);
  return text;
}

void vetra_expectation_failed(void) { vetra_state.expectations_failed.fetch_add(1); }

void vetra_log_located(VetraLogLevel level, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vetra_logf_exv(level, stderr, file, line, format, args);
  va_end(args);
}

extern "C" void* vetra_malloc_ex(const char* filename, int line, size_t size) {
  if (size == 0)
    return NULL;
  void* block = calloc(1, size);
  if (block == NULL)
    vetra_logf_ex(VETRA_LOG_ERROR, filename, line, "Failed to allocate %zu bytes.", size);
  return block;
}

// ---------------------------------------------------------------------------
// Running one configuration: the parameter echo, the capture file standing in
// for standard error, the iterations with their timing, the result line, the
// run totals and the replay of the capture.

// The calls a forked child makes that the runner itself need never have made
// before. Called through pointers that the loader fills in, they cost a child
// no lazy symbol lookup by the dynamic linker, which every child would
// otherwise repeat: a child's lookup never reaches its parent.
static int (*volatile vetra_sys_dup)(int) = dup;
static int (*volatile vetra_sys_dup2)(int, int) = dup2;
static ssize_t (*volatile vetra_sys_write)(int, const void*, size_t) = write;
static void (*volatile vetra_sys_exit)(int) = exit;

static bool vetra_stream_supports_ansi(FILE* stream) { return isatty(fileno(stream)) != 0; }

// The no-color.org rule: a NO_COLOR that is present and not empty turns the
// automatic choice off; --color always still colours.
static bool vetra_auto_colorize(void) {
  const char* no_color = getenv("NO_COLOR");
  return vetra_stream_supports_ansi(stdout) && (no_color == NULL || no_color[0] == '\0');
}

static void vetra_test_runner_print_color(const VetraTestRunner* runner, const char* string, char color) {
  if (runner->colorize)
    printf("\x1b[3%cm%s\x1b[39m", color, string);
  else
    fputs(string, stdout);
}

static void vetra_print_time(FILE* fp, uint64_t nanoseconds) {
  fprintf(fp, "%0.8f", static_cast<double>(nanoseconds) / 1000000000.0);
}

// Points descriptor 2 at the capture file and returns the saved standard
// error. When no duplicate can be saved, standard error is left where it is
// (the test's output then goes straight out, uncaptured) rather than being
// pointed at a file that is about to close.
static int vetra_replace_stderr(FILE* stderr_buf) {
  if (stderr_buf == NULL)
    return -1;
  const int saved = vetra_sys_dup(STDERR_FILENO);
  if (saved == -1)
    return -1;
  const int fd = fileno(stderr_buf);
  if (fd == -1)
    exit(EXIT_FAILURE);
  fflush(stderr);
  if (vetra_sys_dup2(fd, STDERR_FILENO) == -1) {
    close(saved);
    return -1;
  }
  return saved;
}

static void vetra_restore_stderr(int orig_stderr) {
  if (orig_stderr == -1)
    return;
  fflush(stderr);
  dup2(orig_stderr, STDERR_FILENO);
  close(orig_stderr);
}

// Interrupted calls are retried: a handler installed without SA_RESTART (a
// timer in the code under test) must not cut a transfer or a wait short.
static ssize_t vetra_read(int fd, void* buf, size_t size) {
  ssize_t got;
  do
    got = read(fd, buf, size);
  while (got < 0 && errno == EINTR);
  return got;
}

static bool vetra_write_all(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = vetra_sys_write(fd, bytes, size);
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0)
      return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

pid_t vetra_waitpid(pid_t pid, int* status, int options) {
  pid_t got;
  do
    got = waitpid(pid, status, options);
  while (got < 0 && errno == EINTR);
  return got;
}

// Copies a capture from its first byte, whatever position its stream was
// left at (a rewind that failed on a full disk moves nothing). Only
// async-signal-safe calls: the crash handler uses it too.
void vetra_copy_from_start(int from, int to) {
  char buf[4096];
  off_t offset = 0;
  for (;;) {
    const ssize_t got = pread(from, buf, sizeof buf, offset);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0 || !vetra_write_all(to, buf, static_cast<size_t>(got)))
      return;
    offset += got;
  }
}

// Lines about how a configuration ended go into its capture. One the
// capture cannot take (a full disk) is kept here and goes to standard error
// ahead of the replay, so the reason is never lost. One configuration at a
// time fills and empties it.
static char vetra_capture_lost[1024];

static VETRA_PRINTF(2, 3) void vetra_capture_error(FILE* capture, const char* format, ...) {
  char line[512] = "Error: ";
  const size_t head = strlen(line);
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(line + head, sizeof line - head - 1, format, args);
  va_end(args);
  size_t size = head + (length < 0 ? 0 : static_cast<size_t>(length));
  if (size > sizeof line - 2)
    size = sizeof line - 2;
  line[size++] = '\n';
  line[size] = '\0';
  if (fflush(capture) == 0 && vetra_write_all(fileno(capture), line, size))
    return;
  const size_t kept = strlen(vetra_capture_lost);
  if (kept + size < sizeof vetra_capture_lost)
    memcpy(vetra_capture_lost + kept, line, size + 1);
}

// Ending a child with everything it started. Process groups are not used:
// the test rules of Bazel and of some CI systems forbid a test to make them.
// Instead every process below the child is stopped, top down, so that none
// can fork again, and then all are killed. With a time limit (or parallel
// jobs) the runner is also a subreaper, so that a process whose parent
// ended (a helper started in the background) comes back to the runner
// instead of going to init, and counts as the run's own.
enum { VETRA_TREE_MAX = 4096 };

static pid_t vetra_parent_of(const char* pid_text) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%s/stat", pid_text);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  char buf[512];
  const ssize_t got = vetra_read(fd, buf, sizeof buf - 1);
  close(fd);
  if (got <= 0)
    return 0;
  buf[got] = '\0';
  // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
  const char* close_paren = strrchr(buf, ')');
  if (close_paren == NULL || close_paren[1] == '\0')
    return 0;
  return static_cast<pid_t>(strtol(close_paren + 3, NULL, 10));
}

static bool vetra_pid_in(const pid_t* set, size_t count, pid_t pid) {
  for (size_t i = 0; i < count; ++i)
    if (set[i] == pid)
      return true;
  return false;
}

// One pass over /proc, handing each process and its parent to visit; the
// pass ends early when visit returns false.
template <typename Visit>
static void vetra_each_process(Visit visit) {
  DIR* proc = opendir("/proc");
  if (proc == NULL)
    return;
  for (struct dirent* entry; (entry = readdir(proc)) != NULL;) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
      continue;
    const pid_t pid = static_cast<pid_t>(strtol(entry->d_name, NULL, 10));
    if (!visit(pid, vetra_parent_of(entry->d_name)))
      break;
  }
  closedir(proc);
}

// Every process whose parent is in the set joins it, stopped. Returns the
// set's new size.
static size_t vetra_stop_children(pid_t* set, size_t count) {
  vetra_each_process([&](pid_t pid, pid_t parent) {
    if (!vetra_pid_in(set, count, pid) && vetra_pid_in(set, count, parent)) {
      kill(pid, SIGSTOP);
      set[count++] = pid;
    }
    return count < VETRA_TREE_MAX;
  });
  return count;
}

static void vetra_kill_set(pid_t* set, size_t count) {
  for (size_t more = count, before = 0; more != before && count < VETRA_TREE_MAX;) {
    before = count;
    count = vetra_stop_children(set, count);
    more = count;
  }
  for (size_t i = 0; i < count; ++i)
    kill(set[i], SIGKILL);
  // Those that were the runner's own children are waited for at once.
  for (size_t i = 0; i < count; ++i)
    vetra_waitpid(set[i], NULL, 0);
}

// The strays: the runner's children other than the active child and those
// the program had before the run: processes that tests left behind and that
// came back to the subreaper, and, when the run is interrupted, the lanes.
static pid_t vetra_known_children[64];
static size_t vetra_known_count;
static bool vetra_subreaper;

static size_t vetra_add_strays(pid_t* set, size_t count) {
  if (!vetra_subreaper)
    return count;
  const pid_t self = getpid();
  vetra_each_process([&](pid_t pid, pid_t parent) {
    if (parent == self && !vetra_pid_in(set, count, pid) &&
        !vetra_pid_in(vetra_known_children, vetra_known_count, pid)) {
      kill(pid, SIGSTOP);
      set[count++] = pid;
    }
    return count < VETRA_TREE_MAX;
  });
  return count;
}

void vetra_reap_strays(void) {
  if (!vetra_subreaper)
    return;
  for (int i = 0; i < 1000; ++i) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0 ||
        vetra_pid_in(vetra_known_children, vetra_known_count, info.si_pid))
      return;
    vetra_waitpid(info.si_pid, NULL, 0);
  }
}

static void vetra_kill_tree(pid_t child) {
  static pid_t set[VETRA_TREE_MAX];
  size_t count = 0;
  if (child > 0) {
    kill(child, SIGSTOP);
    set[count++] = child;
  }
  count = vetra_add_strays(set, count);
  vetra_kill_set(set, count);
  vetra_reap_strays();
}

// Runs the rest of the run as a subreaper; the program's own children are
// remembered so that they never count as strays.
bool vetra_subreaper_begin(void) {
  int was = 0;
  if (prctl(PR_GET_CHILD_SUBREAPER, &was) != 0 || was != 0 || prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    return false;
  vetra_subreaper = true;
  vetra_known_count = 0;
  const pid_t self = getpid();
  vetra_each_process([&](pid_t pid, pid_t parent) {
    if (parent == self)
      vetra_known_children[vetra_known_count++] = pid;
    return vetra_known_count < 64;
  });
  return true;
}

// What tests left running ends with the run.
static void vetra_subreaper_end(bool began) {
  if (!began)
    return;
  vetra_kill_tree(0);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  vetra_subreaper = false;
}

// Interruption: SIGINT, SIGTERM and SIGHUP while configurations run in
// children. The handler only notes the signal and wakes the wait through a
// pipe; the runner then kills the children with all they started, ends the
// line it was printing, and dies of the same signal. The wake-up is an
// eventfd, which a signal handler may write.
const int vetra_interrupt_signals[3] = {SIGINT, SIGTERM, SIGHUP};
enum { VETRA_INTERRUPT_COUNT = 3 };

typedef struct VetraInterrupts_ {
  struct sigaction actions[VETRA_INTERRUPT_COUNT];
  bool installed[VETRA_INTERRUPT_COUNT];
  int wake;
  struct VetraInterrupts_* outer;  // an enclosing run's, put back at the end
  pid_t runner;                    // the process they are for
} VetraInterrupts;

static volatile sig_atomic_t vetra_interrupted;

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
  if (vetra_state.interrupt_wake >= 0) {
    const uint64_t one = 1;
    const ssize_t put = write(vetra_state.interrupt_wake, &one, sizeof one);
    (void)put;
  }
  errno = saved;
}

int vetra_interrupt_fd(void) { return vetra_state.interrupt_wake; }
bool vetra_interrupt_pending(void) { return vetra_interrupted != 0; }

// A signal the program ignores (nohup) stays ignored.
static void vetra_interrupts_install(VetraInterrupts* saved) {
  memset(saved, 0, sizeof *saved);
  saved->wake = vetra_state.interrupt_wake;
  saved->outer = vetra_state.interrupts;
  saved->runner = getpid();
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0)
    return;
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

// A child gets the program's own handlers back.
void vetra_interrupts_release_in_child(void) {
  VetraInterrupts* saved = vetra_state.interrupts;
  if (saved == NULL)
    return;
  for (int i = 0; i < VETRA_INTERRUPT_COUNT; ++i)
    if (saved->installed[i])
      sigaction(vetra_interrupt_signals[i], &saved->actions[i], NULL);
  if (vetra_state.interrupt_wake >= 0)
    close(vetra_state.interrupt_wake);
  vetra_state.interrupt_wake = -1;
  vetra_state.interrupts = NULL;
}

// Kills what runs, ends the open line, and dies of the signal.
VETRA_NORETURN void vetra_interrupt_kill(pid_t child) {
  const int sig = vetra_interrupted;
  vetra_kill_tree(child);
  if (child > 0)
    vetra_waitpid(child, NULL, 0);
  fputs("\n", stdout);
  fflush(stdout);
  fflush(stderr);
  VetraInterrupts* saved = vetra_state.interrupts;
  if (saved != NULL)
    vetra_interrupts_remove(saved);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, NULL);
  raise(sig);
  _exit(128 + sig);
}

void vetra_print_param_echo(const VetraParameter* params) {
  fputs("  ", stdout);
  unsigned count = 2;
  for (const VetraParameter* p = params; p->name != NULL; ++p) {
    if (p != params) {
      fputs(", ", stdout);
      count += 2;
    }
    const int written = printf("%s=%s", p->name, p->value);
    if (written > 0)
      count += static_cast<unsigned>(written);
  }
  for (; count < 37; ++count)
    putchar(' ');
}

static VetraResult vetra_test_runner_exec(const VetraTestRunner* runner, const VetraTest* test,
                                          const VetraParameter* params, VetraReport* report) {
  uint32_t n = runner->iterations;
  if (test->options & VETRA_TEST_OPTION_SINGLE_ITERATION)
    n = 1;
  else if (n == 0)
    n = runner->suite->iterations;
  vetra_rand_seed(runner->seed);

  KelboClockTimespec wall_start = {0, 0}, cpu_start = {0, 0}, wall_end = {0, 0}, cpu_end = {0, 0};
  VetraResult r = VETRA_OK;
  uint32_t passed = 0;
  do {
    vetra_state.expectations_failed.store(0);
    void* data = test->setup != NULL ? test->setup(params, runner->user_data) : runner->user_data;
    kelbo_clock_get_time(KELBO_CLOCK_TYPE_WALL, &wall_start);
    kelbo_clock_get_time(KELBO_CLOCK_TYPE_CPU, &cpu_start);
    r = test->test(params, data);
    vetra_leave_if_foreign(r);
    kelbo_clock_get_time(KELBO_CLOCK_TYPE_WALL, &wall_end);
    kelbo_clock_get_time(KELBO_CLOCK_TYPE_CPU, &cpu_end);
    if (test->tear_down != NULL)
      test->tear_down(data);
    // A failed expectation fails the iteration whatever the test returned,
    // unless it already ended in a failure or an error of its own.
    if (vetra_state.expectations_failed.exchange(0) != 0 && (r == VETRA_OK || r == VETRA_SKIP))
      r = VETRA_FAIL;
    switch (r) {
      case VETRA_OK:
        report->successful++;
        report->wall_clock += vetra_clock_get_elapsed(&wall_start, &wall_end);
        report->cpu_clock += vetra_clock_get_elapsed(&cpu_start, &cpu_end);
        break;
      case VETRA_SKIP:
        report->skipped++;
        return r;
      case VETRA_FAIL:
        report->failed++;
        return r;
      case VETRA_ERROR:
        report->errored++;
        return r;
      default:
        // Not one of the four results (a C habit: return -1). The line goes
        // into the capture; after passing iterations it counts as an error,
        // and on its own it is counted when the configuration is classified.
        vetra_logf_internal(VETRA_LOG_ERROR, stderr, "test returned an invalid result (%d)", static_cast<int>(r));
        if (report->successful > 0)
          report->errored++;
        return r;
    }
  } while (++passed < n);
  return r;
}

// In-process crashes: a test that crashes the runner's own process takes
// the capture with it. While a configuration runs in process, the fatal
// signals and exit() first copy its capture to the real standard error with
// one Error line naming the test, then the process ends as it would have.
typedef struct VetraCrashScope_ {
  const char* name;
  int capture_fd;
  int stderr_fd;  // the real standard error, or -1 when it was never replaced
  pid_t pid;
} VetraCrashScope;


static const int vetra_crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
enum { VETRA_CRASH_SIGNAL_COUNT = sizeof vetra_crash_signals / sizeof vetra_crash_signals[0] };

typedef struct {
  struct sigaction actions[VETRA_CRASH_SIGNAL_COUNT];
  stack_t stack;
  void* stack_memory;
  bool stack_set;
} VetraCrashHandlers;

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

// The capture, then "Error: NAME: WHAT N (TEXT)". Async-signal-safe.
static void vetra_crash_report(const VetraCrashScope* scope, const char* what, int number, const char* text) {
  const int out = scope->stderr_fd != -1 ? scope->stderr_fd : STDERR_FILENO;
  if (scope->stderr_fd != -1)
    vetra_copy_from_start(scope->capture_fd, out);
  vetra_put_text(out, "Error: ");
  vetra_put_text(out, scope->name);
  vetra_put_text(out, ": ");
  vetra_put_text(out, what);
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
  }
  // Die of the same signal, as the process would have without us.
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, NULL);
  raise(sig);
}

static void vetra_on_exit(int status, void*) {
  VetraCrashScope* scope = vetra_state.crash_scope;
  if (scope == NULL || getpid() != scope->pid)
    return;
  vetra_state.crash_scope = NULL;
  fflush(stdout);
  fflush(stderr);
  vetra_crash_report(scope, "test called exit with status ", status, NULL);
  _exit(EXIT_FAILURE);
}

// The handlers run on a stack of their own, so a stack overflow reaches them.
static void vetra_crash_handlers_install(VetraCrashHandlers* saved) {
  static bool exit_hook = false;
  if (!exit_hook)
    exit_hook = on_exit(vetra_on_exit, NULL) == 0;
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
}

static void vetra_crash_handlers_remove(VetraCrashHandlers* saved) {
  for (int i = 0; i < VETRA_CRASH_SIGNAL_COUNT; ++i)
    sigaction(vetra_crash_signals[i], &saved->actions[i], NULL);
  if (saved->stack_set)
    sigaltstack(&saved->stack, NULL);
  free(saved->stack_memory);
}

// The guard of an enclosing run, put back when this configuration ends so
// that runs nest.
typedef struct {
  sigjmp_buf buf;
  bool valid;
  bool in_config;
  bool forked;
  VetraCrashScope* scope;
} VetraSavedGuard;

static void vetra_guard_save(VetraSavedGuard* saved) {
  memcpy(saved->buf, vetra_error_jmp_buf, sizeof saved->buf);
  saved->valid = vetra_error_jmp_buf_valid;
  saved->in_config = vetra_state.in_config;
  saved->forked = vetra_state.forked;
  saved->scope = vetra_state.crash_scope;
}

static void vetra_guard_restore(const VetraSavedGuard* saved) {
  memcpy(vetra_error_jmp_buf, saved->buf, sizeof saved->buf);
  vetra_error_jmp_buf_valid = saved->valid;
  vetra_state.in_config = saved->in_config;
  vetra_state.forked = saved->forked;
  vetra_state.crash_scope = saved->scope;
}

// The frames between the guard and the test call (this one and exec) hold
// nothing with a destructor; what is read after the jump is volatile or was
// set before sigsetjmp.
static VetraResult vetra_run_in_process(const VetraTestRunner* runner, const VetraTest* test,
                                        const VetraParameter* params, VetraReport* report, FILE* capture) {
  volatile VetraResult result = VETRA_OK;
  VetraSavedGuard outer;
  vetra_guard_save(&outer);
  volatile const int saved_stderr = vetra_replace_stderr(capture);
  VetraCrashScope scope = {runner->test_name, fileno(capture), saved_stderr, runner->pid};
  vetra_state.in_config = true;
  vetra_state.forked = false;
  vetra_state.crash_scope = &scope;
  // The mask is not saved with the guard, which would cost a system call in
  // every configuration: a jump (out of a signal handler, say) puts back the
  // run's mask instead, so that no signal stays blocked.
  if (sigsetjmp(vetra_error_jmp_buf, 0) == 0) {
    vetra_error_jmp_buf_valid = true;
    result = vetra_test_runner_exec(runner, test, params, report);
  } else {
    sigprocmask(SIG_SETMASK, &runner->mask, NULL);
    result = VETRA_FAIL;
    report->failed++;
  }
  // The enclosing guard again (none outside a run), so an error exit
  // outside any configuration aborts instead of jumping into this frame.
  vetra_guard_restore(&outer);
  vetra_restore_stderr(saved_stderr);
  return result;
}

VetraResult vetra_run_in_child(const VetraTestRunner* runner, const VetraTest* test,
                                      const VetraParameter* params, VetraReport* report, FILE* capture);
static bool vetra_fatal_condition(VetraTestRunner* runner);

static void vetra_print_timing(const VetraReport* report) {
  fputs(" ] [ ", stdout);
  if (report->successful > 1) {
    vetra_print_time(stdout, report->wall_clock / report->successful);
    fputs(" / ", stdout);
    vetra_print_time(stdout, report->cpu_clock / report->successful);
    printf(" CPU ]\n  %-37s Total: [ ", "");
  }
  vetra_print_time(stdout, report->wall_clock);
  fputs(" / ", stdout);
  vetra_print_time(stdout, report->cpu_clock);
  fputs(" CPU", stdout);
}

// The outcome that the report's counters give, with one run total grown.
static VetraOutcome vetra_classify(VetraTestRunner* runner, const VetraTest* test, const VetraReport* report,
                                   FILE* capture) {
  VetraReport* totals = &runner->report;
  if (test->options & VETRA_TEST_OPTION_TODO) {
    if (report->failed != 0 || report->errored != 0 || report->skipped != 0)
      return VETRA_OUTCOME_TODO;
    if (capture != NULL)
      vetra_capture_error(capture, "%s", "Test marked TODO, but was successful.");
    totals->failed++;
    return VETRA_OUTCOME_TODO_PASSED;
  }
  if (report->failed > 0) {
    totals->failed++;
    return VETRA_OUTCOME_FAIL;
  }
  if (report->errored > 0) {
    totals->errored++;
    return VETRA_OUTCOME_ERROR;
  }
  if (report->skipped > 0) {
    totals->skipped++;
    return VETRA_OUTCOME_SKIP;
  }
  if (report->successful > 0) {
    totals->successful++;
    return VETRA_OUTCOME_OK;
  }
  // None of the four results: no status word, but an error, so the run
  // cannot pass.
  totals->errored++;
  return VETRA_OUTCOME_INVALID;
}

// The console's result line: the status word between brackets, and the
// timing of a configuration that passed.
static void vetra_console_result(const VetraTestRunner* runner, VetraOutcome outcome, const VetraReport* report) {
  fputs("[ ", stdout);
  switch (outcome) {
    case VETRA_OUTCOME_OK:
      vetra_test_runner_print_color(runner, "OK   ", '2');
      vetra_print_timing(report);
      break;
    case VETRA_OUTCOME_FAIL:
      vetra_test_runner_print_color(runner, "FAIL ", '1');
      break;
    case VETRA_OUTCOME_ERROR:
    case VETRA_OUTCOME_TODO_PASSED:
      vetra_test_runner_print_color(runner, "ERROR", '1');
      break;
    case VETRA_OUTCOME_SKIP:
      vetra_test_runner_print_color(runner, "SKIP ", '3');
      break;
    case VETRA_OUTCOME_TODO:
      vetra_test_runner_print_color(runner, "TODO ", '3');
      break;
    case VETRA_OUTCOME_INVALID:
      break;
  }
  fputs(" ]\n", stdout);
}

static bool vetra_replays(const VetraTestRunner* runner, VetraOutcome outcome) {
  return runner->show_stderr || outcome == VETRA_OUTCOME_FAIL || outcome == VETRA_OUTCOME_ERROR ||
         outcome == VETRA_OUTCOME_TODO_PASSED || outcome == VETRA_OUTCOME_INVALID;
}

static void vetra_replay(FILE* capture) {
  fflush(stdout);
  fflush(capture);
  fflush(stderr);
  vetra_write_all(STDERR_FILENO, vetra_capture_lost, strlen(vetra_capture_lost));
  vetra_copy_from_start(fileno(capture), STDERR_FILENO);
}

uint64_t vetra_monotonic_now(void) {
  KelboClockTimespec now = {0, 0};
  kelbo_clock_get_time(KELBO_CLOCK_TYPE_MONOTONIC, &now);
  return now.seconds * 1000000000u + now.nanoseconds;
}

// Hands the finished configuration to every report writer.
static void vetra_report_end(const VetraTestRunner* runner, const VetraParameter* params, VetraOutcome outcome,
                             const VetraReport* report, uint64_t elapsed, FILE* capture, bool replayed) {
  const VetraConfigEnd end = {runner->test_name, runner->suite_prefix, params, outcome, report, elapsed,
                              capture != NULL ? fileno(capture) : -1, replayed};
  for (int i = 0; i < runner->writer_count; ++i)
    vetra_report_config(runner->writers[i], &end);
}

// The result line, the replay and the report entries of a finished
// configuration, serial or from a lane. Without a capture there is nothing
// to replay; a lane sends none that is empty, and such a capture still
// counts as replayed (empty) when its result asks for a replay.
void vetra_end_configuration(VetraTestRunner* runner, const VetraTest* test, const VetraParameter* params,
                             const VetraReport* report, uint64_t elapsed, FILE* capture,
                             bool absent_capture_is_empty) {
  const VetraOutcome outcome = vetra_classify(runner, test, report, capture);
  if (runner->console)
    vetra_console_result(runner, outcome, report);
  const bool replayed = (capture != NULL || absent_capture_is_empty) && vetra_replays(runner, outcome);
  if (replayed && capture != NULL)
    vetra_replay(capture);
  vetra_capture_lost[0] = '\0';
  if (runner->writer_count > 0)
    vetra_report_end(runner, params, outcome, report, elapsed, capture, replayed);
}

static void vetra_test_runner_run_test_with_params(VetraTestRunner* runner, const VetraTest* test,
                                                   const VetraParameter* params) {
  if (runner->lanes != NULL) {
    vetra_lanes_dispatch(runner, test, params);
    return;
  }
  VetraReport report = {0, 0, 0, 0, 0, 0};
  if (params != NULL && runner->console)
    vetra_print_param_echo(params);
  fflush(stdout);
  for (int i = 0; i < runner->writer_count; ++i)
    vetra_report_flush(runner->writers[i]);
  // Timed on the monotonic clock only for the reports, so a run without
  // them reads the clocks exactly as before.
  const uint64_t start = runner->writer_count > 0 ? vetra_monotonic_now() : 0;

  FILE* capture = tmpfile();
  if (capture == NULL) {
    vetra_log_errno(VETRA_LOG_ERROR, stderr, "unable to create buffer for stderr");
    report.errored = 1;
  } else if (runner->fork) {
    vetra_run_in_child(runner, test, params, &report, capture);
    vetra_reap_strays();
  } else {
    vetra_run_in_process(runner, test, params, &report, capture);
  }

  const uint64_t elapsed = runner->writer_count > 0 ? vetra_monotonic_now() - start : 0;
  vetra_end_configuration(runner, test, params, &report, elapsed, capture, false);
  if (capture != NULL)
    fclose(capture);
}

// ---------------------------------------------------------------------------
// Child isolation: each configuration in a forked child that sends its
// 32-byte report through a pipe; the parent turns any abnormal end into a
// counted error with a message in the capture.

static VETRA_NORETURN void vetra_child_main(const VetraTestRunner* runner, const VetraTest* test,
                                            const VetraParameter* params, VetraReport* report, FILE* capture,
                                            int write_end) {
  // A guard armed by an enclosing in-process run belongs to the parent: a
  // failed check here must end this child, not jump into the parent's run.
  // Written only where they differ: each write costs the child a page.
  if (vetra_error_jmp_buf_valid)
    vetra_error_jmp_buf_valid = false;
  vetra_state.in_config = true;
  vetra_state.forked = false;
  if (vetra_state.crash_scope != NULL)
    vetra_state.crash_scope = NULL;
  if (vetra_state.interrupt_wake >= 0) {
    close(vetra_state.interrupt_wake);
    vetra_state.interrupt_wake = -1;
  }
  if (runner->stdout_capture >= 0)
    vetra_sys_dup2(runner->stdout_capture, STDOUT_FILENO);
  // No copy of the real standard error is kept: a process the test starts
  // would inherit it and hold the runner's output open.
  fflush(stderr);
  vetra_sys_dup2(fileno(capture), STDERR_FILENO);
  vetra_test_runner_exec(runner, test, params, report);

  if (!vetra_write_all(write_end, report, sizeof *report)) {
    vetra_log_errno(VETRA_LOG_ERROR, stderr, "unable to write to pipe");
    vetra_sys_exit(EXIT_FAILURE);
    abort();  // not reached
  }
  fclose(capture);
  close(write_end);
  vetra_sys_exit(EXIT_SUCCESS);
  abort();  // not reached
}

// How a child ended: what its record brought, its wait status, and whether
// the time limit ended it.
typedef struct {
  pid_t child;
  pid_t waited;
  int status;
  ssize_t got;
  bool timed_out;
} VetraChildEnd;

static int vetra_pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  return fd >= 0 ? static_cast<int>(fd) : -1;
#else
  (void)pid;
  return -1;
#endif
}

// Reads what the pipe holds now, without waiting; false at its end.
static bool vetra_read_available(int read_end, VetraReport* report, ssize_t* got) {
  char* bytes = reinterpret_cast<char*>(report);
  while (*got < static_cast<ssize_t>(sizeof *report)) {
    const ssize_t n = vetra_read(read_end, bytes + *got, sizeof *report - static_cast<size_t>(*got));
    if (n < 0 && errno == EAGAIN)
      return true;
    if (n <= 0)
      return false;
    *got += n;
  }
  return true;
}

// The poll timeout in milliseconds until the deadline (-1 for none), at
// most slice when the child's end cannot be watched directly.
static int vetra_wait_slice(uint64_t deadline, int slice) {
  if (deadline == 0)
    return slice;
  const uint64_t now = vetra_monotonic_now();
  if (now >= deadline)
    return 0;
  const uint64_t ms = (deadline - now + 999999u) / 1000000u;
  const int left = ms > 1000000u ? 1000000 : static_cast<int>(ms);
  return slice >= 0 && slice < left ? slice : left;
}

// Waits for the child's record and for its end, in whichever order they
// come. The child's end is watched by itself (a pidfd), never by the end of
// the pipe, which a process the test started may hold open. At the deadline
// the child and every process it started are killed.
static pid_t vetra_waitpid_interruptible(pid_t child, int* status) {
  for (;;) {
    const pid_t waited = waitpid(child, status, 0);
    if (waited >= 0 || errno != EINTR)
      return waited;
    if (vetra_interrupt_pending())
      vetra_interrupt_kill(child);
  }
}

static void vetra_await_child(pid_t child, int read_end, uint64_t deadline, VetraReport* report,
                              VetraChildEnd* end) {
  end->child = child;
  end->waited = -1;
  end->status = 0;
  end->got = 0;
  end->timed_out = false;
  const int pidfd = vetra_pidfd_open(child);
  bool pipe_open = true;
  for (;;) {
    if (vetra_interrupt_pending())
      vetra_interrupt_kill(child);
    if (!pipe_open && deadline == 0) {
      // The record is in and no limit applies: the end itself is waited for.
      end->waited = vetra_waitpid_interruptible(child, &end->status);
      break;
    }
    struct pollfd fds[3] = {
        {pidfd, POLLIN, 0}, {vetra_interrupt_fd(), POLLIN, 0}, {pipe_open ? read_end : -1, POLLIN, 0}};
    const int timeout = vetra_wait_slice(deadline, pidfd >= 0 ? -1 : 10);
    if (deadline != 0 && timeout == 0) {
      vetra_kill_tree(child);
      end->waited = vetra_waitpid(child, &end->status, 0);
      end->timed_out = true;
      break;
    }
    if (poll(fds, 3, timeout) < 0)
      continue;  // interrupted: the loop looks at why
    if (pipe_open && fds[2].revents != 0)
      pipe_open = vetra_read_available(read_end, report, &end->got) &&
                  end->got < static_cast<ssize_t>(sizeof *report);
    if (pidfd >= 0 && fds[0].revents == 0)
      continue;
    const pid_t waited = waitpid(child, &end->status, WNOHANG);
    if (waited == child || (waited < 0 && errno != EINTR)) {
      end->waited = waited;
      if (pipe_open)
        vetra_read_available(read_end, report, &end->got);
      break;
    }
  }
  if (pidfd >= 0)
    close(pidfd);
}

static void vetra_report_child_end(const VetraTestRunner* runner, FILE* capture, VetraReport* report,
                                   const VetraChildEnd* end) {
  const int status = end->status;
  const ssize_t got = end->got;
  if (end->timed_out) {
    vetra_capture_error(capture, "timed out after %s seconds", runner->timeout_text);
    report->errored++;
    return;
  }
  if (end->waited == end->child && WIFEXITED(status)) {
    if (got != static_cast<ssize_t>(sizeof *report)) {
      vetra_capture_error(capture, "child exited unexpectedly with status %d", WEXITSTATUS(status));
      report->errored++;
    } else if (WEXITSTATUS(status) != 0) {
      vetra_capture_error(capture, "child exited with status %d", WEXITSTATUS(status));
      report->errored++;
    }
    return;
  }
  if (WIFSIGNALED(status))
    vetra_capture_error(capture, "child killed by signal %d (%s)", WTERMSIG(status),
                        strsignal(WTERMSIG(status)));
  else if (WIFSTOPPED(status))
    vetra_capture_error(capture, "child stopped by signal %d", WSTOPSIG(status));
  report->errored++;
}

// A program that ignores SIGCHLD (or sets SA_NOCLDWAIT) would have its
// children reaped by the kernel before the runner could wait for them. The
// default disposition holds for the length of a forked run; each child and
// the program after the run get the program's own back.
// A configuration that cannot be set up says so at once; in a lane the
// message goes back to the runner, to be printed where the serial run
// prints it.
const char* vetra_setup_error;
int vetra_setup_errno;

static void vetra_setup_failed(const VetraTestRunner* runner, const char* message) {
  if (runner->lanes == NULL && runner->stdout_capture < 0) {
    vetra_log_errno(VETRA_LOG_ERROR, stderr, message);
    return;
  }
  vetra_setup_error = message;
  vetra_setup_errno = errno;
}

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

VetraResult vetra_run_in_child(const VetraTestRunner* runner, const VetraTest* test,
                               const VetraParameter* params, VetraReport* report, FILE* capture) {
  int ends[2] = {-1, -1};
  // Close-on-exec: a program the test starts must not hold the record's pipe.
  // Non-blocking, so that the parent never waits on the pipe itself (the 32
  // bytes always fit an empty pipe).
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    vetra_setup_failed(runner, "unable to create pipe");
    report->errored = 1;
    return VETRA_ERROR;
  }
  const pid_t child = fork();
  if (child < 0) {
    const int fork_errno = errno;
    close(ends[0]);
    close(ends[1]);
    errno = fork_errno;
    vetra_setup_failed(runner, "unable to fork");
    report->errored++;
    return VETRA_ERROR;
  }
  if (child == 0) {
    close(ends[0]);
    vetra_release_sigchld(runner->sigchld_held, &runner->sigchld);
    vetra_child_main(runner, test, params, report, capture, ends[1]);
  }

  close(ends[1]);
  const uint64_t deadline = runner->timeout != 0 ? vetra_monotonic_now() + runner->timeout : 0;
  VetraChildEnd end;
  vetra_await_child(child, ends[0], deadline, report, &end);
  vetra_report_child_end(runner, capture, report, &end);
  close(ends[0]);
  return VETRA_OK;
}

// ---------------------------------------------------------------------------
// Parameters: the configurations of a parameterized test, from --param
// values, single-mode picks and the enumeration of every open parameter.

// Grows the array by exactly one pair and keeps it terminated.
static VetraResult vetra_parameters_add(size_t* params_size, VetraParameter** params, const char* name,
                                        const char* value) {
  void* grown = realloc(*params, (*params_size + 2) * sizeof(VetraParameter));
  if (grown == NULL)
    return VETRA_ERROR;
  *params = static_cast<VetraParameter*>(grown);
  (*params)[*params_size].name = name;
  (*params)[*params_size].value = value;
  ++*params_size;
  (*params)[*params_size].name = NULL;
  (*params)[*params_size].value = NULL;
  return VETRA_OK;
}

extern "C" const char* vetra_parameters_get(const VetraParameter params[], const char* key) {
  if (params == NULL || key == NULL)
    return NULL;
  for (const VetraParameter* p = params; p->name != NULL; ++p)
    if (strcmp(p->name, key) == 0)
      return p->value;
  return NULL;
}

// djb2 over the bytes read as signed chars, wrapping modulo 2^32.
static uint32_t vetra_str_hash(const char* name) {
  uint32_t h = 5381;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(name != NULL ? name : ""); *s != 0; ++s) {
    const uint32_t c = *s < 0x80 ? *s : static_cast<uint32_t>(*s) - 256u;
    h = (h << 5) + h + c;
  }
  return h;
}

static const char* vetra_command_line_value(const VetraTestRunner* runner, const char* name) {
  for (const VetraParameter* p = runner->parameters; p != NULL && p->name != NULL; ++p)
    if (strcmp(p->name, name) == 0)
      return p->value;
  return NULL;
}

static bool vetra_has_values(const VetraParameterEnum* e) { return e->values != NULL && e->values[0] != NULL; }

// Gives the wild pair p each value of its enumeration in turn; the first wild
// parameter varies slowest.
static void vetra_test_runner_run_test_wild(VetraTestRunner* runner, const VetraTest* test, VetraParameter* params,
                                            VetraParameter* p) {
  const VetraParameterEnum* e = test->parameters;
  while (e->name != NULL && e->name != p->name)
    ++e;
  if (e->name == NULL || e->values == NULL)
    return;
  for (const char* const* value = e->values; *value != NULL; ++value) {
    p->value = *value;
    if (p[1].name == NULL)
      vetra_test_runner_run_test_with_params(runner, test, params);
    else
      vetra_test_runner_run_test_wild(runner, test, params, p + 1);
    if (vetra_fatal_condition(runner))
      return;
  }
}

// Collects the fixed pairs and the wild list; false when a list cannot grow.
static bool vetra_collect_parameters(const VetraTestRunner* runner, const VetraTest* test, const char* test_name,
                                     size_t* params_l, VetraParameter** params, size_t* wild_l,
                                     VetraParameter** wild) {
  for (const VetraParameterEnum* e = test->parameters; e->name != NULL; ++e) {
    VetraResult added;
    const char* fixed = vetra_command_line_value(runner, e->name);
    if (fixed != NULL) {
      added = vetra_parameters_add(params_l, params, e->name, fixed);
    } else if (!vetra_has_values(e)) {
      continue;
    } else if (runner->single_parameter_mode) {
      uint32_t possible = 0;
      while (e->values[possible] != NULL)
        ++possible;
      const uint32_t pidx = vetra_rand_at_most(vetra_str_hash(test_name), possible - 1);
      added = vetra_parameters_add(params_l, params, e->name, e->values[pidx]);
    } else {
      added = vetra_parameters_add(wild_l, wild, e->name, NULL);
    }
    if (added != VETRA_OK)
      return false;
  }
  return true;
}

// Appends each wild parameter with its first value after the fixed pairs.
static bool vetra_append_wild(const VetraTest* test, size_t* params_l, VetraParameter** params,
                              const VetraParameter* wild) {
  for (const VetraParameter* w = wild; w->name != NULL; ++w)
    for (const VetraParameterEnum* e = test->parameters; e->name != NULL; ++e)
      if (e->values != NULL && strcmp(e->name, w->name) == 0 &&
          vetra_parameters_add(params_l, params, e->name, e->values[0]) != VETRA_OK)
        return false;
  return true;
}

// A list that cannot grow abandons the test silently, before any
// configuration of it has run.
static void vetra_test_runner_run_parameterized(VetraTestRunner* runner, const VetraTest* test,
                                                const char* test_name) {
  VetraParameter* params = NULL;
  size_t params_l = 0;
  VetraParameter* wild = NULL;
  size_t wild_l = 0;
  if (runner->lanes != NULL)
    vetra_lanes_text(runner, "\n");
  else if (runner->console)
    putchar('\n');
  if (!vetra_collect_parameters(runner, test, test_name, &params_l, &params, &wild_l, &wild))
    goto free_lists;
  if (wild_l == 0) {
    vetra_test_runner_run_test_with_params(runner, test, params);
    goto free_lists;
  }
  {
    const size_t first_wild = params_l;
    if (!vetra_append_wild(test, &params_l, &params, wild))
      goto free_lists;
    vetra_test_runner_run_test_wild(runner, test, params, &params[first_wild]);
  }
free_lists:
  free(params);
  free(wild);
}

// ---------------------------------------------------------------------------
// Traversal and driver: full names by concatenation, selection by the
// command-line names, the header and summary lines and the exit result.

// The concatenation, allocating only when both texts are non-empty. Returns
// null for two empty texts, and also when the block cannot be allocated;
// vetra_concat_failed tells the two apart.
static char* vetra_maybe_concat(size_t* len, const char* prefix, const char* suffix) {
  const size_t prefix_len = prefix != NULL ? strlen(prefix) : 0;
  const size_t suffix_len = suffix != NULL ? strlen(suffix) : 0;
  char* result = NULL;
  size_t result_len = 0;
  if (prefix_len == 0 && suffix_len != 0) {
    result = const_cast<char*>(suffix);
    result_len = suffix_len;
  } else if (suffix_len == 0 && prefix_len != 0) {
    result = const_cast<char*>(prefix);
    result_len = prefix_len;
  } else if (prefix_len != 0) {
    result = static_cast<char*>(malloc(prefix_len + suffix_len + 1));
    if (result != NULL) {
      memcpy(result, prefix, prefix_len);
      memcpy(result + prefix_len, suffix, suffix_len + 1);
      result_len = prefix_len + suffix_len;
    }
  }
  if (len != NULL)
    *len = result_len;
  return result;
}

static bool vetra_concat_failed(const char* s, const char* prefix, const char* suffix) {
  return s == NULL && ((prefix != NULL && *prefix != '\0') || (suffix != NULL && *suffix != '\0'));
}

static void vetra_maybe_free_concat(char* s, const char* prefix, const char* suffix) {
  if (s != prefix && s != suffix)
    free(s);
}

// Under parallel jobs, what is still running must be known first.
static bool vetra_fatal_condition(VetraTestRunner* runner) {
  if (!runner->fatal_failures)
    return false;
  vetra_lanes_drain(runner);
  return runner->report.failed != 0 || runner->report.errored != 0;
}

// A name that cannot be built is reported and counted as an error, so the
// run cannot pass with tests left out.
static void vetra_report_lost_name(VetraTestRunner* runner) {
  vetra_lanes_drain(runner);
  fflush(stdout);
  vetra_log_internal(VETRA_LOG_ERROR, stderr, "failed to allocate memory");
  runner->report.errored++;
}

static void vetra_test_runner_run_test(VetraTestRunner* runner, const VetraTest* test, const char* prefix) {
  char* test_name = vetra_maybe_concat(NULL, prefix, test->name);
  if (vetra_concat_failed(test_name, prefix, test->name)) {
    vetra_report_lost_name(runner);
    return;
  }
  vetra_rand_seed(runner->seed);
  runner->test_name = test_name != NULL ? test_name : "";
  if (runner->lanes != NULL) {
    char* column = vetra_format("%-37s", runner->test_name);
    vetra_lanes_text(runner, column != NULL ? column : "");
    free(column);
  } else if (runner->console) {
    printf("%-37s", runner->test_name);
  }
  if (test->parameters == NULL)
    vetra_test_runner_run_test_with_params(runner, test, NULL);
  else
    vetra_test_runner_run_parameterized(runner, test, test_name);
  vetra_maybe_free_concat(test_name, prefix, test->name);
}

// Under sharding, the k-th selected test (from 0) runs in shard k mod the
// total, a parameterized test whole.
static void vetra_test_runner_run_selected(VetraTestRunner* runner, const VetraTest* test, const char* prefix) {
  const uint64_t k = runner->selected++;
  if (runner->shard_total > 1 && k % runner->shard_total != runner->shard_index)
    return;
  vetra_test_runner_run_test(runner, test, prefix);
}

// Does text begin with head? One pass, which usually ends at the first byte:
// selection compares every name with every row.
static const char* vetra_skip_head(const char* text, const char* head, size_t head_len) {
  for (size_t i = 0; i < head_len; ++i)
    if (text[i] != head[i])
      return NULL;
  return text + head_len;
}

// Does name N select row under the full prefix P of length L? N must begin
// with P, and the rest of N must begin the row's name.
static bool vetra_name_selects(const char* name, const char* prefix, size_t prefix_len, const char* row_name) {
  const char* rest = vetra_skip_head(name, prefix, prefix_len);
  if (rest == NULL)
    return false;
  const char* row = row_name != NULL ? row_name : "";
  while (*rest != '\0' && *rest == *row) {
    ++rest;
    ++row;
  }
  return *rest == '\0';
}

static void vetra_test_runner_run_suite(VetraTestRunner* runner, const VetraSuite* suite, const char* prefix) {
  size_t prefix_len = 0;
  char* full_prefix = vetra_maybe_concat(&prefix_len, prefix, suite->prefix);
  if (vetra_concat_failed(full_prefix, prefix, suite->prefix)) {
    vetra_report_lost_name(runner);
    return;
  }
  runner->suite_prefix = full_prefix != NULL ? full_prefix : "";
  for (const VetraTest* row = suite->tests; row != NULL && row->test != NULL; ++row) {
    if (runner->tests == NULL) {
      vetra_test_runner_run_selected(runner, row, full_prefix);
      continue;
    }
    for (const char* const* name = runner->tests; *name != NULL; ++name) {
      if (!vetra_name_selects(*name, full_prefix, prefix_len, row->name))
        continue;
      vetra_test_runner_run_selected(runner, row, full_prefix);
      if (vetra_fatal_condition(runner))
        goto free_prefix;
    }
  }
  if (!vetra_fatal_condition(runner))
    for (const VetraSuite* child = suite->suites; child != NULL && child->prefix != NULL; ++child)
      vetra_test_runner_run_suite(runner, child, full_prefix);
free_prefix:
  vetra_maybe_free_concat(full_prefix, prefix, suite->prefix);
}

static void vetra_test_runner_run(VetraTestRunner* runner) { vetra_test_runner_run_suite(runner, runner->suite, NULL); }

// In process, the crash handlers stand for the length of the run; the
// program's own are put back after it.

// In process, the crash handlers stand for the length of the run; forked,
// the interruption handlers, and with a time limit or parallel jobs the
// subreaper. The program's own settings are put back after the run.
static void vetra_test_runner_run_guarded(VetraTestRunner* runner) {
  if (!runner->fork) {
    if (runner->timeout != 0)
      vetra_log_internal(VETRA_LOG_WARNING, stderr, "a time limit cannot be enforced under --no-fork; running without one");
    if (runner->jobs != 1)
      vetra_log_internal(VETRA_LOG_WARNING, stderr, "parallel jobs are ignored under --no-fork");
    runner->timeout = 0;
    runner->jobs = 1;
    sigprocmask(SIG_SETMASK, NULL, &runner->mask);
    VetraCrashHandlers saved;
    vetra_crash_handlers_install(&saved);
    vetra_test_runner_run(runner);
    vetra_crash_handlers_remove(&saved);
    return;
  }
  if (runner->jobs == 0) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    runner->jobs = online > 0 ? static_cast<uint32_t>(online < 1024 ? online : 1024) : 1;
  }
  VetraInterrupts interrupts;
  vetra_interrupts_install(&interrupts);
  runner->sigchld_held = vetra_hold_sigchld(&runner->sigchld);
  const bool subreaper = (runner->timeout != 0 || runner->jobs > 1) && vetra_subreaper_begin();
  const bool parallel = runner->jobs > 1 && vetra_lanes_start(runner);
  vetra_test_runner_run(runner);
  if (parallel)
    vetra_lanes_stop(runner);
  vetra_subreaper_end(subreaper);
  vetra_release_sigchld(runner->sigchld_held, &runner->sigchld);
  runner->sigchld_held = false;
  vetra_interrupts_remove(&interrupts);
}

static void vetra_print_summary(const VetraReport* totals) {
  const uint32_t run = totals->successful + totals->failed + totals->errored;
  const uint32_t total = run + totals->skipped;
  if (run == 0) {
    fflush(stdout);
    fprintf(stderr, "No tests run, %d (100%%) skipped.\n", static_cast<int>(totals->skipped));
    return;
  }
  printf("%d of %d (%0.0f%%) tests successful, %d (%0.0f%%) test skipped.\n", static_cast<int>(totals->successful),
         static_cast<int>(run), static_cast<double>(totals->successful) / run * 100,
         static_cast<int>(totals->skipped), static_cast<double>(totals->skipped) / total * 100);
}

typedef enum { VETRA_OPTIONS_RUN, VETRA_OPTIONS_DONE, VETRA_OPTIONS_REJECTED } VetraOptionsEnd;

static VetraOptionsEnd vetra_parse_options(VetraTestRunner* runner, int argc, const char* const argv[],
                                           const VetraArgument arguments[]);

static VetraOptionsEnd vetra_reject(const char* format, const char* a, const char* b);
static bool vetra_names_add(size_t* size, const char*** names, const char* name);

// Settings from the environment, read once as the call starts; an empty
// variable counts as unset. Options on the command line come later and win.
static const char* vetra_getenv(const char* name) {
  const char* value = getenv(name);
  return value != NULL && value[0] != '\0' ? value : NULL;
}

// A time limit: a decimal number of seconds above 0, digits and one point.
static bool vetra_parse_seconds(const char* text, uint64_t* nanoseconds) {
  size_t digits = 0, points = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '.')
      ++points;
    else if (*c >= '0' && *c <= '9')
      ++digits;
    else
      return false;
  }
  if (digits == 0 || points > 1)
    return false;
  const double seconds = strtod(text, NULL);
  if (!(seconds > 0) || seconds > 1e9)
    return false;
  const double ns = seconds * 1e9;
  *nanoseconds = ns < 1 ? 1 : static_cast<uint64_t>(ns);
  return true;
}

// A whole number in decimal digits alone, of at most nine of them.
static bool vetra_parse_decimal(const char* text, uint32_t* value) {
  if (text[0] == '\0' || strspn(text, "0123456789") != strlen(text) || strlen(text) > 9)
    return false;
  *value = static_cast<uint32_t>(strtoul(text, NULL, 10));
  return true;
}

// A number of jobs: decimal, 0 for every online processor.
static bool vetra_parse_jobs(const char* text, uint32_t* jobs) {
  uint32_t n = 0;
  if (!vetra_parse_decimal(text, &n) || n > 1024)
    return false;
  *jobs = n;
  return true;
}

// False after logging a value that does not parse.
static bool vetra_read_environment(VetraTestRunner* runner) {
  runner->junit_path = vetra_getenv("VETRA_JUNIT");
  if (runner->junit_path == NULL)
    runner->junit_path = vetra_getenv("XML_OUTPUT_FILE");  // Bazel's test protocol
  runner->tap_path = vetra_getenv("VETRA_TAP");
  const char* timeout = vetra_getenv("VETRA_TIMEOUT");
  if (timeout != NULL) {
    if (!vetra_parse_seconds(timeout, &runner->timeout)) {
      vetra_reject("invalid value ('%s') in %s", timeout, "VETRA_TIMEOUT");
      return false;
    }
    runner->timeout_text = timeout;
  }
  const char* jobs = vetra_getenv("VETRA_JOBS");
  if (jobs != NULL && !vetra_parse_jobs(jobs, &runner->jobs)) {
    vetra_reject("invalid value ('%s') in %s", jobs, "VETRA_JOBS");
    return false;
  }
  return true;
}

static bool vetra_close_reports(VetraTestRunner* runner) {
  bool written = true;
  for (int i = 0; i < runner->writer_count; ++i)
    written = vetra_report_close(runner->writers[i]) && written;
  runner->writer_count = 0;
  return written;
}

// Test sharding, from our variables or, when neither is set, Bazel's. Read
// only for a run: --list and the others list everything.
static bool vetra_read_sharding(VetraTestRunner* runner) {
  const char* total_name = "VETRA_TOTAL_SHARDS";
  const char* index_name = "VETRA_SHARD_INDEX";
  const char* total = vetra_getenv(total_name);
  const char* index = vetra_getenv(index_name);
  if (total == NULL && index == NULL) {
    total_name = "TEST_TOTAL_SHARDS";
    index_name = "TEST_SHARD_INDEX";
    total = vetra_getenv(total_name);
    index = vetra_getenv(index_name);
  }
  if (total == NULL && index == NULL)
    return true;
  uint32_t t = 0, i = 0;
  const char* fault = NULL;
  if (total == NULL || index == NULL)
    fault = "both must be set";
  else if (!vetra_parse_decimal(total, &t) || !vetra_parse_decimal(index, &i))
    fault = "each must be a whole number";
  else if (t < 1)
    fault = "the total must be at least 1";
  else if (i >= t)
    fault = "the index must be below the total";
  if (fault != NULL) {
    fflush(stdout);
    vetra_logf_internal(VETRA_LOG_ERROR, stderr, "invalid test sharding: %s=%s, %s=%s (%s)", total_name,
                        total != NULL ? total : "(unset)", index_name, index != NULL ? index : "(unset)", fault);
    return false;
  }
  runner->shard_total = t;
  runner->shard_index = i;
  return true;
}

// Bazel's test filter, as test names when the command line gives none: the
// value split at commas and blanks.
static bool vetra_read_test_filter(VetraTestRunner* runner) {
  const char* filter = vetra_getenv("TESTBRIDGE_TEST_ONLY");
  if (filter == NULL || runner->tests != NULL)
    return true;
  runner->bridge_names = vetra_copy_string(filter);
  if (runner->bridge_names == NULL)
    return false;
  size_t count = 0;
  for (char* name = strtok(runner->bridge_names, ", \t\n"); name != NULL; name = strtok(NULL, ", \t\n"))
    if (!vetra_names_add(&count, &runner->tests, name))
      return false;
  return true;
}

// Bazel's files: the shard status file is touched whenever it is asked for,
// and the premature-exit file stands while the run does, so a runner that
// dies is seen as failed.
static void vetra_touch(const char* variable) {
  const char* path = vetra_getenv(variable);
  if (path == NULL)
    return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || futimens(fd, NULL) != 0) {
    char message[128];
    snprintf(message, sizeof message, "unable to create the file %s names", variable);
    vetra_log_errno(VETRA_LOG_WARNING, stderr, message);
  }
  if (fd >= 0)
    close(fd);
}

static void vetra_premature_exit_done(void) {
  const char* path = vetra_getenv("TEST_PREMATURE_EXIT_FILE");
  if (path != NULL)
    unlink(path);
}

// The report writers, opened before anything runs so that a report that
// cannot be written fails the run at once. TAP on standard output takes the
// console table's place.
static bool vetra_open_reports(VetraTestRunner* runner) {
  if (runner->junit_path != NULL) {
    VetraReportWriter* junit = vetra_junit_open(runner->junit_path, runner->program, runner->seed);
    if (junit == NULL)
      return false;
    runner->writers[runner->writer_count++] = junit;
  }
  if (runner->tap_path != NULL) {
    VetraReportWriter* tap = vetra_tap_open(runner->tap_path, runner->seed);
    if (tap == NULL) {
      vetra_close_reports(runner);
      return false;
    }
    runner->writers[runner->writer_count++] = tap;
    if (strcmp(runner->tap_path, "-") == 0)
      runner->console = false;
  }
  return true;
}

// The runner whose command line is being read, for the entries of
// vetra_run_arguments; the enclosing one's again when a nested run is done.
static VetraTestRunner* vetra_parsing_runner;

static VetraOptionsEnd vetra_parse_options_of(VetraTestRunner* runner, int argc, const char* const argv[],
                                              const VetraArgument arguments[]) {
  VetraTestRunner* const outer = vetra_parsing_runner;
  vetra_parsing_runner = runner;
  const VetraOptionsEnd end = vetra_parse_options(runner, argc, argv, arguments);
  vetra_parsing_runner = outer;
  return end;
}

// Lines that never reached standard output (a full disk, a closed pipe) make
// the call fail, so a lost report is never a success.
static int vetra_check_stdout(int result) {
  int error = 0;
  if (fflush(stdout) != 0)
    error = errno;
  else if (ferror(stdout))
    error = EIO;
  if (error == 0)
    return result;
  errno = error;
  vetra_log_errno(VETRA_LOG_ERROR, stderr, "unable to write to standard output");
  return EXIT_FAILURE;
}

extern "C" int vetra_suite_main_custom(const VetraSuite* suite, void* user_data, int argc, const char* const argv[],
                                       const VetraArgument arguments[]) {
  int result = EXIT_FAILURE;
  if (suite == NULL) {
    vetra_log_internal(VETRA_LOG_ERROR, stderr, "no test suite given");
    return result;
  }
  VetraTestRunner runner = {};
  runner.fork = true;
  runner.suite = suite;
  runner.user_data = user_data;
  runner.seed = vetra_rand_generate_seed();
  runner.auto_colorize = vetra_auto_colorize();
  runner.colorize = runner.auto_colorize;
  runner.program = argc > 0 && argv[0] != NULL ? argv[0] : "";
  runner.pid = getpid();
  static bool fork_noted = false;
  if (!fork_noted)
    fork_noted = pthread_atfork(NULL, NULL, vetra_note_fork) == 0;
  runner.console = true;
  runner.jobs = 1;
  runner.stdout_capture = -1;
  if (!vetra_read_environment(&runner))
    return vetra_check_stdout(result);

  switch (vetra_parse_options_of(&runner, argc, argv, arguments)) {
    case VETRA_OPTIONS_RUN:
      if (!vetra_read_sharding(&runner) || !vetra_read_test_filter(&runner) || !vetra_open_reports(&runner))
        break;
      vetra_touch("TEST_SHARD_STATUS_FILE");
      vetra_touch("TEST_PREMATURE_EXIT_FILE");
      fflush(stderr);
      if (runner.console)
        printf("Running test suite with seed 0x%08x...\n", runner.seed);
      vetra_test_runner_run_guarded(&runner);
      if (runner.console)
        vetra_print_summary(&runner.report);
      if (vetra_close_reports(&runner) && runner.report.failed == 0 && runner.report.errored == 0)
        result = EXIT_SUCCESS;
      vetra_premature_exit_done();
      break;
    case VETRA_OPTIONS_DONE:
      result = EXIT_SUCCESS;
      break;
    case VETRA_OPTIONS_REJECTED:
      break;
  }
  free(runner.parameters);
  free(runner.tests);
  free(runner.bridge_names);
  return vetra_check_stdout(result);
}

extern "C" int vetra_suite_main(const VetraSuite* suite, void* user_data, int argc, const char* const argv[]) {
  return vetra_suite_main_custom(suite, user_data, argc, argv, NULL);
}

// ---------------------------------------------------------------------------
// Command line: the option loop, custom arguments, the help text and the
// test listing.

static const char vetra_help_text[] =
    " --seed SEED\n"
    "           Value used to seed the PRNG.  Must be a 32-bit integer in decimal\n"
    "           notation with no separators (commas, decimals, spaces, etc.), or\n"
    "           hexidecimal prefixed by \"0x\".\n"
    " --iterations N\n"
    "           Run each test N times.  0 means the default number.\n"
    " --param name value\n"
    "           A parameter key/value pair which will be passed to any test with\n"
    "           takes a parameter of that name.  If not provided, the test will be\n"
    "           run once for each possible parameter value.\n"
    " --list    Write a list of all available tests.\n"
    " --list-params\n"
    "           Write a list of all available tests and their possible parameters.\n"
    " --single  Run each parameterized test in a single configuration instead of\n"
    "           every possible combination\n"
    " --log-visible debug|info|warning|error\n"
    " --log-fatal debug|info|warning|error\n"
    "           Set the level at which messages of different severities are visible,\n"
    "           or cause the test to terminate.\n"
    " --no-fork Do not execute tests in a child process.  If this option is supplied\n"
    "           and a test crashes (including by failing an assertion), no further\n"
    "           tests will be performed.\n"
    " --fatal-failures\n"
    "           Stop executing tests as soon as a failure is found.\n"
    " --show-stderr\n"
    "           Show data written to stderr by the tests, even if the test succeeds.\n"
    " --color auto|always|never\n"
    "           Colorize (or don't) the output.\n"
    " --help    Print this help message and exit.\n";

static void vetra_print_help(int argc, const char* const argv[], void* user_data, const VetraArgument arguments[]) {
  (void)argc;
  printf("USAGE: %s [OPTIONS...] [TEST...]\n\n", argv[0] != NULL ? argv[0] : "");
  fputs(vetra_help_text, stdout);
  putchar('\n');
  setlocale(LC_ALL, "");
  fputs(strcasecmp(nl_langinfo(CODESET), "UTF-8") == 0 ? "v\xc3\xa9tra" : "vetra", stdout);
  printf(" %d.%d.%d\n", VETRA_VERSION_MAJOR, VETRA_VERSION_MINOR, VETRA_VERSION_PATCH);
  printf("Full documentation at: %s\n", vetra_documentation_url);
  for (const VetraArgument* a = arguments; a != NULL && a->name != NULL; ++a)
    if (a->write_help != NULL)
      a->write_help(a, user_data);
}

static void vetra_list_parameters(const VetraTest* test) {
  for (const VetraParameterEnum* e = test->parameters; e != NULL && e->name != NULL; ++e) {
    printf(" - %s: ", e->name);
    if (e->values == NULL) {
      fputs("Any", stdout);
    } else {
      for (const char* const* v = e->values; *v != NULL; ++v) {
        if (v != e->values)
          fputs(", ", stdout);
        fputs(*v, stdout);
      }
    }
    putchar('\n');
  }
}

static void vetra_suite_list_tests(const VetraSuite* suite, bool show_params, const char* prefix) {
  char* full_prefix = vetra_maybe_concat(NULL, prefix, suite->prefix);
  if (vetra_concat_failed(full_prefix, prefix, suite->prefix)) {
    vetra_log_internal(VETRA_LOG_ERROR, stderr, "failed to allocate memory");
    return;
  }
  for (const VetraTest* test = suite->tests; test != NULL && test->name != NULL; ++test) {
    if (full_prefix != NULL)
      fputs(full_prefix, stdout);
    fputs(test->name, stdout);
    putchar('\n');
    if (show_params)
      vetra_list_parameters(test);
  }
  for (const VetraSuite* child = suite->suites; child != NULL && child->prefix != NULL; ++child)
    vetra_suite_list_tests(child, show_params, full_prefix);
  vetra_maybe_free_concat(full_prefix, prefix, suite->prefix);
}

static const VetraArgument* vetra_arguments_find(const VetraArgument arguments[], const char* name) {
  for (const VetraArgument* a = arguments; a != NULL && a->name != NULL; ++a)
    if (strcmp(a->name, name) == 0)
      return a;
  return NULL;
}

// strtoul at base 0, accepted only when it read the whole text and fits 32 bits.
static bool vetra_parse_number(const char* text, uint32_t* value) {
  char* end = NULL;
  const unsigned long number = strtoul(text, &end, 0);
  if (*end != '\0' || number > 0xFFFFFFFFul)
    return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

static bool vetra_parse_level(const char* text, VetraLogLevel* level) {
  static const char* const words[] = {"debug", "info", "warning", "error"};
  for (uint32_t i = 0; i < 4; ++i) {
    if (strcmp(text, words[i]) == 0) {
      *level = static_cast<VetraLogLevel>(i);
      return true;
    }
  }
  return false;
}

static bool vetra_parse_color(VetraTestRunner* runner, const char* text) {
  if (strcmp(text, "always") == 0)
    runner->colorize = true;
  else if (strcmp(text, "never") == 0)
    runner->colorize = false;
  else if (strcmp(text, "auto") == 0)
    runner->colorize = runner->auto_colorize;
  else
    return false;
  return true;
}

// Grows the test-name array by exactly one name and keeps it terminated.
static bool vetra_names_add(size_t* size, const char*** names, const char* name) {
  void* grown = realloc(static_cast<void*>(*names), (*size + 2) * sizeof(const char*));
  if (grown == NULL)
    return false;
  *names = static_cast<const char**>(grown);
  (*names)[(*size)++] = name;
  (*names)[*size] = NULL;
  return true;
}

static VetraOptionsEnd vetra_reject(const char* format, const char* a, const char* b) {
  vetra_logf_internal(VETRA_LOG_ERROR, stderr, format, a, b);
  return VETRA_OPTIONS_REJECTED;
}

// Handles the option at argv[*arg] that takes one value; *arg moves onto the value.
static VetraOptionsEnd vetra_parse_valued(VetraTestRunner* runner, const char* word, int* arg, int argc,
                                          const char* const argv[]) {
  const char* option = argv[*arg];
  if (*arg + 1 >= argc)
    return vetra_reject("%s requires an argument", option, NULL);
  const char* value = argv[++*arg];
  bool valid;
  if (strcmp(word, "seed") == 0) {
    valid = vetra_parse_number(value, &runner->seed);
  } else if (strcmp(word, "iterations") == 0) {
    valid = vetra_parse_number(value, &runner->iterations);
  } else if (strcmp(word, "color") == 0) {
    valid = vetra_parse_color(runner, value);
  } else {
    VetraLogLevel level = VETRA_LOG_DEBUG;
    valid = vetra_parse_level(value, &level);
    if (valid && strcmp(word, "log-visible") == 0)
      vetra_log_level_visible = level;
    else if (valid)
      vetra_log_level_fatal = level;
  }
  if (!valid)
    return vetra_reject("invalid value ('%s') passed to %s", value, option);
  return VETRA_OPTIONS_RUN;
}

static bool vetra_is_valued_option(const char* word) {
  return strcmp(word, "seed") == 0 || strcmp(word, "iterations") == 0 || strcmp(word, "color") == 0 ||
         strcmp(word, "log-visible") == 0 || strcmp(word, "log-fatal") == 0;
}

// A custom argument that has no parser cannot take its option: the command
// line is rejected. One that moves the position backwards is held in place,
// so the loop always advances.
static VetraOptionsEnd vetra_parse_custom(VetraTestRunner* runner, const VetraArgument arguments[], int* arg,
                                          int argc, const char* const argv[]) {
  const char* option = argv[*arg];
  const VetraArgument* custom = vetra_arguments_find(arguments, option + 2);
  if (custom == NULL)
    return vetra_reject("unknown argument ('%s')", option, NULL);
  if (custom->parse_argument == NULL)
    return vetra_reject("argument ('%s') has no parser", option, NULL);
  const int start = *arg;
  if (!custom->parse_argument(runner->suite, runner->user_data, arg, argc, argv))
    return VETRA_OPTIONS_REJECTED;
  if (*arg < start)
    *arg = start;
  return VETRA_OPTIONS_RUN;
}

static VetraOptionsEnd vetra_parse_option(VetraTestRunner* runner, const VetraArgument arguments[],
                                          size_t* parameters_size, int* arg, int argc, const char* const argv[]) {
  const char* option = argv[*arg];
  const char* word = option + 2;
  if (vetra_is_valued_option(word))
    return vetra_parse_valued(runner, word, arg, argc, argv);
  if (strcmp(word, "param") == 0) {
    if (*arg + 2 >= argc)
      return vetra_reject("%s requires two arguments", option, NULL);
    if (vetra_parameters_add(parameters_size, &runner->parameters, argv[*arg + 1], argv[*arg + 2]) != VETRA_OK)
      return vetra_reject("%s", "failed to allocate memory", NULL);
    *arg += 2;
  } else if (strcmp(word, "help") == 0) {
    vetra_print_help(argc, argv, runner->user_data, arguments);
    return VETRA_OPTIONS_DONE;
  } else if (strcmp(word, "single") == 0) {
    runner->single_parameter_mode = true;
  } else if (strcmp(word, "show-stderr") == 0) {
    runner->show_stderr = true;
  } else if (strcmp(word, "no-fork") == 0) {
    runner->fork = false;
  } else if (strcmp(word, "fatal-failures") == 0) {
    runner->fatal_failures = true;
  } else if (strcmp(word, "list") == 0 || strcmp(word, "list-params") == 0) {
    vetra_suite_list_tests(runner->suite, word[4] != '\0', NULL);
    return VETRA_OPTIONS_DONE;
  } else {
    return vetra_parse_custom(runner, arguments, arg, argc, argv);
  }
  return VETRA_OPTIONS_RUN;
}

static VetraOptionsEnd vetra_parse_options(VetraTestRunner* runner, int argc, const char* const argv[],
                                           const VetraArgument arguments[]) {
  size_t tests_size = 0;
  size_t parameters_size = 0;
  for (int arg = 1; arg < argc; ++arg) {
    if (strncmp(argv[arg], "--", 2) != 0) {
      if (!vetra_names_add(&tests_size, &runner->tests, argv[arg]))
        return vetra_reject("%s", "failed to allocate memory", NULL);
      continue;
    }
    const VetraOptionsEnd end = vetra_parse_option(runner, arguments, &parameters_size, &arg, argc, argv);
    if (end != VETRA_OPTIONS_RUN)
      return end;
  }
  return VETRA_OPTIONS_RUN;
}

// The ready table of vetra's own further options. A program passes it to
// vetra_suite_main_custom, or copies its entries into a table of its own.
// The option's value; false, after saying so, when there is none or no run
// is reading its command line.
static bool vetra_take_value(int* arg, int argc, const char* const argv[], const char** value) {
  if (vetra_parsing_runner == NULL)
    return false;
  if (*arg + 1 >= argc) {
    vetra_reject("%s requires an argument", argv[*arg], NULL);
    return false;
  }
  *value = argv[++*arg];
  return true;
}

static bool vetra_parse_junit(const VetraSuite*, void*, int* arg, int argc, const char* const argv[]) {
  const char* path = NULL;
  if (!vetra_take_value(arg, argc, argv, &path))
    return false;
  vetra_parsing_runner->junit_path = path;
  return true;
}

static bool vetra_parse_tap(const VetraSuite*, void*, int* arg, int argc, const char* const argv[]) {
  const char* path = NULL;
  if (!vetra_take_value(arg, argc, argv, &path))
    return false;
  vetra_parsing_runner->tap_path = path;
  return true;
}

static bool vetra_parse_timeout(const VetraSuite*, void*, int* arg, int argc, const char* const argv[]) {
  const char* text = NULL;
  if (!vetra_take_value(arg, argc, argv, &text))
    return false;
  if (!vetra_parse_seconds(text, &vetra_parsing_runner->timeout)) {
    vetra_reject("invalid value ('%s') passed to %s", text, argv[*arg - 1]);
    return false;
  }
  vetra_parsing_runner->timeout_text = text;
  return true;
}

static bool vetra_parse_jobs_option(const VetraSuite*, void*, int* arg, int argc, const char* const argv[]) {
  const char* text = NULL;
  if (!vetra_take_value(arg, argc, argv, &text))
    return false;
  if (!vetra_parse_jobs(text, &vetra_parsing_runner->jobs)) {
    vetra_reject("invalid value ('%s') passed to %s", text, argv[*arg - 1]);
    return false;
  }
  return true;
}

// The help lines of the ready table, found by the entry's name, so that a
// program that copies an entry into its own table keeps its help.
static const char* const vetra_run_argument_help[][2] = {
    {"junit", " --junit FILE\n"
              "           Write a JUnit XML report to FILE (also VETRA_JUNIT=FILE).\n"},
    {"tap", " --tap FILE\n"
            "           Write a TAP report to FILE, or in place of the table to\n"
            "           standard output for \"-\" (also VETRA_TAP=FILE).\n"},
    {"jobs", " --jobs N  Run N configurations at once, each in its own child; 0 means\n"
             "           one per processor (also VETRA_JOBS=N).\n"},
    {"timeout", " --timeout SECONDS\n"
                "           End a configuration that runs longer than SECONDS, with all it\n"
                "           started (also VETRA_TIMEOUT=SECONDS).\n"},
};

static void vetra_help_run_argument(const VetraArgument* argument, void*) {
  for (const auto& help : vetra_run_argument_help)
    if (strcmp(help[0], argument->name) == 0)
      fputs(help[1], stdout);
}

extern "C" const VetraArgument vetra_run_arguments[] = {
    {"junit", vetra_parse_junit, vetra_help_run_argument},
    {"tap", vetra_parse_tap, vetra_help_run_argument},
    {"jobs", vetra_parse_jobs_option, vetra_help_run_argument},
    {"timeout", vetra_parse_timeout, vetra_help_run_argument},
    {NULL, NULL, NULL},
};
