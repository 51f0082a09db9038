// vetra: the entry points. Settings are read, then the action they ask for
// is done: the help text, the listing, or a run, which opens the consumers,
// guards the process, hands the walk to the scheduler, and puts back what
// it changed.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vetra/vetra_walk.h"

// Noted in every child that fork makes, the framework's own included, which
// then says it is the configuration's process.
static void vetra_note_fork(void) { vetra_state.forked = true; }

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
    vetra_log_errno(VETRA_LOG_WARNING, message);
  }
  if (fd >= 0)
    close(fd);
}

static void vetra_premature_exit_done(void) {
  const char* path = vetra_getenv("TEST_PREMATURE_EXIT_FILE");
  if (path != NULL)
    unlink(path);
}

// Finishes every consumer, in order; false when one lost something.
static bool vetra_consumers_finish(VetraConsumer* consumers, int count, const VetraReport* totals) {
  bool written = true;
  for (int i = 0; i < count; ++i)
    written = consumers[i].finish(consumers[i].self, totals) && written;
  return written;
}

static void vetra_reports_abandon(VetraConsumer* junit, VetraConsumer* tap) {
  if (junit != NULL)
    vetra_report_abandon(junit);
  if (tap != NULL)
    vetra_report_abandon(tap);
}

// The console and the reports asked for, opened before anything runs so
// that a report that cannot be written fails the run at once.
static bool vetra_consumers_open(const VetraSettings* s, VetraConsumer* consumers, int* count) {
  *count = 0;
  vetra_console_open(&consumers[(*count)++], s);
  VetraConsumer* junit = NULL;
  VetraConsumer* tap = NULL;
  if (s->junit_path != NULL) {
    if (!vetra_junit_open(&consumers[*count], s, s->junit_path))
      return false;
    junit = &consumers[(*count)++];
  }
  if (s->tap_path != NULL) {
    if (!vetra_tap_open(&consumers[*count], s, s->tap_path)) {
      vetra_reports_abandon(junit, NULL);
      return false;
    }
    tap = &consumers[(*count)++];
  }
  // Two reports on one file would leave one of them: the run is refused.
  const char* junit_file = junit != NULL ? vetra_report_file(junit) : NULL;
  const char* tap_file = tap != NULL ? vetra_report_file(tap) : NULL;
  if (junit_file != NULL && tap_file != NULL && strcmp(junit_file, tap_file) == 0) {
    vetra_log_line(VETRA_LOG_ERROR, "--junit and --tap name the same file '%s'", s->junit_path);
    vetra_reports_abandon(junit, tap);
    return false;
  }
  return true;
}

// The configurations at once: one under --no-fork, where limits and lanes
// cannot apply (each is warned about), and one per processor for 0.
static uint32_t vetra_effective_jobs(const VetraSettings* s) {
  if (!s->fork) {
    if (s->timeout != 0)
      vetra_log_line(VETRA_LOG_WARNING, "%s", "a time limit cannot be enforced under --no-fork; running without one");
    if (s->jobs != 1)
      vetra_log_line(VETRA_LOG_WARNING, "%s", "parallel jobs are ignored under --no-fork");
    return 1;
  }
  if (s->jobs != 0)
    return s->jobs;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<uint32_t>(online < 1024 ? online : 1024) : 1;
}

// The interruption signals of a forked run whenever no round's guard
// stands: from the opening of the reports until the first round's guard
// stands, from just before one round's guard comes down until the next
// one's stands, and after the last round until the reports are complete.
// One that comes before a round ends the run in that round, as during it;
// one after the last ends the run once nothing is left half written;
// never the program's disposition while a report is open.
typedef struct {
  bool held;
  sigset_t before;
} VetraHeldInterrupts;

static void vetra_hold_interrupts(VetraHeldInterrupts* held) {
  if (held->held)
    return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  held->held = sigprocmask(SIG_BLOCK, &set, &held->before) == 0;
}

static void vetra_release_interrupts(VetraHeldInterrupts* held) {
  if (held->held)
    sigprocmask(SIG_SETMASK, &held->before, NULL);
  held->held = false;
}

