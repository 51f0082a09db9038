// vetra: one configuration's execution. The iterations run in process under
// the error exit's guard, or in a forked child that sends its 32-byte record
// through a pipe; the parent turns any abnormal end into a counted error
// with a line in the capture. Nothing here prints.
#include "vetra/vetra_execute.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vetra/vetra_clock.h"
#include "vetra/vetra_death.h"
#include "vetra/vetra_exceptions.h"
#include "vetra/vetra_fakes.h"
#include "vetra/vetra_system.h"
#include "vetra/vetra_temp.h"

// One line of the runner's into the capture, after head, cut at limit
// bytes (a temporary folder's line names two paths).
enum { VETRA_NOTE_LIMIT = 512, VETRA_TEMP_LINE_LIMIT = 2 * PATH_MAX + 256 };
static void vetra_executed_linev(VetraExecuted* out, size_t limit, const char* head_word, const char* format,
                                 va_list args) {
  char line[VETRA_TEMP_LINE_LIMIT];
  const size_t size_of_line = limit < sizeof line ? limit : sizeof line;
  const size_t head = static_cast<size_t>(snprintf(line, size_of_line, "%s", head_word));
  const int length = vsnprintf(line + head, size_of_line - head - 1, format, args);
  size_t size = head + (length < 0 ? 0 : static_cast<size_t>(length));
  if (size > size_of_line - 2)
    size = size_of_line - 2;
  line[size++] = '\n';
  line[size] = '\0';
  if (out->capture != NULL && fflush(out->capture) == 0 && vetra_write_all(fileno(out->capture), line, size))
    return;
  const size_t kept = strlen(out->lost);
  if (kept + size < sizeof out->lost)
    memcpy(out->lost + kept, line, size + 1);
}

void vetra_executed_note(VetraExecuted* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vetra_executed_linev(out, VETRA_NOTE_LIMIT, "Error: ", format, args);
  va_end(args);
}

// A temporary folder's line, "Info: " or "Error: " before it.
static VETRA_PRINTF(3, 4) void vetra_executed_temp_line(VetraExecuted* out, const char* head, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vetra_executed_linev(out, VETRA_TEMP_LINE_LIMIT, head, format, args);
  va_end(args);
}

static void vetra_setup_failed(VetraExecuted* out, const char* message) {
  out->setup_error = message;
  out->setup_errno = errno;
}

// ---------------------------------------------------------------------------
// What a capture says failed: read by the retries here and by the reports.

off_t vetra_capture_size(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 ? st.st_size : 0;
}

size_t vetra_capture_read(int fd, unsigned char* buf, size_t size, off_t offset) {
  const ssize_t got = vetra_retry([&] { return pread(fd, buf, size, offset); });
  return got > 0 ? static_cast<size_t>(got) : 0;
}

static const char vetra_error_word[] = "Error: ";

// The search for the capture's first line that starts "Error: ", fed the
// capture a piece at a time; what follows the word goes into buf (cut at
// its size).
typedef struct {
  bool found;
  bool line_start;
  size_t matched;
  size_t stored;
} VetraErrorScan;

// Reads one piece; true once the line has ended.
static bool vetra_first_error_piece(VetraErrorScan* s, const unsigned char* piece, size_t got, char* buf, size_t size) {
  const char* const word = vetra_error_word;
  for (size_t i = 0; i < got; ++i) {
    // Inside a line that cannot match, the next line is found at once.
    if (!s->found && !s->line_start) {
      const void* newline = memchr(piece + i, '\n', got - i);
      if (newline == NULL)
        return false;
      i = static_cast<size_t>(static_cast<const unsigned char*>(newline) - piece);
      s->line_start = true;
      continue;
    }
    const char c = static_cast<char>(piece[i]);
    if (s->found) {
      if (c == '\n')
        return true;
      if (s->stored + 1 < size)
        buf[s->stored++] = c;
    } else if (s->line_start && c == word[s->matched]) {
      s->found = ++s->matched == sizeof vetra_error_word - 1;
    } else {
      s->line_start = c == '\n';
      s->matched = 0;
    }
  }
  return false;
}

// The capture's first line that starts "Error: ", without that word, into
// buf (cut at its size); false when it has none.
static bool vetra_first_error(int fd, char* buf, size_t size) {
  const off_t end = vetra_capture_size(fd);
  // A page at a time: each page the runner writes after a fork costs it a fault.
  unsigned char chunk[4096];
  VetraErrorScan scan = {false, true, 0, 0};
  for (off_t offset = 0; offset < end;) {
    const size_t got = vetra_capture_read(fd, chunk, sizeof chunk, offset);
    if (got == 0 || vetra_first_error_piece(&scan, chunk, got, buf, size))
      break;
    offset += static_cast<off_t>(got);
  }
  buf[scan.stored] = '\0';
  return scan.found;
}

