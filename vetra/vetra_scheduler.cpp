// vetra: the scheduler. The run's totals, the outcome record and the order
// in which consumers see a run; it provides what the consumers need. A serial configuration runs
// at once; a parallel one goes to a lane and its event waits in the ring
// until it and everything before it are done, so that every consumer sees
// the serial run's order.
#include "vetra/vetra_scheduler.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "vetra/vetra_system.h"

enum { VETRA_EVENT_TEST, VETRA_EVENT_PARAMS, VETRA_EVENT_CONFIG };

static VetraEvent* vetra_event(VetraScheduler* s, uint64_t index) { return &s->ring[index % s->capacity]; }

static void vetra_consumers_flush(VetraScheduler* s) {
  for (int i = 0; i < s->consumer_count; ++i)
    s->consumers[i].flush(s->consumers[i].self);
}

// ---------------------------------------------------------------------------
// The outcome record.

static void vetra_add_to_total(VetraReport* totals, VetraTotal total) {
  switch (total) {
    case VETRA_TOTAL_SUCCESSFUL:
      totals->successful++;
      break;
    case VETRA_TOTAL_FAILED:
      totals->failed++;
      break;
    case VETRA_TOTAL_ERRORED:
      totals->errored++;
      break;
    case VETRA_TOTAL_SKIPPED:
      totals->skipped++;
      break;
    case VETRA_TOTAL_NONE:
      break;
  }
}

// A serial run keeps one capture while no process of a configuration's can
// still write to it: emptied and rewound, it serves the next, so that a
// configuration creates no file. Otherwise the next gets a fresh one.
static void vetra_capture_done(VetraScheduler* s, VetraExecuted* x) {
  if (x->capture == NULL)
    return;
  if (s->lanes == NULL && s->spare_capture == NULL && x->capture_reusable && vetra_capture_emptied(x->capture))
    s->spare_capture = x->capture;
  else
    fclose(x->capture);
  x->capture = NULL;
}

// A configuration's end: classified once, counted, and the record, built
// once, to every consumer.
static void vetra_config_ends(VetraScheduler* s, VetraEvent* e) {
  VetraExecuted* x = &e->result.executed;
  VetraOutcomeRecord record;
  record.tries = x->tries > 0 ? x->tries : 1;
  record.classified =
      vetra_classify(&x->report, x->check_line, record.tries, (e->test->options & VETRA_TEST_OPTION_TODO) != 0);
  vetra_add_to_total(&s->totals, record.classified.total);
  if (record.classified.total == VETRA_TOTAL_NONE)
    s->uncounted++;
  if (record.classified.note != NULL && x->capture != NULL)
    vetra_executed_note(x, "%s", record.classified.note);
  if (x->capture != NULL)
    fflush(x->capture);
  record.name = e->name;
  record.suite = e->suite;
  record.params = e->params;
  record.report = &x->report;
  record.elapsed = x->elapsed;
  record.capture_fd = x->capture != NULL ? fileno(x->capture) : -1;
  record.out_fd = e->result.out != NULL ? fileno(e->result.out) : -1;
  record.captured = e->result.captured;
  record.lost = x->lost;
  record.capture_cut = x->capture_cut;
  record.flaky_error = x->flaky_error;
  record.flaky_message = x->flaky_message;
  record.tried_fd = x->tried != NULL ? fileno(x->tried) : -1;
  record.setup_error = x->setup_error;
  record.setup_errno = x->setup_errno;
  record.job_end = e->result.job_end;
  record.check_line[0] = x->check_line[0];
  record.check_line[1] = x->check_line[1];
  record.skip_line[0] = x->skip_line[0];
  record.skip_line[1] = x->skip_line[1];
  record.serial = ++s->records;
  for (int i = 0; i < s->consumer_count; ++i)
    s->consumers[i].config_ends(s->consumers[i].self, &record);
  vetra_capture_done(s, x);
  if (x->tried != NULL)
    fclose(x->tried);
  if (e->result.out != NULL)
    fclose(e->result.out);
  free(e->result.job_end);
}

static void vetra_event_begins(VetraScheduler* s, const VetraEvent* e) {
  for (int i = 0; i < s->consumer_count; ++i) {
    const VetraConsumer* c = &s->consumers[i];
    if (e->kind == VETRA_EVENT_TEST)
      c->test_begins(c->self, e->name);
    else if (e->kind == VETRA_EVENT_PARAMS)
      c->params_begin(c->self);
    else
      c->config_begins(c->self, e->params);
  }
}

static void vetra_event_free(VetraEvent* e) {
  if (e->owned) {
    free(const_cast<char*>(e->name));
    free(const_cast<char*>(e->suite));
    free(const_cast<VetraParameter*>(e->params));
  }
}

// Sends out every event whose turn has come.
static void vetra_deliver(VetraScheduler* s) {
  while (s->head < s->tail) {
    VetraEvent* e = vetra_event(s, s->head);
    if (!e->begun) {
      vetra_event_begins(s, e);
      e->begun = true;
    }
    if (e->kind == VETRA_EVENT_CONFIG) {
      if (!e->done)
        return;
      vetra_config_ends(s, e);
    }
    vetra_event_free(e);
    s->head++;
  }
}

