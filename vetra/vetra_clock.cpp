// vetra: clocks and random numbers. The clock readings keep their count and
// order: a run reads the wall clock once for its seed and the wall and CPU
// clocks around each iteration, and the monotonic clock only for reports.
#undef NDEBUG  // the clock facility's assertions are part of its behaviour
#include "vetra/vetra_clock.h"

#include <assert.h>
#include <string.h>
#include <time.h>

#include "vetra/vetra_base.h"

static int vetra_clock_read(clockid_t clk_id, VetraClockTimespec* res) {
  struct timespec ts;
  if (clock_gettime(clk_id, &ts) != 0)
    return -10;
  res->seconds = static_cast<uint64_t>(ts.tv_sec);
  res->nanoseconds = static_cast<uint64_t>(ts.tv_nsec);
  return 0;
}

// Ticks per second; 0 when unknown, which includes a resolution of whole
// seconds (no nanosecond part to divide by).
static uint32_t vetra_clock_resolution(clockid_t clk_id) {
  struct timespec ts;
  if (clock_getres(clk_id, &ts) != 0 || ts.tv_nsec <= 0)
    return 0;
  return static_cast<uint32_t>(1000000000L / ts.tv_nsec);
}

int vetra_clock_get_time(VetraClockType clock_type, VetraClockTimespec* res) {
  assert(res != NULL);
  switch (clock_type) {
    case VETRA_CLOCK_TYPE_WALL:
      return vetra_clock_read(CLOCK_REALTIME, res);
    case VETRA_CLOCK_TYPE_CPU:
      return vetra_clock_read(CLOCK_PROCESS_CPUTIME_ID, res);
    case VETRA_CLOCK_TYPE_MONOTONIC:
      return vetra_clock_read(CLOCK_MONOTONIC, res);
  }
  return -1;
}

[[maybe_unused]] static uint32_t vetra_clock_get_precision(VetraClockType clock_type) {
  switch (clock_type) {
    case VETRA_CLOCK_TYPE_WALL:
      return vetra_clock_resolution(CLOCK_REALTIME);
    case VETRA_CLOCK_TYPE_CPU:
      return vetra_clock_resolution(CLOCK_PROCESS_CPUTIME_ID);
    case VETRA_CLOCK_TYPE_MONOTONIC:
      return vetra_clock_resolution(CLOCK_MONOTONIC);
  }
  assert(0);
  return 0;
}

uint64_t vetra_clock_get_elapsed(const VetraClockTimespec* start, const VetraClockTimespec* end) {
  return (end->seconds - start->seconds) * 1000000000u + end->nanoseconds - start->nanoseconds;
}

uint64_t vetra_monotonic_now(void) {
  VetraClockTimespec now = {0, 0};
  vetra_clock_get_time(VETRA_CLOCK_TYPE_MONOTONIC, &now);
  return now.seconds * 1000000000u + now.nanoseconds;
}

// ---------------------------------------------------------------------------
// The generator.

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
    uint32_t old = __atomic_load_n(&vetra_state.rand, __ATOMIC_SEQ_CST);
    uint32_t state = old;
    const auto result = work(&state);
    if (__atomic_compare_exchange_n(&vetra_state.rand, &old, state, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
      return result;
  }
}

uint32_t vetra_rand_at_most(uint32_t salt, uint32_t max) {
  return vetra_rand_shared([=](uint32_t* state) { return vetra_rand_state_at_most(state, salt, max); });
}

uint32_t vetra_rand_generate_seed(void) {
  VetraClockTimespec now = {0, 0};
  vetra_clock_get_time(VETRA_CLOCK_TYPE_WALL, &now);
  const uint32_t nanoseconds = static_cast<uint32_t>(now.nanoseconds);
  return vetra_rand_from_state(vetra_rand_next_state(nanoseconds + 1729u));
}

extern "C" void vetra_rand_seed(uint32_t seed) { __atomic_store_n(&vetra_state.rand, vetra_rand_next_state(seed + 1729u), __ATOMIC_SEQ_CST); }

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