// The check's line as read into buf (length bytes), without its newline
// and without the word "Error: ".
static bool vetra_check_line_read(char* buf, size_t length) {
  buf[length] = '\0';
  if (length > 0 && buf[length - 1] == '\n')
    buf[--length] = '\0';
  const size_t word = sizeof vetra_error_word - 1;
  if (strncmp(buf, vetra_error_word, word) == 0)
    memmove(buf, buf + word, length - word + 1);
  return length > 0;
}

static size_t vetra_check_line_length(const int64_t check_line[2], size_t size) {
  const uint64_t length = static_cast<uint64_t>(check_line[1] - check_line[0]);
  return length < size - 1 ? static_cast<size_t>(length) : size - 1;
}

// The message of a failed configuration: the line of the check that failed
// it, which the configuration's process placed in the capture, else the
// capture's first line that starts "Error: ", without that word.
bool vetra_capture_message(int fd, const int64_t check_line[2], char* buf, size_t size) {
  const int64_t start = check_line[0], end = check_line[1];
  if (start < 0 || end <= start || fd < 0)
    return vetra_first_error(fd, buf, size);
  const size_t length = vetra_check_line_length(check_line, size);
  return vetra_check_line_read(buf, vetra_capture_read(fd, reinterpret_cast<unsigned char*>(buf), length, start));
}

bool vetra_capture_message_in(const unsigned char* capture, size_t capture_size, const int64_t check_line[2],
                              char* buf, size_t size) {
  const int64_t start = check_line[0], end = check_line[1];
  if (start < 0 || end <= start) {
    VetraErrorScan scan = {false, true, 0, 0};
    vetra_first_error_piece(&scan, capture, capture_size, buf, size);
    buf[scan.stored] = '\0';
    return scan.found;
  }
  size_t length = vetra_check_line_length(check_line, size);
  // As a read there would: nothing past the capture's end.
  const uint64_t from = static_cast<uint64_t>(start);
  length = from >= capture_size ? 0 : length < capture_size - from ? length : static_cast<size_t>(capture_size - from);
  if (length > 0)
    memcpy(buf, capture + from, length);
  return vetra_check_line_read(buf, length);
}

bool vetra_skip_reason(int fd, const int64_t skip_line[2], char* buf, size_t size) {
  buf[0] = '\0';
  const int64_t start = skip_line[0], end = skip_line[1];
  if (fd < 0 || start < 0 || end <= start || size == 0)
    return false;
  size_t length = static_cast<size_t>(end - start) < size - 1 ? static_cast<size_t>(end - start) : size - 1;
  length = vetra_capture_read(fd, reinterpret_cast<unsigned char*>(buf), length, start);
  buf[length] = '\0';
  if (length > 0 && buf[length - 1] == '\n')
    buf[--length] = '\0';
  return length > 0;
}

// ---------------------------------------------------------------------------
// Classification: the one place where counters become an outcome.

static VetraClassified vetra_classified(VetraOutcome outcome, const char* word, VetraTotal total,
                                        VetraVerdict verdict) {
  VetraClassified c;
  c.outcome = outcome;
  c.word = word;
  c.total = total;
  c.verdict = verdict;
  c.expected = false;
  c.severity = verdict == VETRA_VERDICT_FAILURE ? "fail" : verdict == VETRA_VERDICT_ERROR ? "error" : NULL;
  c.shown = c.severity != NULL;
  c.retried = outcome == VETRA_OUTCOME_FAIL || outcome == VETRA_OUTCOME_ERROR;
  c.flaky = false;
  c.note = NULL;
  c.message = verdict == VETRA_VERDICT_FAILURE ? "the test failed"
              : verdict == VETRA_VERDICT_ERROR ? "the test ended in an error"
                                               : NULL;
  c.message_read = c.message != NULL;
  return c;
}

VetraClassified vetra_classify(const VetraReport* report, const int64_t check_line[2], uint32_t tries, bool todo) {
  if (todo) {
    if (report->failed != 0 || report->errored != 0 || report->skipped != 0) {
      VetraClassified c = vetra_classified(VETRA_OUTCOME_TODO, "TODO ", VETRA_TOTAL_NONE, VETRA_VERDICT_SKIPPED);
      c.expected = true;
      c.retried = false;
      return c;
    }
    // The mark is wrong: a failure in the reports, an error by its severity.
    static const char wrong_mark[] = "Test marked TODO, but was successful.";
    VetraClassified c = vetra_classified(VETRA_OUTCOME_TODO_PASSED, "ERROR", VETRA_TOTAL_FAILED, VETRA_VERDICT_FAILURE);
    c.severity = "error";
    c.note = wrong_mark;
    c.message = wrong_mark;
    c.message_read = false;
    return c;
  }
  if (report->failed > 0)
    return vetra_classified(VETRA_OUTCOME_FAIL, "FAIL ", VETRA_TOTAL_FAILED, VETRA_VERDICT_FAILURE);
  // A failed check that ended its process is a failure in the reports,
  // though the console shows how the process died.
  if (report->errored > 0)
    return vetra_classified(VETRA_OUTCOME_ERROR, "ERROR", VETRA_TOTAL_ERRORED,
                            check_line[0] >= 0 ? VETRA_VERDICT_FAILURE : VETRA_VERDICT_ERROR);
  if (report->skipped > 0)
    return vetra_classified(VETRA_OUTCOME_SKIP, "SKIP ", VETRA_TOTAL_SKIPPED, VETRA_VERDICT_SKIPPED);
  if (report->successful > 0) {
    VetraClassified c = vetra_classified(VETRA_OUTCOME_OK, "OK   ", VETRA_TOTAL_SUCCESSFUL, VETRA_VERDICT_PASSED);
    // The tries stop at the first that does not fail.
    c.flaky = tries > 1;
    return c;
  }
  // None of the four results: no status word, but an error, so the run
  // cannot pass; the test that returned it is not tried again.
  VetraClassified c = vetra_classified(VETRA_OUTCOME_INVALID, NULL, VETRA_TOTAL_ERRORED, VETRA_VERDICT_ERROR);
  return c;
}

