// vetra's scheduler: where the walk's tests become configurations that run,
// serial or in parallel lanes, and where each finished configuration is
// classified (by execution's vetra_classify), counted and handed, as one
// outcome record, to every consumer in the order a serial run has. Serial and parallel runs share this path:
// every event waits in one ring until all before it are out.
#ifndef VETRA_SCHEDULER_H
#define VETRA_SCHEDULER_H

#include <stdint.h>

#include "vetra/vetra_consumer.h"
#include "vetra/vetra_lanes.h"

// What the walk announced, in output order: a test's name, the start of a
// parameterized test's configurations, or one configuration.
typedef struct {
  int kind;
  bool begun;              // its first part went out (a configuration's echo)
  bool done;
  bool owned;              // name, suite and params are copies, freed once out
  const VetraTest* test;
  const VetraParameter* params;
  const char* name;
  const char* suite;
  VetraLaneDone result;
} VetraEvent;

// A serial run holds one event at a time: each goes out before the next comes,
// and one slot keeps the runner's writes on the same page.
enum { VETRA_SERIAL_RING = 1 };

typedef struct {
  const VetraSettings* settings;
  VetraExecution execution;
  VetraConsumer* consumers;
  int consumer_count;
  VetraConsumerNeeds needs; // what some consumer needs (rounds are the entry point's)
  VetraReport totals;       // the run's; only the counters move
  uint64_t uncounted;       // configurations that add to no total (TODO tests that did not pass)
  VetraLanes* lanes;        // null for a serial run
  VetraEvent* ring;         // events in output order
  uint64_t capacity;
  uint64_t head;            // the oldest event not yet out
  uint64_t tail;            // one past the newest
  uint64_t records;         // the records made, this run's and the process's earlier runs' (their serials)
  VetraEvent serial_ring[VETRA_SERIAL_RING];
  FILE* spare_capture;      // an emptied capture for the next serial configuration, or null
} VetraScheduler;

// Starts the lanes when the settings ask for parallel jobs; false when the
// scheduler cannot be set up (memory).
bool vetra_scheduler_begin(VetraScheduler* s, const VetraSettings* settings, const VetraProcessGuard* guard,
                           VetraConsumer* consumers, int consumer_count, uint32_t jobs);
// Everything still running ends and goes out; the lanes stop.
void vetra_scheduler_end(VetraScheduler* s);

void vetra_scheduler_test_begins(VetraScheduler* s, const char* name);
void vetra_scheduler_params_begin(VetraScheduler* s);
// One configuration of test under its full name and its suite's full prefix.
void vetra_scheduler_run(VetraScheduler* s, const VetraTest* test, const VetraParameter* params, const char* name,
                         const char* suite);
// A line about the run itself, counted as an error of the run.
void vetra_scheduler_run_error(VetraScheduler* s, const char* text);
// Under --fatal-failures, whether the run stops here (what still runs is
// known first).
bool vetra_scheduler_stopped(VetraScheduler* s);

#endif
