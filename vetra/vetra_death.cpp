// vetra: death checks. The statement runs in a child of the test's process,
// with a standard error of its own and standard output thrown away; the
// test's process waits for it and judges how it ended. A child that crashes
// dies of its signal: the crash handlers report only for the process that
// runs the configuration.
#include <fcntl.h>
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

// The failure a death check found, reported by vetra_death_end once the
// check's own message (if any) is made; and in the statement's child, where
// it says that the statement returned.
static thread_local struct {
  char* message;
  const char* file;
  int line;
} vetra_death;
static int vetra_death_marker = -1;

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

// ---------------------------------------------------------------------------
// While the statement runs, the test's capture ends with a line that names
// it: a configuration ended meanwhile (at its time limit) says what it was
// waiting for. The line goes once the statement has ended. Returns where it
// starts, or -1 when standard error is no file of ours to cut.
static off_t vetra_running_note(const char* file, int line, const char* statement, off_t* end) {
  struct stat st;
  fflush(stderr);
  if (fstat(STDERR_FILENO, &st) != 0 || !S_ISREG(st.st_mode))
    return -1;
  const off_t at = lseek(STDERR_FILENO, 0, SEEK_CUR);
  char* note = vetra_format("Error: %s:%d: `%s` had not ended when the test did\n", file, line, statement);
  const bool written = at >= 0 && note != NULL && vetra_write_all(STDERR_FILENO, note, strlen(note));
  free(note);
  *end = lseek(STDERR_FILENO, 0, SEEK_CUR);
  return written ? at : -1;
}

static void vetra_running_note_remove(off_t at, off_t end) {
  // Only when nothing came after it: another thread's output stays.
  if (at < 0 || lseek(STDERR_FILENO, 0, SEEK_CUR) != end)
    return;
  if (vetra_retry([&] { return ftruncate(STDERR_FILENO, at); }) == 0)
    lseek(STDERR_FILENO, at, SEEK_SET);
}

// ---------------------------------------------------------------------------
// How the statement ended, as the failure lines say it.
typedef struct {
  bool waited;
  bool returned;
  int status;
} VetraDeathEnd;

static char* vetra_expected_text(VetraDeathKind kind, int expected) {
  if (kind == VETRA_DEATH_EXITS)
    return vetra_format("exit with status %d", expected);
  if (expected == 0)
    return vetra_format("be killed by a signal");
  return vetra_format("be killed by signal %d (%s)", expected, strsignal(expected));
}

static char* vetra_ending_text(const VetraDeathEnd* end) {
  if (end->returned)
    return vetra_format("returned");
  if (WIFEXITED(end->status))
    return vetra_format("exited with status %d", WEXITSTATUS(end->status));
  return vetra_format("was killed by signal %d (%s)", WTERMSIG(end->status), strsignal(WTERMSIG(end->status)));
}

static bool vetra_ended_as_expected(const VetraDeathEnd* end, VetraDeathKind kind, int expected) {
  if (end->returned)
    return false;
  if (kind == VETRA_DEATH_EXITS)
    return WIFEXITED(end->status) && WEXITSTATUS(end->status) == expected;
  return WIFSIGNALED(end->status) && (expected == 0 || WTERMSIG(end->status) == expected);
}