void vetra_classified_message(const VetraClassified* c, int capture_fd, const int64_t check_line[2], char* buf,
                              size_t size) {
  if (c->message_read && vetra_capture_message(capture_fd, check_line, buf, size))
    return;
  snprintf(buf, size, "%s", c->message != NULL ? c->message : "");
}

// ---------------------------------------------------------------------------
// One iteration's setup and test under vetra_skip's guard; a skip from
// either comes back here as VETRA_SKIP. What is read after the jump lies in
// the caller's record.
typedef struct {
  void* data;
  bool set_up;       // the setup returned: the tear-down is owed
  bool setup_threw;  // an exception left the setup: it made no fixture
  VetraClockTimespec wall_start, cpu_start;
} VetraIteration;

static VetraResult vetra_guarded_call(const VetraTest* test, const VetraParameter* params, void* user_data,
                                      VetraIteration* it) {
  VetraErrorGuard skip;
  VetraErrorGuard* const outer = vetra_skip_guard_set(&skip);
  if (sigsetjmp(skip.buf, 0) != 0) {
    vetra_skip_guard_set(outer);
    return VETRA_SKIP;
  }
  bool threw = false;
  it->data = test->setup != NULL ? vetra_call_setup(test, params, user_data, &threw) : user_data;
  if (threw) {
    it->setup_threw = true;
    vetra_skip_guard_set(outer);
    return VETRA_FAIL;
  }
  it->set_up = true;
  vetra_clock_get_time(VETRA_CLOCK_TYPE_WALL, &it->wall_start);
  vetra_clock_get_time(VETRA_CLOCK_TYPE_CPU, &it->cpu_start);
  const VetraResult r = vetra_call_test(test, params, it->data);
  vetra_skip_guard_set(outer);
  return r;
}

// The iterations, timed on the wall and CPU clocks; a failing one stops the
// rest. Each iteration's cleanups run as it ends, before its tear-down,
// which may free what they were registered against.
static VetraResult vetra_iterate(const VetraExecution* how, const VetraTest* test, const VetraParameter* params,
                                 VetraReport* report) {
  const uint32_t n = (test->options & VETRA_TEST_OPTION_SINGLE_ITERATION) ? 1 : how->iterations;
  vetra_rand_seed(how->seed);

  VetraClockTimespec wall_end = {0, 0}, cpu_end = {0, 0};
  VetraResult r = VETRA_OK;
  uint32_t passed = 0;
  do {
    __atomic_store_n(&vetra_state.expectations_failed, 0, __ATOMIC_SEQ_CST);
    // Every fake starts the iteration empty, whatever ran before it.
    vetra_fakes_reset();
    const size_t cleanups = vetra_cleanups_depth();
    VetraIteration it;
    memset(&it, 0, sizeof it);
    r = vetra_guarded_call(test, params, how->user_data, &it);
    vetra_death_left_if_child();
    vetra_leave_if_foreign(r);
    vetra_clock_get_time(VETRA_CLOCK_TYPE_WALL, &wall_end);
    vetra_clock_get_time(VETRA_CLOCK_TYPE_CPU, &cpu_end);
    const bool cleaned = vetra_cleanups_run(cleanups);
    // A setup that threw made no fixture: the test did not run, no
    // tear-down is owed, and the iteration has failed.
    if (it.setup_threw) {
      report->failed++;
      return VETRA_FAIL;
    }
    if (it.set_up && test->tear_down != NULL)
      vetra_call_tear_down(test, it.data);
    // A failed expectation or cleanup fails the iteration whatever the test
    // returned, unless it already ended in a failure or an error of its own.
    if ((__atomic_exchange_n(&vetra_state.expectations_failed, 0, __ATOMIC_SEQ_CST) != 0 || !cleaned) &&
        (r == VETRA_OK || r == VETRA_SKIP))
      r = VETRA_FAIL;
    switch (r) {
      case VETRA_OK:
        report->successful++;
        report->wall_clock += vetra_clock_get_elapsed(&it.wall_start, &wall_end);
        report->cpu_clock += vetra_clock_get_elapsed(&it.cpu_start, &cpu_end);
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
        vetra_log_line(VETRA_LOG_ERROR, "test returned an invalid result (%d)", static_cast<int>(r));
        if (report->successful > 0)
          report->errored++;
        return r;
    }
  } while (++passed < n);
  return r;
}

