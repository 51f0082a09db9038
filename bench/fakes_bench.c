/* What fakes cost, for bench/run --fakes-only. Built twice: FAKES 50
 * declares 50 fakes of the same signature (none of which the tests call),
 * FAKES 0 none.
 *   calls fake N | calls plain N   N calls of the fake fake_0 (given a
 *                                  result) or of a plain function behind a
 *                                  call, and the nanoseconds per call
 *   suite N [vetra options]        N trivial passing tests, as vetra_many's
 *   touching N [vetra options]     N tests that each call every fake once
 *                                  (FAKES 50), which the reset then empties */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "vetra/vetra.h"

#ifndef FAKES
#define FAKES 50
#endif

#define TEN_(d) F_(d##0) F_(d##1) F_(d##2) F_(d##3) F_(d##4) F_(d##5) F_(d##6) F_(d##7) F_(d##8) F_(d##9)
#define F_(n) VETRA_FAKE(int, fake_##n, int, int);
#if FAKES == 50
TEN_(0)
TEN_(1)
TEN_(2)
TEN_(3)
TEN_(4)
#define CALL_FAKE_(x) fake_00(x, 1)
#else
#define CALL_FAKE_(x) plain_call(x, 1)
#endif

__attribute__((noinline)) int plain_call(int a, int b);
__attribute__((noinline)) int plain_call(int a, int b) {
  __asm__ volatile("");
  return a + b;
}

static VetraResult test_trivial(const VetraParameter params[], void* data) {
  (void)params;
  (void)data;
  return VETRA_OK;
}

#if FAKES == 50
#define T_(n) (void)fake_##n(1, 2);
#define TEN_CALLS_(d) T_(d##0) T_(d##1) T_(d##2) T_(d##3) T_(d##4) T_(d##5) T_(d##6) T_(d##7) T_(d##8) T_(d##9)
#endif
static VetraResult test_touching(const VetraParameter params[], void* data) {
  (void)params;
  (void)data;
#if FAKES == 50
  TEN_CALLS_(0)
  TEN_CALLS_(1)
  TEN_CALLS_(2)
  TEN_CALLS_(3)
  TEN_CALLS_(4)
#endif
  return VETRA_OK;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static int calls(int fake, long n) {
  volatile int sink = 0;
#if FAKES == 50
  vetra_fake_result(fake_00, 3);
#endif
  const double start = now();
  for (long i = 0; i < n; ++i)
    sink = fake ? CALL_FAKE_((int)i) : plain_call((int)i, 1);
  const double end = now();
  printf("%s: %.2f ns per call\n", fake ? "fake" : "plain", n > 0 ? (end - start) / (double)n : 0.0);
  return sink == -1;
}

int main(int argc, char** argv) {
  if (argc >= 4 && strcmp(argv[1], "calls") == 0)
    return calls(strcmp(argv[2], "fake") == 0, atol(argv[3]));
  const int touching = argc >= 3 && strcmp(argv[1], "touching") == 0;
  if (argc < 3 || (strcmp(argv[1], "suite") != 0 && !touching)) {
    fprintf(stderr, "usage: %s calls fake|plain N | suite N | touching N [vetra options]\n", argv[0]);
    return 2;
  }
  const size_t n = (size_t)atol(argv[2]);
  VetraTest* tests = (VetraTest*)calloc(n + 1, sizeof *tests);
  char* names = (char*)malloc(n * 8 + 1);
  if (tests == NULL || names == NULL)
    return 1;
  for (size_t i = 0; i < n; ++i) {
    snprintf(names + i * 8, 8, "t%06zu", i % 1000000);
    tests[i].name = names + i * 8;
    tests[i].test = touching ? test_touching : test_trivial;
  }
  const VetraSuite suite = {"", tests, NULL, 1, VETRA_SUITE_OPTION_NONE};
  argv[2] = argv[0];
  return vetra_suite_main(&suite, NULL, argc - 2, (const char* const*)(argv + 2));
}
