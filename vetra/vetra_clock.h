// vetra's clocks and random numbers: the system clocks read as unsigned
// seconds and nanoseconds, and the process-wide generator, one atomic state
// word advanced by compare-and-swap.
#ifndef VETRA_CLOCK_H
#define VETRA_CLOCK_H

#include <stdint.h>

typedef enum {
  VETRA_CLOCK_TYPE_WALL = 1,
  VETRA_CLOCK_TYPE_CPU = 2,
  VETRA_CLOCK_TYPE_MONOTONIC = 3
} VetraClockType;

typedef struct {
  uint64_t seconds;
  uint64_t nanoseconds;
} VetraClockTimespec;

// 0 on success; a reading that fails leaves res as it was.
int vetra_clock_get_time(VetraClockType clock_type, VetraClockTimespec* res);
// Wraps modulo 2^64: a nanosecond part that went down borrows from the seconds.
uint64_t vetra_clock_get_elapsed(const VetraClockTimespec* start, const VetraClockTimespec* end);
uint64_t vetra_monotonic_now(void);

// A number in [0, max], drawn from the shared generator, xor-ed with salt.
uint32_t vetra_rand_at_most(uint32_t salt, uint32_t max);
// The seed of a run that names none, from the wall clock's nanoseconds.
uint32_t vetra_rand_generate_seed(void);

#endif