// ---------------------------------------------------------------------------
// In process: standard error points at the capture, and the error exit
// jumps back here.

// Points descriptor 2 at the capture and returns the saved standard error.
// When no duplicate can be saved, standard error is left where it is (the
// test's output then goes straight out, uncaptured) rather than being
// pointed at a file that is about to close.
static int vetra_replace_stderr(int capture_fd) {
  const int saved = vetra_sys_dup(STDERR_FILENO);
  if (saved == -1)
    return -1;
  fflush(stderr);
  if (vetra_sys_dup2(capture_fd, STDERR_FILENO) == -1) {
    close(saved);
    return -1;
  }
  return saved;
}

// Standard output, when it is kept apart, points at the file given.
static int vetra_replace_stdout(int out_fd) {
  if (out_fd < 0)
    return -1;
  fflush(stdout);
  const int saved = vetra_sys_dup(STDOUT_FILENO);
  if (saved >= 0 && dup2(out_fd, STDOUT_FILENO) < 0) {
    close(saved);
    return -1;
  }
  return saved;
}

static void vetra_restore_stdout(int saved) {
  if (saved < 0)
    return;
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

static void vetra_restore_stderr(int orig_stderr) {
  if (orig_stderr == -1)
    return;
  fflush(stderr);
  dup2(orig_stderr, STDERR_FILENO);
  close(orig_stderr);
}

// The guard of an enclosing run, put back when this configuration ends so
// that runs nest.
typedef struct {
  VetraErrorGuard* error_guard;
  VetraErrorGuard* skip_guard;
  bool in_config;
  bool forked;
  VetraCrashScope* scope;
  int64_t check_line[2];
  int64_t skip_line[2];
} VetraSavedGuard;

static void vetra_guard_save(VetraSavedGuard* saved) {
  saved->error_guard = vetra_error_guard_set(NULL);
  saved->skip_guard = vetra_skip_guard_set(NULL);
  saved->in_config = vetra_state.in_config;
  saved->forked = vetra_state.forked;
  saved->scope = vetra_state.crash_scope;
  memcpy(saved->check_line, vetra_state.check_line, sizeof saved->check_line);
  memcpy(saved->skip_line, vetra_state.skip_line, sizeof saved->skip_line);
}

static void vetra_guard_restore(const VetraSavedGuard* saved) {
  vetra_error_guard_set(saved->error_guard);
  vetra_skip_guard_set(saved->skip_guard);
  vetra_state.in_config = saved->in_config;
  vetra_state.forked = saved->forked;
  vetra_state.crash_scope = saved->scope;
  memcpy(vetra_state.check_line, saved->check_line, sizeof vetra_state.check_line);
  memcpy(vetra_state.skip_line, saved->skip_line, sizeof vetra_state.skip_line);
}

// The frames between the guard and the test call (this one, vetra_iterate,
// vetra_call_test and the header's invoker) hold nothing with a destructor; what is read after the
// jump is volatile or was set before sigsetjmp.
static void vetra_run_in_process(const VetraExecution* how, const VetraTest* test, const VetraParameter* params,
                                 const char* name, int capture_fd, VetraExecuted* out) {
  VetraReport* const report = &out->report;
  VetraSavedGuard outer;
  vetra_guard_save(&outer);
  volatile const int saved_stdout = vetra_replace_stdout(how->stdout_fd);
  volatile const int saved_stderr = vetra_replace_stderr(capture_fd);
  VetraCrashScope scope = {name, capture_fd, saved_stderr, how->guard->pid};
  vetra_state.in_config = true;
  vetra_state.forked = false;
  vetra_state.crash_scope = &scope;
  vetra_state.check_line[0] = vetra_state.check_line[1] = -1;
  vetra_state.skip_line[0] = vetra_state.skip_line[1] = -1;
  volatile const size_t cleanups = vetra_cleanups_depth();
  // The mask is not saved with the guard, which would cost a system call in
  // every configuration: a jump (out of a signal handler, say) puts back the
  // run's mask instead, so that no signal stays blocked.
  VetraErrorGuard guard;
  if (sigsetjmp(guard.buf, 0) == 0) {
    vetra_error_guard_set(&guard);
    vetra_iterate(how, test, params, report);
  } else {
    // The error exit left the iteration: its cleanups have yet to run.
    sigprocmask(SIG_SETMASK, &how->guard->mask, NULL);
    vetra_skip_guard_set(NULL);
    vetra_cleanups_run(cleanups);
    report->failed++;
  }
  // A wrapped malloc the test configured must not answer the runner's own
  // calls until the next configuration: the fakes are emptied here too,
  // whether the iterations ended or jumped out.
  vetra_fakes_reset();
  // A check's line is known to lie in the capture only when standard error
  // was the capture.
  if (saved_stderr != -1) {
    memcpy(out->check_line, vetra_state.check_line, sizeof out->check_line);
    memcpy(out->skip_line, vetra_state.skip_line, sizeof out->skip_line);
  }
  // The enclosing guard again (none outside a run), so an error exit
  // outside any configuration aborts instead of jumping into this frame.
  vetra_guard_restore(&outer);
  vetra_restore_stderr(saved_stderr);
  vetra_restore_stdout(saved_stdout);
}

// ---------------------------------------------------------------------------
// In a child.

static VETRA_NORETURN void vetra_child_main(const VetraExecution* how, const VetraTest* test,
                                            const VetraParameter* params, VetraReport* report, FILE* capture,
                                            int write_end) {
  // A guard armed by an enclosing in-process run belongs to the parent: a
  // failed check here must end this child, not jump into the parent's run.
  // Written only where they differ: each write costs the child a page.
  vetra_error_guard_set(NULL);
  vetra_state.in_config = true;
  vetra_state.forked = false;
  if (vetra_state.crash_scope != NULL)
    vetra_state.crash_scope = NULL;
  vetra_state.record_fd = write_end;
  vetra_state.record = report;
  vetra_state.check_line[0] = -1;
  vetra_state.skip_line[0] = -1;
  vetra_cleanups_floor_set(vetra_cleanups_depth());
  vetra_process_child_begins(how->guard);
  if (how->stdout_fd >= 0 && how->stdout_fd != STDOUT_FILENO) {
    vetra_sys_dup2(how->stdout_fd, STDOUT_FILENO);
    close(how->stdout_fd);  // the lane's, of which the child needs only the copy
  }
  // No copy of the real standard error is kept: a process the test starts
  // would inherit it and hold the runner's output open.
  fflush(stderr);
  vetra_sys_dup2(fileno(capture), STDERR_FILENO);
  vetra_iterate(how, test, params, report);

  if (!vetra_record_send()) {
    vetra_log_errno(VETRA_LOG_ERROR, "unable to write to pipe");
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
  int stopped_by;  // the signal that stopped the child, which was then ended; 0 for none
} VetraChildEnd;

// Reads what the pipe holds now, without waiting; false at its end. A
// record and the place of a check's line come in one write, so one read
// takes both; only a record cut short needs more.
static const ssize_t VETRA_REPORT_BYTES = sizeof(VetraReport);

static bool vetra_read_available(int read_end, VetraRecord* record, ssize_t* got) {
  char* bytes = reinterpret_cast<char*>(record);
  while (*got < VETRA_REPORT_BYTES || (*got > VETRA_REPORT_BYTES && *got < static_cast<ssize_t>(sizeof *record))) {
    const ssize_t n = vetra_read(read_end, bytes + *got, sizeof *record - static_cast<size_t>(*got));
    if (n < 0 && errno == EAGAIN)
      return true;
    if (n <= 0)
      return false;
    *got += n;
  }
  return true;
}

// The poll timeout in milliseconds until the deadline, at most slice
// (when it is not -1) where the child's end cannot be watched directly.
static int vetra_wait_slice(uint64_t deadline, int slice) {
  const uint64_t now = vetra_monotonic_now();
  if (now >= deadline)
    return 0;
  const uint64_t ms = (deadline - now + 999999u) / 1000000u;
  const int left = ms > 1000000u ? 1000000 : static_cast<int>(ms);
  return slice >= 0 && slice < left ? slice : left;
}

// Without a limit the child's end is waited for by itself, at once; the
// record it wrote before it ended waits in the pipe. A child that stops
// (SIGSTOP, say) would never end: it is ended with everything it started.
static void vetra_wait_end(pid_t child, VetraChildEnd* end) {
  for (;;) {
    const pid_t waited = waitpid(child, &end->status, WUNTRACED);
    if (waited == child && WIFSTOPPED(end->status)) {
      end->stopped_by = WSTOPSIG(end->status);
      vetra_kill_tree(child);  // which also reaps it
      end->waited = child;
      return;
    }
    if (waited >= 0 || errno != EINTR) {
      end->waited = waited;
      return;
    }
    if (vetra_interrupt_pending())
      vetra_interrupt_kill(child);
  }
}

// With a limit the record and the end are waited for together, in whichever
// order they come. The child's end is watched by itself (a pidfd), never by
// the end of the pipe, which a process the test started may hold open. At
// the deadline the child and every process it started are killed; a child
// that ends once the deadline has passed has timed out, whatever ended it.
static void vetra_wait_with_deadline(pid_t child, int read_end, uint64_t deadline, VetraRecord* report,
                                     VetraChildEnd* end) {
  const int pidfd = vetra_system_child_fd(child);
  bool pipe_open = true;
  for (;;) {
    if (vetra_interrupt_pending())
      vetra_interrupt_kill(child);
    struct pollfd fds[3] = {
        {pidfd, POLLIN, 0}, {vetra_interrupt_fd(), POLLIN, 0}, {pipe_open ? read_end : -1, POLLIN, 0}};
    const int timeout = vetra_wait_slice(deadline, pidfd >= 0 ? -1 : 10);
    if (timeout == 0) {
      vetra_kill_tree(child);
      end->waited = vetra_waitpid(child, &end->status, 0);
      end->timed_out = true;
      break;
    }
    if (poll(fds, 3, timeout) < 0)
      continue;  // interrupted: the loop looks at why
    if (pipe_open && fds[2].revents != 0)
      pipe_open = vetra_read_available(read_end, report, &end->got) && end->got < VETRA_REPORT_BYTES;
    if (pidfd >= 0 && fds[0].revents == 0)
      continue;
    const pid_t waited = waitpid(child, &end->status, WNOHANG);
    if (waited == child || (waited < 0 && errno != EINTR)) {
      end->waited = waited;
      end->timed_out = vetra_monotonic_now() >= deadline;
      break;
    }
  }
  if (pidfd >= 0)
    close(pidfd);
}

static void vetra_await_child(pid_t child, int read_end, uint64_t deadline, VetraRecord* report,
                              VetraChildEnd* end) {
  end->child = child;
  end->waited = -1;
  end->status = 0;
  end->got = 0;
  end->timed_out = false;
  end->stopped_by = 0;
  if (vetra_interrupt_pending())
    vetra_interrupt_kill(child);
  if (deadline == 0)
    vetra_wait_end(child, end);
  else
    vetra_wait_with_deadline(child, read_end, deadline, report, end);
  vetra_read_available(read_end, report, &end->got);
  // A child that died of the signal that interrupts the run (^C reaches the
  // whole process group) is part of the interruption: it gets no result.
  if (vetra_interrupt_pending())
    vetra_interrupt_kill(0);
}

// Whether a limit as given reads as the whole number one ("1", "01"): the
// one limit whose unit is singular ("1.0 seconds" keeps the plural).
static bool vetra_is_one(const char* text) {
  while (*text == '0')
    ++text;
  return strcmp(text, "1") == 0;
}

static void vetra_child_ended(const VetraExecution* how, const VetraChildEnd* end, VetraExecuted* out) {
  VetraReport* report = &out->report;
  const int status = end->status;
  if (end->timed_out) {
    vetra_executed_note(out, "timed out after %s %s", how->timeout_text,
                        vetra_is_one(how->timeout_text) ? "second" : "seconds");
    report->errored++;
    return;
  }
  if (end->stopped_by != 0) {
    vetra_executed_note(out, "child stopped by signal %d (%s)", end->stopped_by, strsignal(end->stopped_by));
    report->errored++;
    return;
  }
  if (end->waited == end->child && WIFEXITED(status)) {
    if (end->got < VETRA_REPORT_BYTES) {
      vetra_executed_note(out, "child exited unexpectedly with status %d", WEXITSTATUS(status));
      report->errored++;
    } else if (WEXITSTATUS(status) != 0) {
      vetra_executed_note(out, "child exited with status %d", WEXITSTATUS(status));
      report->errored++;
    }
    return;
  }
  if (WIFSIGNALED(status))
    vetra_executed_note(out, "child killed by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
  else if (WIFSTOPPED(status))
    vetra_executed_note(out, "child stopped by signal %d", WSTOPSIG(status));
  report->errored++;
}

// What the configuration was still waiting for when it ended: the notes of
// statements that had not ended, before the line that says how it ended.
static void vetra_running_notes_taken(VetraExecuted* out) {
  char text[512];
  while (vetra_running_note_take(text, sizeof text))
    vetra_executed_note(out, "%s", text);
}

static void vetra_run_in_child(const VetraExecution* how, const VetraTest* test, const VetraParameter* params,
                               VetraExecuted* out) {
  int ends[2] = {-1, -1};
  // Close-on-exec: a program the test starts must not hold the record's pipe.
  // Non-blocking, so that the parent never waits on the pipe itself (the 32
  // bytes always fit an empty pipe).
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    vetra_setup_failed(out, "unable to create pipe");
    out->report.errored = 1;
    return;
  }
  vetra_running_notes_share();
  const pid_t child = fork();
  if (child < 0) {
    const int fork_errno = errno;
    close(ends[0]);
    close(ends[1]);
    errno = fork_errno;
    vetra_setup_failed(out, "unable to fork");
    out->report.errored++;
    return;
  }
  if (child == 0) {
    close(ends[0]);
    vetra_child_main(how, test, params, &out->report, out->capture, ends[1]);
  }

  close(ends[1]);
  const uint64_t deadline = how->timeout != 0 ? vetra_monotonic_now() + how->timeout : 0;
  VetraChildEnd end;
  VetraRecord record;
  vetra_await_child(child, ends[0], deadline, &record, &end);
  if (end.got >= VETRA_REPORT_BYTES)
    out->report = record.report;
  if (end.got == static_cast<ssize_t>(sizeof record)) {
    memcpy(out->check_line, record.check_line, sizeof out->check_line);
    memcpy(out->skip_line, record.skip_line, sizeof out->skip_line);
  }
  vetra_running_notes_taken(out);
  vetra_child_ended(how, &end, out);
  close(ends[0]);
}

// ---------------------------------------------------------------------------

// Why a capture may lack what the test wrote: it reached the process's file
// size limit (the write past it failed, or killed the child), or its file
// system has no block left; 0 when neither.
static int vetra_capture_cut(int fd) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(vetra_capture_size(fd)) >= limit.rlim_cur)
    return EFBIG;
  return vetra_file_system_full(fd);
}