// ---------------------------------------------------------------------------
// The ring.

// Waits until some lane answers, then sends out what has become ready.
static void vetra_wait_lanes(VetraScheduler* s) {
  size_t count = 0;
  VetraLaneDone* done = vetra_lanes_collect(s->lanes, &count);
  for (size_t i = 0; i < count; ++i) {
    VetraEvent* e = vetra_event(s, done[i].ticket);
    e->result = done[i];
    e->done = true;
  }
  vetra_deliver(s);
}

static void vetra_drain(VetraScheduler* s) {
  vetra_deliver(s);
  while (s->lanes != NULL && s->head < s->tail)
    vetra_wait_lanes(s);
}

// A serial run's one slot is always free here: each of its events went out
// before the walk could announce the next.
static VetraEvent* vetra_reserve(VetraScheduler* s, int kind) {
  while (s->lanes != NULL && s->tail - s->head >= s->capacity)
    vetra_wait_lanes(s);
  // Field by field: the execution fills the rest, and clearing the whole
  // record would cost every configuration its kilobyte of lost lines.
  VetraEvent* e = vetra_event(s, s->tail++);
  e->kind = kind;
  e->begun = e->done = e->owned = false;
  e->test = NULL;
  e->params = NULL;
  e->name = e->suite = NULL;
  e->result.ticket = 0;
  e->result.captured = false;
  e->result.out = NULL;
  e->result.job_end = NULL;
  return e;
}

static VetraParameter* vetra_copy_params(const VetraParameter* params) {
  if (params == NULL)
    return NULL;
  size_t count = 0;
  while (params[count].name != NULL)
    ++count;
  VetraParameter* copy = static_cast<VetraParameter*>(calloc(count + 1, sizeof *copy));
  if (copy != NULL)
    memcpy(copy, params, count * sizeof *copy);
  return copy;
}

// An event that waits for lanes outlives the walk's names: it keeps copies.
static bool vetra_event_names(VetraScheduler* s, VetraEvent* e, const char* name, const char* suite,
                              const VetraParameter* params) {
  if (s->lanes == NULL) {
    e->name = name;
    e->suite = suite;
    e->params = params;
    return true;
  }
  e->owned = true;
  e->name = vetra_copy_string(name);
  e->suite = vetra_copy_string(suite);
  e->params = s->needs.params ? vetra_copy_params(params) : NULL;
  return e->name != NULL && e->suite != NULL && (params == NULL || !s->needs.params || e->params != NULL);
}

// ---------------------------------------------------------------------------
// The walk's side.

void vetra_scheduler_test_begins(VetraScheduler* s, const char* name) {
  VetraEvent* e = vetra_reserve(s, VETRA_EVENT_TEST);
  e->owned = s->lanes != NULL;
  e->name = e->owned ? vetra_copy_string(name) : name;
  if (e->name == NULL) {
    e->owned = false;
    e->name = "";
  }
  vetra_deliver(s);
}

void vetra_scheduler_params_begin(VetraScheduler* s) {
  vetra_reserve(s, VETRA_EVENT_PARAMS);
  vetra_deliver(s);
}

// With TAP on standard output, what a test writes there is kept apart, so
// that it cannot break the stream; the report gives it as comments.
static void vetra_run_serial(VetraScheduler* s, VetraEvent* e) {
  vetra_deliver(s);
  fflush(stdout);
  vetra_consumers_flush(s);
  VetraExecution how = s->execution;
  if (s->needs.separate_stdout) {
    e->result.out = vetra_temp_stream();
    how.stdout_fd = e->result.out != NULL ? fileno(e->result.out) : -1;
  }
  FILE* const capture = s->spare_capture;
  s->spare_capture = NULL;
  vetra_execute(&how, e->test, e->params, e->name, capture, &e->result.executed);
  e->result.captured = e->result.executed.capture != NULL;
  e->done = true;
  vetra_deliver(s);
}

static void vetra_handed_over_not(VetraEvent* e) {
  VetraExecuted* x = &e->result.executed;
  memset(&x->report, 0, sizeof x->report);
  x->check_line[0] = x->check_line[1] = -1;
  x->skip_line[0] = x->skip_line[1] = -1;
  x->capture = NULL;
  x->capture_reusable = false;
  x->elapsed = 0;
  x->lost[0] = '\0';
  x->capture_cut = 0;
  x->tries = 1;
  x->flaky_message[0] = '\0';
  x->tried = NULL;
  e->result.executed.setup_error = "unable to hand the configuration to a parallel job";
  e->result.executed.setup_errno = errno != 0 ? errno : ENOMEM;
  e->result.executed.report.errored = 1;
  e->done = true;
}

