/* vetra_rand_uint32 and vetra_rand_memory against the same permutation
 * computed on a plain state word, without atomics, both behind a call.
 * Prints nanoseconds per draw (median of 7 alternating rounds). */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "vetra/vetra.h"

/* Both plain functions advance this word, so the draws and the fills of every round continue one
   sequence from 42. */
static uint32_t plain_state = 42;

__attribute__((noinline)) uint32_t plain_uint32(void) {
  /* The result is mixed from the old state, while the stored state moves on modulo 2^32: 42
     becomes 1342679667. */
  const uint32_t old = plain_state;
  plain_state = old * 747796405u + 1729u;
  /* The top four bits choose a shift of 4 to 19: state 42 gives 4, and 1342679667 gives 9. */
  const uint32_t shift = (old >> 28) + 4u;
  uint32_t word = ((old >> shift) ^ old) * 277803737u;
  return word ^ (word >> 22);
}

__attribute__((noinline)) void plain_memory(size_t size, uint8_t* data) {
  /* Only whole words are written, so a size of 10 fills 8 bytes and leaves the last 2 alone. */
  for (size_t i = 0; i + 4 <= size; i += 4) {
    const uint32_t value = plain_uint32();
    memcpy(data + i, &value, 4);
  }
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  /* Subtracting and converting to int would turn a difference such as 0.3 into 0, a false tie. */
  return (x > y) - (x < y);
}

/* ROUNDS is odd, so after sorting, index ROUNDS / 2 = 3 is the exact median. */
enum { ROUNDS = 7, DRAWS = 20000000, FILLS = 20000, FILL_BYTES = 4096 };

int main(void) {
  double vetra_draw[ROUNDS], plain_draw[ROUNDS], vetra_fill[ROUNDS], plain_fill[ROUNDS];
  static uint8_t buffer[FILL_BYTES];
  /* Being volatile, it forces each drawn value to be used, so the draw loops cannot be dropped. */
  volatile uint32_t sink = 0;
  for (int r = 0; r < ROUNDS; ++r) {
    double t = now();
    for (int i = 0; i < DRAWS; ++i)
      sink += vetra_rand_uint32();
    vetra_draw[r] = (now() - t) / DRAWS * 1e9;
    t = now();
    for (int i = 0; i < DRAWS; ++i)
      sink += plain_uint32();
    plain_draw[r] = (now() - t) / DRAWS * 1e9;
    t = now();
    for (int i = 0; i < FILLS; ++i)
      vetra_rand_memory(FILL_BYTES, buffer);
    /* Each fill makes 4096 / 4 = 1024 draws, which puts this figure in the same unit as the single
       draws. */
    vetra_fill[r] = (now() - t) / FILLS / (FILL_BYTES / 4) * 1e9;
    t = now();
    for (int i = 0; i < FILLS; ++i)
      plain_memory(FILL_BYTES, buffer);
    plain_fill[r] = (now() - t) / FILLS / (FILL_BYTES / 4) * 1e9;
  }
  qsort(vetra_draw, ROUNDS, sizeof(double), compare);
  qsort(plain_draw, ROUNDS, sizeof(double), compare);
  qsort(vetra_fill, ROUNDS, sizeof(double), compare);
  qsort(plain_fill, ROUNDS, sizeof(double), compare);
  printf("rand_uint32 %.3f %.3f\n", vetra_draw[ROUNDS / 2], plain_draw[ROUNDS / 2]);
  printf("rand_memory %.3f %.3f\n", vetra_fill[ROUNDS / 2], plain_fill[ROUNDS / 2]);
  return (int)(sink & 0);
}