// The whole of what the statement wrote to its standard error, as a string.
static char* vetra_read_all(FILE* file) {
  fflush(file);
  struct stat st;
  if (fstat(fileno(file), &st) != 0)
    return NULL;
  const size_t size = static_cast<size_t>(st.st_size);
  char* text = static_cast<char*>(malloc(size + 1));
  if (text == NULL)
    return NULL;
  size_t got = 0;
  while (got < size) {
    const ssize_t n = vetra_retry([&] { return pread(fileno(file), text + got, size - got, static_cast<off_t>(got)); });
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  text[got] = '\0';
  return text;
}

// The failure's text for how the statement ended, or null when it passed.
static const int VETRA_PATTERN_FLAGS = REG_EXTENDED | REG_NOSUB | REG_NEWLINE;

// regcomp's message for a pattern it refuses; null for a valid one.
static char* vetra_pattern_invalid(const char* pattern) {
  regex_t compiled;
  const int rc = regcomp(&compiled, pattern, VETRA_PATTERN_FLAGS);
  if (rc == 0) {
    regfree(&compiled);
    return NULL;
  }
  char why[256];
  regerror(rc, &compiled, why, sizeof why);
  return vetra_format("%s", why);
}

// Whether text holds a match of pattern, known to be valid.
static bool vetra_pattern_found(const char* pattern, const char* text) {
  regex_t compiled;
  if (regcomp(&compiled, pattern, VETRA_PATTERN_FLAGS) != 0)
    return false;
  const bool found = regexec(&compiled, text, 0, NULL, 0) == 0;
  regfree(&compiled);
  return found;
}

static char* vetra_judge(const char* statement, VetraDeathKind kind, int expected, const char* pattern,
                         const VetraDeathEnd* end, FILE* err) {
  if (!end->waited)
    return vetra_format("`%s`: its process could not be waited for", statement);
  char* ending = vetra_ending_text(end);
  char* message = NULL;
  if (!vetra_ended_as_expected(end, kind, expected)) {
    char* wanted = vetra_expected_text(kind, expected);
    message = vetra_format("`%s` was expected to %s, but it %s", statement, wanted != NULL ? wanted : "?",
                           ending != NULL ? ending : "?");
    free(wanted);
  } else if (pattern != NULL) {
    char* written = vetra_read_all(err);
    if (written == NULL || !vetra_pattern_found(pattern, written)) {
      char* shown = written != NULL ? vetra_string_text(written, SIZE_MAX) : NULL;
      message = vetra_format("`%s` %s, but its standard error did not match '%s': %s", statement,
                             ending != NULL ? ending : "?", pattern, shown != NULL ? shown : "(unreadable)");
      free(shown);
    }
    free(written);
  }
  free(ending);
  return message;
}

// ---------------------------------------------------------------------------

// In the child: the statement's own standard error and no standard output,
// and nothing of it reaches the test's record. A failed check aborts here.
static void vetra_death_child(int err_fd, int null_fd, int marker) {
  dup2(err_fd, STDERR_FILENO);
  dup2(null_fd, STDOUT_FILENO);
  vetra_state.forked = true;
  vetra_state.record_fd = -1;
  vetra_death_marker = marker;
}

static int vetra_death_failed(char* message) {
  vetra_death.message = message != NULL ? message : vetra_format("death check failed (no memory for its message)");
  return VETRA_DEATH_FAILED;
}

extern "C" int vetra_death_begin(const char* file, int line, const char* statement, VetraDeathKind kind,
                                 int expected, const char* pattern) {
  free(vetra_death.message);
  vetra_death.message = NULL;
  vetra_death.file = file;
  vetra_death.line = line;
  // The pattern is tried before the fork and compiled for use after it, so
  // that the child, which may leave by exit, holds none of it (a leak check
  // at its exit would count it).
  const bool matched = pattern != NULL && pattern[0] != '\0';
  if (matched) {
    char* invalid = vetra_pattern_invalid(pattern);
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
  FILE* err = vetra_temp_stream();
  int marker[2] = {-1, -1};
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Read once the child has ended, without waiting for a process the
  // statement started that still holds the pipe.
  const bool ready = err != NULL && null_fd >= 0 && pipe2(marker, O_CLOEXEC | O_NONBLOCK) == 0;
  const int setup_errno = ready ? 0 : errno;
  // Buffered output goes out once, before the fork, never from both sides.
  fflush(NULL);
  off_t note_end = -1;
  const off_t note = ready ? vetra_running_note(file, line, statement, &note_end) : -1;
  const pid_t child = ready ? vetra_process_fork() : -1;
  if (child == 0) {
#ifdef VETRA_LEAK_CHECKED
    vetra_death_child_of_threads = threads > 1;
#endif
    close(marker[0]);
    vetra_death_child(fileno(err), null_fd, marker[1]);
    close(null_fd);
    return VETRA_DEATH_RUN;
  }
  const int fork_errno = errno;
  VetraDeathEnd end = {false, false, 0};
  if (child > 0) {
    close(marker[1]);
    marker[1] = -1;
    end.waited = vetra_process_wait(child, &end.status) == child;
    char said = 0;
    end.returned = vetra_read(marker[0], &said, 1) == 1;
  }
  vetra_running_note_remove(note, note_end);
  char* message = NULL;
  if (child < 0) {
    message = vetra_format("`%s`: unable to start its process: %s", statement,
                           strerror(ready ? fork_errno : setup_errno));
  } else {
    message = vetra_judge(statement, kind, expected, matched ? pattern : NULL, &end, err);
  }
  for (int fd : marker)
    if (fd >= 0)
      close(fd);
  if (null_fd >= 0)
    close(null_fd);
  if (err != NULL)
    fclose(err);
  return message != NULL ? vetra_death_failed(message) : VETRA_DEATH_PASSED;
}

extern "C" void vetra_death_returned(void) {
  if (vetra_death_marker >= 0)
    vetra_write_all(vetra_death_marker, "R", 1);
  _exit(EXIT_SUCCESS);
}

extern "C" void vetra_death_end(bool fatal) {
  if (vetra_death.message == NULL)
    return;
  // The fatal form does not come back: the text is copied out first.
  char text[4096];
  snprintf(text, sizeof text, "%s", vetra_death.message);
  free(vetra_death.message);
  vetra_death.message = NULL;
  if (fatal)
    vetra_check_failed_message(vetra_death.file, vetra_death.line, text);
  vetra_expect_failed_message(vetra_death.file, vetra_death.line, text);
}
