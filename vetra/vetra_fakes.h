// vetra's fakes, the run-time side of the header's VETRA_FAKE: what the
// execution layer calls to give each configuration fakes that start empty.
#ifndef VETRA_FAKES_H
#define VETRA_FAKES_H

// Empties every fake that a call or a setter touched since the last reset:
// its counters, the history its calls filled and what the test gave it.
// Costs one load when none was touched (as in a forked child, which starts
// from the runner's copy, unless the runner itself called a fake).
void vetra_fakes_reset(void);

#endif