// The interruption handlers stand for the length of the run, with the crash
// handlers in process and the subreaper forked, so that whatever the tests
// started ends with the run. Returns how many tests the walk selected; ran
// takes how many of them this shard ran.
static uint64_t vetra_run_guarded(const VetraSettings* s, VetraConsumer* consumers, int count, VetraReport* totals,
                                  uint64_t* uncounted, uint64_t* ran, VetraHeldInterrupts* held) {
  const uint32_t jobs = vetra_effective_jobs(s);
  VetraProcessGuard guard;
  vetra_process_begin(&guard, s->fork);
  // Only now may a held signal come, to the run's own handler.
  vetra_release_interrupts(held);
  VetraScheduler scheduler;
  vetra_scheduler_begin(&scheduler, s, &guard, consumers, count, jobs);
  const uint64_t selected = vetra_walk_run(s, &scheduler, ran);
  vetra_scheduler_end(&scheduler);
  vetra_hold_interrupts(held);
  vetra_process_end(&guard);
  *totals = scheduler.totals;
  *uncounted += scheduler.uncounted;
  return selected;
}

// "no test matches ...", naming what selected none.
static void vetra_nothing_selected(const VetraSettings* s) {
  if (s->rerun_failed_path != NULL) {
    vetra_log_line(VETRA_LOG_ERROR, "no test matches the failed configurations in '%s'", s->rerun_failed_path);
    return;
  }
  size_t size = 0;
  for (const char* const* name = s->tests; name != NULL && *name != NULL; ++name)
    size += strlen(*name) + 4;
  char* names = static_cast<char*>(malloc(size + 1));
  if (names == NULL) {
    vetra_log_line(VETRA_LOG_ERROR, "no test matches what was given");
    return;
  }
  names[0] = '\0';
  for (const char* const* name = s->tests; name != NULL && *name != NULL; ++name) {
    if (name != s->tests)
      strcat(names, ", ");
    strcat(names, "'");
    strcat(names, *name);
    strcat(names, "'");
  }
  if (names[0] != '\0' && s->filter != NULL)
    vetra_log_line(VETRA_LOG_ERROR, "no test matches the names %s and the filter '%s'", names, s->filter);
  else if (names[0] != '\0')
    vetra_log_line(VETRA_LOG_ERROR, "no test matches the names %s", names);
  else if (s->filter != NULL)
    vetra_log_line(VETRA_LOG_ERROR, "no test matches the filter '%s'", s->filter);
  else
    vetra_log_line(VETRA_LOG_ERROR, "no test matches: the program has none");
  free(names);
}

static void vetra_add_totals(VetraReport* sum, const VetraReport* round) {
  sum->successful += round->successful;
  sum->skipped += round->skipped;
  sum->failed += round->failed;
  sum->errored += round->errored;
  sum->cpu_clock += round->cpu_clock;
  sum->wall_clock += round->wall_clock;
}

// A round's start and end: to every consumer when the run has rounds, and
// to those that ask for rounds when it is one.
static void vetra_round_begins(VetraConsumer* consumers, int count, const VetraRound* round) {
  for (int i = 0; i < count; ++i)
    if (round->repeated || consumers[i].needs.rounds)
      consumers[i].round_begins(consumers[i].self, round);
}

static void vetra_round_ends(VetraConsumer* consumers, int count, const VetraRound* round,
                             const VetraReport* totals) {
  for (int i = 0; i < count; ++i)
    if (round->repeated || consumers[i].needs.rounds)
      consumers[i].round_ends(consumers[i].self, round, totals);
}

// Every round of the run (one without --repeat; without an end under
// --until-fail alone), each an event that begins and ends for the
// consumers. Shuffled rounds take the seed after the last round's, so that
// each round can be run again alone with its own seed.
static bool vetra_rounds(const VetraSettings* s, VetraConsumer* consumers, int count, VetraReport* all,
                         uint64_t* uncounted, VetraHeldInterrupts* held) {
  const bool endless = s->repeat == 0 && s->until_fail;
  const unsigned long long rounds = s->repeat != 0 ? s->repeat : 1;
  bool passed = true;
  for (unsigned long long r = 1; endless || r <= rounds; ++r) {
    VetraSettings settings = *s;
    if (s->shuffle)
      settings.seed = s->seed + static_cast<uint32_t>(r - 1);
    const VetraRound round = {r, endless ? 0 : rounds, s->repeat != 0 || endless, settings.seed};
    vetra_round_begins(consumers, count, &round);
    VetraReport totals = {0, 0, 0, 0, 0, 0};
    uint64_t ran = 0;
    const uint64_t selected = vetra_run_guarded(&settings, consumers, count, &totals, uncounted, &ran, held);
    vetra_round_ends(consumers, count, &round, &totals);
    vetra_add_totals(all, &totals);
    if (s->no_tests_error && selected == 0) {
      vetra_nothing_selected(s);
      return false;
    }
    const bool failed = totals.failed != 0 || totals.errored != 0;
    passed = passed && !failed;
    if (failed && s->until_fail) {
      char name[48];
      vetra_round_name(r, endless ? 0 : rounds, name, sizeof name);
      vetra_log_line(VETRA_LOG_ERROR, "round %s failed; --seed 0x%08x%s runs it again", name, settings.seed,
                     s->shuffle ? " --shuffle" : "");
      break;
    }
    // A run with nothing to run has nothing that a later round could fail.
    if (endless && ran == 0)
      break;
  }
  return passed;
}

