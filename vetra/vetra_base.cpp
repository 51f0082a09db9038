// vetra: the base layer. Messages and the levels that filter them, the error
// exit that leaves a running test, formatted texts, and the system calls
// every other layer shares.
//
// The sources need nothing of the C++ runtime (no exceptions, RTTI, operator
// new or library calls out of line), so a C program can link them with a C
// compiler. Internal names are static, or declared in the internal headers
// and hidden from a shared library's exports.
#include "vetra/vetra_base.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

VetraState vetra_state = {false, false, -1, NULL, NULL, 0, 42, -1, NULL, {-1, -1}, {-1, -1}};

static thread_local VetraErrorGuard* vetra_error_guard;
static thread_local VetraErrorGuard* vetra_skip_guard;

// The runner's duplicates of its streams are closed at exec: a program that
// an in-process test starts gets the streams themselves, not the saved ones.
static int vetra_dup_closed_at_exec(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }
int (*volatile vetra_sys_dup)(int) = vetra_dup_closed_at_exec;
int (*volatile vetra_sys_dup2)(int, int) = dup2;
void (*volatile vetra_sys_exit)(int) = exit;
static ssize_t (*volatile vetra_sys_write)(int, const void*, size_t) = write;

// ---------------------------------------------------------------------------
// Messages: one writer of log lines, the levels that filter them, and the
// error exit.

// The registered cleanups, a stack that grows as needed; the lock lets a
// test's threads register too.
typedef struct {
  VetraCleanup cleanup;
  void* arg;
} VetraCleanupEntry;
static struct {
  VetraCleanupEntry* entries;
  size_t depth;
  size_t room;
  size_t floor;  // a child's error exit runs the cleanups down to it
  int lock;
} vetra_cleanups;

static struct {
  VetraLogLevel visible;
  VetraLogLevel fatal;
} vetra_log_levels = {VETRA_LOG_INFO, VETRA_LOG_ERROR};

void vetra_log_level_store(bool visible, VetraLogLevel level) {
  if (visible)
    vetra_log_levels.visible = level;
  else
    vetra_log_levels.fatal = level;
}

void vetra_check_line_noted(int64_t start, int64_t end) {
  if (!vetra_state.in_config || vetra_state.forked || vetra_state.check_line[0] >= 0 || start < 0 || end <= start)
    return;
  vetra_state.check_line[0] = start;
  vetra_state.check_line[1] = end;
}

bool vetra_record_send(void) {
  VetraRecord record;
  memset(&record, 0, sizeof record);
  record.report = *vetra_state.record;
  record.check_line[0] = vetra_state.check_line[0];
  record.check_line[1] = vetra_state.check_line[1];
  record.skip_line[0] = vetra_state.skip_line[0];
  record.skip_line[1] = vetra_state.skip_line[1];
  // One write: the parent reads the record and the lines' places together.
  const size_t size =
      record.check_line[0] >= 0 || record.skip_line[0] >= 0 ? sizeof record : sizeof record.report;
  return vetra_write_all(vetra_state.record_fd, &record, size);
}

// What the test wrote to standard output would die with the process's
// buffer, so it goes out before the abort; a process the test forked holds
// a copy of that buffer and so leaves without flushing it. A child runs
// its configuration's cleanups, and one whose check failed tells its parent
// which line says so, before it aborts.
void vetra_error_exit(void) {
  if (vetra_state.in_config && vetra_state.forked)
    abort();
  if (vetra_error_guard != NULL)
    siglongjmp(vetra_error_guard->buf, 1);
  if (vetra_state.in_config && vetra_state.record_fd >= 0)
    vetra_cleanups_run(vetra_cleanups.floor);
  fflush(stdout);
  if (vetra_state.in_config && vetra_state.record_fd >= 0 && vetra_state.check_line[0] >= 0)
    vetra_record_send();
  abort();
}

// Written only when it changes: a child's every write costs it a page.
VetraErrorGuard* vetra_error_guard_set(VetraErrorGuard* guard) {
  VetraErrorGuard* const before = vetra_error_guard;
  if (before != guard)
    vetra_error_guard = guard;
  return before;
}

VetraErrorGuard* vetra_skip_guard_set(VetraErrorGuard* guard) {
  VetraErrorGuard* const before = vetra_skip_guard;
  if (before != guard)
    vetra_skip_guard = guard;
  return before;
}

void vetra_leave_if_foreign(VetraResult result) {
  if (vetra_state.in_config && vetra_state.forked)
    _exit(result == VETRA_OK ? EXIT_SUCCESS : EXIT_FAILURE);
}

void vetra_expectation_failed(void) { __atomic_fetch_add(&vetra_state.expectations_failed, 1, __ATOMIC_SEQ_CST); }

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