static void vetra_try_begins(VetraExecuted* out) {
  memset(&out->report, 0, sizeof out->report);
  out->check_line[0] = out->check_line[1] = -1;
  out->skip_line[0] = out->skip_line[1] = -1;
  out->lost[0] = '\0';
  out->capture_cut = 0;
}

// A try as it would end the configuration, were it the last.
static VetraClassified vetra_try_classified(const VetraExecuted* out, bool todo) {
  return vetra_classify(&out->report, out->check_line, 1, todo);
}

static bool vetra_try_failed(const VetraExecuted* out) { return vetra_try_classified(out, false).retried; }

// The try's folder, once the try has ended however it ended: kept for one
// that failed or erred when asked, else removed; what could not be removed
// is an error of the configuration's, named in its capture.
// Its buffers lie below the runner's frames, on stack pages that a fork has
// made copy-on-write: only a try that made a folder touches them.
static __attribute__((noinline)) void vetra_temp_folder_ends(const VetraExecution* how, VetraExecuted* out) {
  char path[PATH_MAX];
  if (!vetra_temp_try_folder(how->temp_root, path, sizeof path))
    return;
  if (how->keep_temp && vetra_try_classified(out, false).severity != NULL) {
    vetra_executed_temp_line(out, "Info: ", "kept the temporary folder %s", path);
    return;
  }
  char what[PATH_MAX];
  int error = 0;
  if (vetra_temp_remove(path, what, sizeof what, &error))
    return;
  vetra_executed_temp_line(out, "Error: ", "could not remove the temporary folder %s: %s: %s (%d)", path, what,
                           strerror(error), error);
  out->report.errored++;
}

