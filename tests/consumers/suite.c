/* An outside project's C test program (built as C99 and as C11): "t" passes, "t2" (whose name starts
 * with "t") fails, "p" runs two configurations, "s" skips; "prints" and
 * "prints_partial" pass after printing, and "q" fails in one of its two
 * configurations after printing; "w" passes, and "w hang", whose name "w"
 * begins, hangs when built with CONSUMER_HANG. */
#include <stdio.h>
#include <string.h>

#include <vetra/vetra.h>

static VetraResult test_t(const VetraParameter params[], void* data) {
  (void)params;
  (void)data;
  vetra_check_int(1 + 1, ==, 2, "%s", "with a message");
  return VETRA_OK;
}
static VetraResult test_t2(const VetraParameter params[], void* data) {
  (void)params;
  (void)data;
  vetra_check_int(1 + 1, ==, 3);
  return VETRA_OK;
}
static VetraResult test_p(const VetraParameter params[], void* data) {
  (void)data;
  vetra_check_true(vetra_parameters_get(params, "mode") != NULL);
  return VETRA_OK;
}
static VetraResult test_s(const VetraParameter params[], void* data) {
  (void)params;
  (void)data;
  return VETRA_SKIP;
}

/* Output of its own never changes a verdict; "q" fails in one configuration. */
static VetraResult test_prints(const VetraParameter params[], void* data) {
  (void)params;
  (void)data;
  printf("a line of the test's own\n");
  return VETRA_OK;
}
static VetraResult test_prints_partial(const VetraParameter params[], void* data) {
  (void)params;
  (void)data;
  printf("no newline");
  return VETRA_OK;
}
static VetraResult test_q(const VetraParameter params[], void* data) {
  (void)data;
  printf("q runs\n");
  return strcmp(vetra_parameters_get(params, "mode"), "slow") == 0 ? VETRA_FAIL : VETRA_OK;
}

/* Built with CONSUMER_HANG, "hang" never returns: vetra_discover_tests'
 * TIMEOUT must end it. */
static VetraResult test_hang(const VetraParameter params[], void* data) {
  (void)params;
  (void)data;
#ifdef CONSUMER_HANG
  for (;;) {
  }
#endif
  return VETRA_OK;
}

static VetraResult test_w(const VetraParameter params[], void* data) {
  (void)params;
  (void)data;
  return VETRA_OK;
}

static const char* const modes[] = {"fast", "slow", NULL};
static const VetraParameterEnum p_params[] = {{"mode", modes}, {NULL, NULL}};
static const VetraTest tests[] = {
    {"t", test_t, NULL, NULL, VETRA_TEST_OPTION_NONE, NULL},
    {"t2", test_t2, NULL, NULL, VETRA_TEST_OPTION_NONE, NULL},
    {"p", test_p, NULL, NULL, VETRA_TEST_OPTION_NONE, p_params},
    {"s", test_s, NULL, NULL, VETRA_TEST_OPTION_NONE, NULL},
    {"prints", test_prints, NULL, NULL, VETRA_TEST_OPTION_NONE, NULL},
    {"prints_partial", test_prints_partial, NULL, NULL, VETRA_TEST_OPTION_NONE, NULL},
    {"q", test_q, NULL, NULL, VETRA_TEST_OPTION_NONE, p_params},
    {"hang", test_hang, NULL, NULL, VETRA_TEST_OPTION_NONE, NULL},
    {"w", test_w, NULL, NULL, VETRA_TEST_OPTION_NONE, NULL},
    {"w hang", test_hang, NULL, NULL, VETRA_TEST_OPTION_NONE, NULL},
    {NULL, NULL, NULL, NULL, VETRA_TEST_OPTION_NONE, NULL},
};
static const VetraSuite suite = {"", tests, NULL, 1, VETRA_SUITE_OPTION_NONE};

int main(int argc, char** argv) { return vetra_suite_main(&suite, NULL, argc, argv); }
