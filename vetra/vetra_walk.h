// vetra's walk over the suite tree: full names, selection by name, sharding,
// the configurations of parameterized tests, and the listing.
#ifndef VETRA_WALK_H
#define VETRA_WALK_H

#include "vetra/vetra_scheduler.h"

// Runs every selected configuration through the scheduler.
// Returns how many tests the names and the filter selected (before
// sharding); ran takes how many of them this shard ran.
uint64_t vetra_walk_run(const VetraSettings* settings, VetraScheduler* scheduler, uint64_t* ran);
// Under --rerun-failed, the Info line that says how many failed
// configurations the report shows and how many of them the names and the
// filter still select; once for the run, before its rounds.
void vetra_walk_rerun_note(const VetraSettings* settings);
// Writes every test's full name, and with show_params its parameters.
void vetra_walk_list(const VetraSettings* settings, bool show_params);
// Writes one line per configuration that a run would make (the form is
// described beside it).
void vetra_walk_list_configurations(const VetraSettings* settings);

#endif