static void vetra_temp_try_ends(const VetraExecution* how, VetraExecuted* out) {
  if (vetra_temp_try_made())
    vetra_temp_folder_ends(how, out);
}

static void vetra_try(const VetraExecution* how, const VetraTest* test, const VetraParameter* params, const char* name,
                      VetraExecuted* out) {
  vetra_temp_try_begins(how->temp_root);
  if (how->fork) {
    vetra_run_in_child(how, test, params, out);
    vetra_reap_strays();
  } else {
    vetra_run_in_process(how, test, params, name, fileno(out->capture), out);
    vetra_running_notes_taken(out);
  }
  vetra_temp_try_ends(how, out);
  // A write to a full file system fails in the test, unseen; a file system
  // with no block left when the configuration ends is the sign of it. Only
  // a capture that will be shown is asked about: one that did not simply
  // pass (a failure, an error, a TODO, an invalid result), or any with
  // --show-stderr.
  const bool todo = (test->options & VETRA_TEST_OPTION_TODO) != 0;
  if (how->shows_passing || todo || vetra_try_classified(out, false).shown)
    out->capture_cut = vetra_capture_cut(fileno(out->capture));
}

bool vetra_tried_next(int fd, off_t* at, VetraTried* tried, char* buf, size_t size) {
  unsigned char* const head = reinterpret_cast<unsigned char*>(&tried->head);
  if (fd < 0 || vetra_capture_read(fd, head, sizeof tried->head, *at) != sizeof tried->head)
    return false;
  const off_t message = *at + static_cast<off_t>(sizeof tried->head);
  const size_t want = tried->head.message_size < size ? tried->head.message_size : size - 1;
  const size_t got = vetra_capture_read(fd, reinterpret_cast<unsigned char*>(buf), want, message);
  buf[got] = '\0';
  tried->capture_begins = message + static_cast<off_t>(tried->head.message_size);
  *at = tried->capture_begins + static_cast<off_t>(tried->head.capture_size);
  return got == want;
}