// Writes one line to standard error; returns false for an invalid level,
// which the caller reports once its argument list is closed (the report
// leaves the test).
static bool vetra_logf_exv(VetraLogLevel level, const char* filename, int line, const char* format, va_list args) {
  if (level < vetra_log_levels.visible)
    return true;
  const char* word = vetra_level_word(level);
  if (word == NULL)
    return false;
  // One lock over the pieces, so lines from several threads stay whole.
  flockfile(stderr);
  fputs(word, stderr);
  fputs(": ", stderr);
  if (filename != NULL)
    fprintf(stderr, "%s:%d: ", filename, line);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  funlockfile(stderr);
  return true;
}

static VETRA_NORETURN void vetra_log_invalid_level(VetraLogLevel level, const char* filename, int line) {
  vetra_logf_ex(VETRA_LOG_ERROR, filename, line, "Invalid log level (%d)", static_cast<int>(level));
  abort();  // not reached: an Error message is always fatal
}

void vetra_log_line(VetraLogLevel level, const char* format, ...) {
  fflush(stdout);
  va_list args;
  va_start(args, format);
  const bool valid = vetra_logf_exv(level, NULL, 0, format, args);
  va_end(args);
  if (!valid)
    vetra_log_invalid_level(level, NULL, 0);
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

void vetra_log_errno(VetraLogLevel level, const char* message) {
  const int error = errno;
  char buf[80] = "";
  vetra_strerror_result(strerror_r(error, buf, sizeof buf), buf, sizeof buf);
  vetra_log_line(level, "%s: %s (%d)", message, buf, error);
}

void vetra_log_located(VetraLogLevel level, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vetra_logf_exv(level, file, line, format, args);
  va_end(args);
}

extern "C" void vetra_logf_ex(VetraLogLevel level, const char* filename, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool valid = vetra_logf_exv(level, filename, line, format, args);
  va_end(args);
  if (!valid)
    vetra_log_invalid_level(level, filename, line);
  if (level < vetra_log_levels.fatal)
    return;
  vetra_error_exit();
}

extern "C" void vetra_errorf_ex(const char* filename, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vetra_logf_exv(VETRA_LOG_ERROR, filename, line, format, args);
  va_end(args);
  vetra_error_exit();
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
// Skips and cleanups: vetra_skip jumps to the guard around the test's setup
// and call; the cleanups run as each iteration ends, or in the error exit.

static void vetra_cleanups_lock(void) {
  while (__atomic_exchange_n(&vetra_cleanups.lock, 1, __ATOMIC_ACQUIRE) != 0)
    sched_yield();
}

static void vetra_cleanups_unlock(void) { __atomic_store_n(&vetra_cleanups.lock, 0, __ATOMIC_RELEASE); }

// Read without the lock, so that a configuration that registers nothing
// writes nothing here: in a child each page written costs a fault.
size_t vetra_cleanups_depth(void) { return __atomic_load_n(&vetra_cleanups.depth, __ATOMIC_ACQUIRE); }

// Written only when it changes: a child's every write costs it a page.
void vetra_cleanups_floor_set(size_t floor) {
  if (vetra_cleanups.floor != floor)
    vetra_cleanups.floor = floor;
}

// One cleanup under a guard of its own, so that a failed check in it ends
// it alone; vetra_skip has no target there.
static bool vetra_cleanup_call(VetraCleanupEntry entry) {
  VetraErrorGuard guard;
  VetraErrorGuard* const outer = vetra_error_guard_set(&guard);
  VetraErrorGuard* const outer_skip = vetra_skip_guard_set(NULL);
  const uint32_t failed_before = __atomic_load_n(&vetra_state.expectations_failed, __ATOMIC_SEQ_CST);
  // The mask is saved: a cleanup's check may fail in a signal handler.
  volatile bool passed = true;
  if (sigsetjmp(guard.buf, 1) == 0)
    entry.cleanup(entry.arg);
  else
    passed = false;
  vetra_error_guard_set(outer);
  vetra_skip_guard_set(outer_skip);
  return passed && __atomic_load_n(&vetra_state.expectations_failed, __ATOMIC_SEQ_CST) == failed_before;
}

bool vetra_cleanups_run(size_t floor) {
  bool passed = true;
  while (vetra_cleanups_depth() > floor) {
    vetra_cleanups_lock();
    if (vetra_cleanups.depth <= floor) {
      vetra_cleanups_unlock();
      break;
    }
    const size_t top = vetra_cleanups.depth - 1;
    const VetraCleanupEntry entry = vetra_cleanups.entries[top];
    __atomic_store_n(&vetra_cleanups.depth, top, __ATOMIC_RELEASE);
    // The stack's memory goes once nothing is registered.
    if (top == 0) {
      free(vetra_cleanups.entries);
      vetra_cleanups.entries = NULL;
      vetra_cleanups.room = 0;
    }
    vetra_cleanups_unlock();
    if (!vetra_cleanup_call(entry))
      passed = false;
  }
  return passed;
}

// Room for one more; false when memory ran out.
static bool vetra_cleanups_grow(void) {
  if (vetra_cleanups.depth < vetra_cleanups.room)
    return true;
  const size_t room = vetra_cleanups.room != 0 ? 2 * vetra_cleanups.room : 16;
  if (room < vetra_cleanups.room || room > SIZE_MAX / sizeof(VetraCleanupEntry))
    return false;
  void* grown = realloc(vetra_cleanups.entries, room * sizeof(VetraCleanupEntry));
  if (grown == NULL)
    return false;
  vetra_cleanups.entries = static_cast<VetraCleanupEntry*>(grown);
  vetra_cleanups.room = room;
  return true;
}

// Where no configuration runs, or in a process the test forked, a cleanup
// would never run: it is refused.
extern "C" void vetra_defer_ex(const char* filename, int line, VetraCleanup cleanup, void* arg) {
  if (cleanup == NULL)
    vetra_errorf_ex(filename, line, "vetra_defer: no cleanup function given");
  if (!vetra_state.in_config || vetra_state.forked)
    vetra_errorf_ex(filename, line, "vetra_defer called where no configuration runs");
  vetra_cleanups_lock();
  if (!vetra_cleanups_grow()) {
    const size_t depth = vetra_cleanups.depth;
    vetra_cleanups_unlock();
    // Refused, it runs at once, as it would have as the test ended.
    vetra_log_located(VETRA_LOG_ERROR, filename, line,
                      "vetra_defer: no memory for cleanup number %zu: it runs now, and the test ends", depth + 1);
    cleanup(arg);
    vetra_error_exit();
  }
  vetra_cleanups.entries[vetra_cleanups.depth].cleanup = cleanup;
  vetra_cleanups.entries[vetra_cleanups.depth].arg = arg;
  __atomic_store_n(&vetra_cleanups.depth, vetra_cleanups.depth + 1, __ATOMIC_RELEASE);
  vetra_cleanups_unlock();
}

static const char vetra_skip_word[] = "skipped: ";

// The skip's line goes to the capture whatever the level shown, for the
// reports read its reason there; a bare vetra_skip() says "skipped".
extern "C" void vetra_skip_ex(const char* filename, int line, const char* format, ...) {
  const bool usable = vetra_skip_guard != NULL && !(vetra_state.in_config && vetra_state.forked);
  if (!usable && !(vetra_state.in_config && vetra_state.forked))
    vetra_errorf_ex(filename, line, "vetra_skip called outside a test and its setup");
  char buf[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format != NULL ? format : vetra_skip_word, args);
  va_end(args);
  const size_t word = sizeof vetra_skip_word - 1;
  const bool bare = strncmp(buf, vetra_skip_word, word) == 0 && buf[word] == '\0';
  if (bare)
    buf[word - 2] = '\0';
  char head[512];
  const int head_size = snprintf(head, sizeof head, "Info: %s:%d: ", filename != NULL ? filename : "", line);
  fflush(stdout);
  fflush(stderr);
  const off_t start = lseek(STDERR_FILENO, 0, SEEK_CUR);
  flockfile(stderr);
  fputs(head, stderr);
  fputs(buf, stderr);
  fputc('\n', stderr);
  funlockfile(stderr);
  fflush(stderr);
  const off_t end = lseek(STDERR_FILENO, 0, SEEK_CUR);
  // A process the test forked leaves as the error exit makes it.
  if (!usable)
    vetra_error_exit();
  const size_t lead = head_size > 0 ? static_cast<size_t>(head_size) : 0;
  const bool reasoned = !bare && strncmp(buf, vetra_skip_word, word) == 0;
  if (reasoned && vetra_state.in_config && start >= 0 && end > start + static_cast<off_t>(lead + word)) {
    vetra_state.skip_line[0] = start + static_cast<off_t>(lead + word);
    vetra_state.skip_line[1] = end;
  }
  siglongjmp(vetra_skip_guard->buf, 1);
}

// ---------------------------------------------------------------------------
// The running statements' notes. A slot is free (0), being written (1) or
// open (2); the runner reads one only once the process that opened it has
// ended, or from a crash handler, which takes what it finds.
enum { VETRA_NOTE_SLOTS = 16, VETRA_NOTE_BYTES = 508 };
typedef struct {
  int state;
  char text[VETRA_NOTE_BYTES];
} VetraNoteSlot;
static VetraNoteSlot vetra_notes_own[VETRA_NOTE_SLOTS];
static VetraNoteSlot* vetra_notes = vetra_notes_own;
static pid_t vetra_notes_owner;

// Once per process that runs configurations in children: a lane has a
// table of its own, not its parent's.
void vetra_running_notes_share(void) {
  const pid_t self = getpid();
  if (vetra_notes_owner == self)
    return;
  void* shared = mmap(NULL, sizeof vetra_notes_own, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED)
    return;
  vetra_notes = static_cast<VetraNoteSlot*>(shared);
  vetra_notes_owner = self;
}

int vetra_running_note_open(const char* text) {
  for (int i = 0; i < VETRA_NOTE_SLOTS; ++i) {
    int free_slot = 0;
    if (!__atomic_compare_exchange_n(&vetra_notes[i].state, &free_slot, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
      continue;
    snprintf(vetra_notes[i].text, sizeof vetra_notes[i].text, "%s", text);
    __atomic_store_n(&vetra_notes[i].state, 2, __ATOMIC_RELEASE);
    return i;
  }
  return -1;
}

void vetra_running_note_close(int slot) {
  if (slot >= 0 && slot < VETRA_NOTE_SLOTS)
    __atomic_store_n(&vetra_notes[slot].state, 0, __ATOMIC_RELEASE);
}

bool vetra_running_note_take(char* text, size_t size) {
  for (int i = 0; i < VETRA_NOTE_SLOTS; ++i) {
    if (__atomic_load_n(&vetra_notes[i].state, __ATOMIC_ACQUIRE) != 2)
      continue;
    snprintf(text, size, "%s", vetra_notes[i].text);
    __atomic_store_n(&vetra_notes[i].state, 0, __ATOMIC_RELEASE);
    return true;
  }
  return false;
}

void vetra_running_notes_put(int fd) {
  for (int i = 0; i < VETRA_NOTE_SLOTS; ++i) {
    if (__atomic_load_n(&vetra_notes[i].state, __ATOMIC_ACQUIRE) != 2)
      continue;
    const char* text = vetra_notes[i].text;
    vetra_write_all(fd, "Error: ", 7);
    vetra_write_all(fd, text, strnlen(text, sizeof vetra_notes[i].text));
    vetra_write_all(fd, "\n", 1);
  }
}

// ---------------------------------------------------------------------------
// Texts.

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

char* vetra_copy_string(const char* text) { return vetra_format("%s", text != NULL ? text : ""); }

bool vetra_pairs_add(size_t* size, VetraParameter** pairs, const char* name, const char* value) {
  void* grown = realloc(*pairs, (*size + 2) * sizeof(VetraParameter));
  if (grown == NULL)
    return false;
  *pairs = static_cast<VetraParameter*>(grown);
  (*pairs)[*size].name = name;
  (*pairs)[*size].value = value;
  ++*size;
  (*pairs)[*size].name = NULL;
  (*pairs)[*size].value = NULL;
  return true;
}

// ---------------------------------------------------------------------------
// System calls, each retried when a signal interrupts it.

ssize_t vetra_read(int fd, void* buf, size_t size) {
  return vetra_retry([&] { return read(fd, buf, size); });
}

FILE* vetra_temp_stream(void) {
  FILE* stream = tmpfile();
  if (stream != NULL && fcntl(fileno(stream), F_SETFD, FD_CLOEXEC) != 0) {
    const int saved = errno;
    fclose(stream);
    errno = saved;
    return NULL;
  }
  return stream;
}

bool vetra_write_all(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = vetra_retry([&] { return vetra_sys_write(fd, bytes, size); });
    if (put < 0)
      return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

pid_t vetra_waitpid(pid_t pid, int* status, int options) {
  return vetra_retry([&] { return waitpid(pid, status, options); });
}

// A rewind that failed on a full disk moves nothing, so the copy reads by
// offset. The crash handler uses it too.
void vetra_copy_from_start(int from, int to) {
  char buf[4096];
  off_t offset = 0;
  for (;;) {
    const ssize_t got = vetra_retry([&] { return pread(from, buf, sizeof buf, offset); });
    if (got <= 0 || !vetra_write_all(to, buf, static_cast<size_t>(got)))
      return;
    offset += got;
  }
}

int vetra_file_system_full(int fd) {
  struct statvfs room;
  if (vetra_retry([&] { return fstatvfs(fd, &room); }) != 0 || room.f_blocks == 0)
    return 0;
  // Whether root's reserved blocks count: asked once, by the runner.
  static int root = -1;
  if (root < 0)
    root = geteuid() == 0 ? 1 : 0;
  const fsblkcnt_t left = root == 1 ? room.f_bfree : room.f_bavail;
  return left == 0 ? ENOSPC : 0;
}