// A lane that has ended (a test killed it) but whose end is not yet known
// refuses the configuration with EPIPE or ECONNRESET: once its end has been
// collected, another lane takes the configuration.
static void vetra_run_parallel(VetraScheduler* s, VetraEvent* e, uint64_t ticket, bool names,
                               const VetraParameter* params) {
  for (;;) {
    int lane = vetra_lanes_pick(s->lanes);
    while (lane == -1) {
      vetra_wait_lanes(s);
      lane = vetra_lanes_pick(s->lanes);
    }
    errno = 0;
    if (names && lane >= 0 && vetra_lanes_send(s->lanes, lane, ticket, e->test, params))
      break;
    if (!names || lane < 0 || (errno != EPIPE && errno != ECONNRESET)) {
      vetra_handed_over_not(e);
      break;
    }
    vetra_wait_lanes(s);
  }
  vetra_deliver(s);
}

void vetra_scheduler_run(VetraScheduler* s, const VetraTest* test, const VetraParameter* params, const char* name,
                         const char* suite) {
  const bool alone = s->lanes != NULL && (test->options & VETRA_TEST_OPTION_SERIAL) != 0;
  if (alone)
    vetra_drain(s);
  const uint64_t ticket = s->tail;
  VetraEvent* e = vetra_reserve(s, VETRA_EVENT_CONFIG);
  e->test = test;
  const bool names = vetra_event_names(s, e, name, suite, params);
  if (s->lanes == NULL)
    vetra_run_serial(s, e);
  else
    vetra_run_parallel(s, e, ticket, names, params);
  if (alone)
    vetra_drain(s);
}

void vetra_scheduler_run_error(VetraScheduler* s, const char* text) {
  vetra_drain(s);
  for (int i = 0; i < s->consumer_count; ++i)
    s->consumers[i].run_error(s->consumers[i].self, text);
  s->totals.errored++;
}

bool vetra_scheduler_stopped(VetraScheduler* s) {
  if (!s->settings->fatal_failures)
    return false;
  vetra_drain(s);
  return s->totals.failed != 0 || s->totals.errored != 0;
}

// ---------------------------------------------------------------------------

// The records of the process's earlier runs: a record's serial is unique
// over them all. Written as a run begins and ends, never between forks.
static uint64_t vetra_records_before = 0;

bool vetra_scheduler_begin(VetraScheduler* s, const VetraSettings* settings, const VetraProcessGuard* guard,
                           VetraConsumer* consumers, int consumer_count, uint32_t jobs) {
  memset(s, 0, sizeof *s);
  s->records = vetra_records_before;
  s->settings = settings;
  s->consumers = consumers;
  s->consumer_count = consumer_count;
  VetraExecution* how = &s->execution;
  how->guard = guard;
  how->user_data = settings->user_data;
  how->seed = settings->seed;
  how->iterations = settings->iterations != 0 ? settings->iterations : settings->suite->iterations;
  how->fork = settings->fork;
  how->timeout = settings->fork ? settings->timeout : 0;
  how->timeout_text = settings->timeout_text;
  how->retries = settings->retries;
  how->keep_temp = settings->keep_temp;
  how->temp_root = settings->temp_root;
  // What the consumers need and no more: a run whose consumers need no
  // timings reads the clocks exactly as one before them did.
  for (int i = 0; i < consumer_count; ++i) {
    const VetraConsumerNeeds* needs = &consumers[i].needs;
    s->needs.timings = s->needs.timings || needs->timings;
    s->needs.passing_captures = s->needs.passing_captures || needs->passing_captures;
    s->needs.separate_stdout = s->needs.separate_stdout || needs->separate_stdout;
    s->needs.params = s->needs.params || needs->params;
  }
  how->shows_passing = s->needs.passing_captures;
  how->timed = s->needs.timings;
  how->stdout_fd = -1;
  how->tasks_fd = -1;
  if (jobs > 1) {
    vetra_consumers_flush(s);
    s->lanes = vetra_lanes_start(how, jobs);
  }
  if (s->lanes == NULL) {
    s->ring = s->serial_ring;
    s->capacity = VETRA_SERIAL_RING;
    how->tasks_fd = how->fork ? -1 : vetra_system_tasks_open();
    return true;
  }
  s->capacity = 4u * VETRA_LANE_DEPTH * vetra_lanes_count(s->lanes) + 64u;
  s->ring = static_cast<VetraEvent*>(calloc(s->capacity, sizeof(VetraEvent)));
  if (s->ring != NULL)
    return true;
  vetra_lanes_stop(s->lanes);
  s->lanes = NULL;
  s->ring = s->serial_ring;
  s->capacity = VETRA_SERIAL_RING;
  return true;
}

void vetra_scheduler_end(VetraScheduler* s) {
  vetra_drain(s);
  vetra_records_before = s->records;
  if (s->spare_capture != NULL)
    fclose(s->spare_capture);
  s->spare_capture = NULL;
  if (s->execution.tasks_fd >= 0)
    close(s->execution.tasks_fd);
  s->execution.tasks_fd = -1;
  if (s->lanes == NULL)
    return;
  vetra_lanes_stop(s->lanes);
  s->lanes = NULL;
  free(s->ring);
}