// Appends the failed try to out->tried, made at the first: its head, its
// message and its capture, a long one as its two ends. A try that cannot be
// kept (no file, a full disk) is left out, and the tries go on.
static void vetra_tried_keep(VetraExecuted* out, bool error, const char* message) {
  if (out->tried == NULL)
    out->tried = vetra_temp_stream();
  if (out->tried == NULL)
    return;
  const int from = fileno(out->capture);
  const int to = fileno(out->tried);
  const off_t size = vetra_capture_size(from);
  const bool long_one = size > 2 * static_cast<off_t>(VETRA_TRIED_KEEPS);
  char note[96] = "";
  if (long_one)
    snprintf(note, sizeof note, "\n[vetra: %lld bytes left out]\n",
             static_cast<long long>(size - 2 * VETRA_TRIED_KEEPS));
  VetraTriedHead head;
  memset(&head, 0, sizeof head);
  head.message_size = static_cast<uint32_t>(strlen(message));
  head.error = error ? 1 : 0;
  head.capture_size = long_one ? 2 * VETRA_TRIED_KEEPS + strlen(note) : static_cast<uint64_t>(size);
  head.capture_cut = out->capture_cut;
  const off_t mark = vetra_capture_size(to);
  const bool kept =
      vetra_write_all(to, &head, sizeof head) && vetra_write_all(to, message, head.message_size) &&
      (long_one ? vetra_system_copy(from, 0, VETRA_TRIED_KEEPS, to) && vetra_write_all(to, note, strlen(note)) &&
                      vetra_system_copy(from, size - VETRA_TRIED_KEEPS, VETRA_TRIED_KEEPS, to)
                : vetra_system_copy(from, 0, size, to));
  // Half a try would misplace every one after it.
  if (!kept && (vetra_retry([&] { return ftruncate(to, mark); }) != 0 || lseek(to, mark, SEEK_SET) != mark)) {
    fclose(out->tried);
    out->tried = NULL;
  }
}