static int vetra_run(VetraSettings* s, VetraHeldInterrupts* held) {
  if (!vetra_settings_for_run(s))
    return EXIT_FAILURE;
  VetraConsumer consumers[3];
  int count = 0;
  const bool xfsz = vetra_xfsz_hold();
  vetra_hold_interrupts(held);
  if (!vetra_consumers_open(s, consumers, &count)) {
    vetra_xfsz_release(xfsz);
    return EXIT_FAILURE;
  }
  vetra_touch("TEST_SHARD_STATUS_FILE");
  vetra_touch("TEST_PREMATURE_EXIT_FILE");
  vetra_walk_rerun_note(s);
  fflush(stderr);
  VetraReport totals = {0, 0, 0, 0, 0, 0};
  uint64_t uncounted = 0;
  const bool passed = vetra_rounds(s, consumers, count, &totals, &uncounted, held);
  const bool written = vetra_consumers_finish(consumers, count, &totals);
  vetra_premature_exit_done();
  vetra_xfsz_release(xfsz);
  if (!written || !passed)
    return EXIT_FAILURE;
  // VETRA_SKIPPED_STATUS: a run that skipped all it ran says so in its status.
  const bool all_skipped = totals.skipped != 0 && totals.successful == 0 && uncounted == 0;
  return s->skipped_status != 0 && all_skipped ? static_cast<int>(s->skipped_status) : EXIT_SUCCESS;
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
  vetra_log_errno(VETRA_LOG_ERROR, "unable to write to standard output");
  return EXIT_FAILURE;
}

extern "C" int vetra_suite_main_custom(const VetraSuite* suite, void* user_data, int argc, const char* const argv[],
                                       const VetraArgument arguments[]) {
  if (suite == NULL) {
    vetra_log_line(VETRA_LOG_ERROR, "%s", "no test suite given");
    return EXIT_FAILURE;
  }
  static bool fork_noted = false;
  if (!fork_noted)
    fork_noted = pthread_atfork(NULL, NULL, vetra_note_fork) == 0;
  VetraSettings settings;
  VetraHeldInterrupts held = {false, {}};
  int result = EXIT_FAILURE;
  const VetraAction action = vetra_settings_read(&settings, suite, user_data, argc, argv, arguments);
  switch (action) {
    case VETRA_ACTION_RUN:
      result = vetra_run(&settings, &held);
      break;
    case VETRA_ACTION_HELP:
      vetra_settings_print_help(&settings);
      result = EXIT_SUCCESS;
      break;
    case VETRA_ACTION_LIST:
      if (settings.list_configurations)
        vetra_walk_list_configurations(&settings);
      else
        vetra_walk_list(&settings, false);
      result = EXIT_SUCCESS;
      break;
    case VETRA_ACTION_LIST_PARAMS:
      vetra_walk_list(&settings, true);
      result = EXIT_SUCCESS;
      break;
    case VETRA_ACTION_REJECTED:
      break;
  }
  // VETRA_EXIT_WITH_RESULT: the run's result is the program's exit status,
  // whatever main does with it (a main that returns 0 regardless); a
  // command line or a setting refused before the switch was taken fails so
  // too, when the switch reads 1.
  const char* const asked = settings.variables.exit_with_result;
  const bool exits = (action == VETRA_ACTION_RUN && settings.exit_with_result) ||
                     (action == VETRA_ACTION_REJECTED && asked != NULL && strcmp(asked, "1") == 0);
  vetra_settings_free(&settings);
  result = vetra_check_stdout(result);
  fflush(stderr);
  vetra_release_interrupts(&held);
  if (exits)
    exit(result);
  return result;
}

extern "C" int vetra_suite_main(const VetraSuite* suite, void* user_data, int argc, const char* const argv[]) {
  return vetra_suite_main_custom(suite, user_data, argc, argv, NULL);
}