// A failed try that will be followed by another: what it said is kept for
// the flaky mark and the reports, and the capture starts again empty.
static bool vetra_try_again(VetraExecuted* out) {
  const VetraClassified failed = vetra_try_classified(out, false);
  const bool error = failed.verdict == VETRA_VERDICT_ERROR;
  char message[sizeof out->flaky_message];
  vetra_classified_message(&failed, fileno(out->capture), out->check_line, message, sizeof message);
  if (out->tries == 1) {
    out->flaky_error = error;
    snprintf(out->flaky_message, sizeof out->flaky_message, "%s", message);
  }
  fflush(out->capture);
  vetra_tried_keep(out, error, message);
  if (!vetra_capture_emptied(out->capture))
    return false;
  vetra_try_begins(out);
  out->tries++;
  return true;
}

bool vetra_capture_emptied(FILE* capture) {
  const int fd = fileno(capture);
  if (fflush(capture) != 0 || fd < 0)
    return false;
  if (vetra_capture_size(fd) != 0 && vetra_retry([&] { return ftruncate(fd, 0); }) != 0)
    return false;
  // A test may have moved the offset without writing: the next one starts
  // at the first byte all the same.
  return fseek(capture, 0, SEEK_SET) == 0;
}

// The skip's guard is set in every iteration, in a child too: the runner
// calls sigsetjmp once first, so that no child repeats the symbol's lazy
// lookup (which a child's copy of the tables would never hand back).
// Out of line, so that its buffer never widens the runner's frame, whose
// stack pages each fork makes copy-on-write.
static __attribute__((noinline)) void vetra_jump_resolve(void) {
  sigjmp_buf once;
  if (sigsetjmp(once, 0) != 0)
    abort();  // never jumped to
}

static bool vetra_jump_resolved;

void vetra_execute(const VetraExecution* how, const VetraTest* test, const VetraParameter* params, const char* name,
                   FILE* capture, VetraExecuted* out) {
  if (!vetra_jump_resolved) {
    vetra_jump_resolve();
    vetra_jump_resolved = true;
  }
  vetra_try_begins(out);
  out->setup_error = NULL;
  out->setup_errno = 0;
  out->tries = 1;
  out->flaky_error = false;
  out->flaky_message[0] = '\0';
  out->tried = NULL;
  // Timed on the monotonic clock only when asked, so a run without reports
  // reads the clocks exactly as one before them did.
  const uint64_t start = how->timed ? vetra_monotonic_now() : 0;
  // In process, a capture is known to be the runner's alone afterwards only
  // when no process was made meanwhile (one would hold it as its standard
  // error); forked, when no process of the configuration's is left.
  const uint64_t tasks = how->fork ? 0 : vetra_system_tasks_made(how->tasks_fd);
  out->capture_reusable = false;
  out->capture = capture != NULL ? capture : vetra_temp_stream();
  if (out->capture == NULL || fileno(out->capture) < 0) {
    vetra_setup_failed(out, "unable to create buffer for stderr");
    out->report.errored = 1;
  } else {
    // A TODO test is expected to fail: it is never tried again.
    const uint32_t tries = (test->options & VETRA_TEST_OPTION_TODO) ? 1 : how->retries + 1;
    // What a failed try left running (a helper in the background) ends
    // before the next try, which it could disturb.
    const size_t strays = tries > 1 ? vetra_try_strays_begin(!how->fork) : SIZE_MAX;
    vetra_try(how, test, params, name, out);
    while (vetra_try_failed(out) && out->tries < tries && !vetra_interrupt_pending()) {
      vetra_try_strays_kill(strays);
      if (!vetra_try_again(out))
        break;
      vetra_try(how, test, params, name, out);
    }
    vetra_try_strays_end(strays);
    out->capture_reusable = how->fork ? vetra_process_none_left() : tasks != 0 && vetra_system_tasks_made(how->tasks_fd) == tasks;
  }
  out->elapsed = how->timed ? vetra_monotonic_now() - start : 0;
}
