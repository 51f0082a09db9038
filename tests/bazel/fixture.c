/* Under bazel test: "passes" passes, "fails" fails a check, "skips" skips. */
#include <vetra/vetra.h>

static VetraResult test_passes(const VetraParameter params[], void* data) {
  (void)params;
  (void)data;
  return VETRA_OK;
}
static VetraResult test_fails(const VetraParameter params[], void* data) {
  (void)params;
  (void)data;
  /* 2 == 3 is false, so the verdict comes from this check and not from the VETRA_OK below it. */
  vetra_check_int(1 + 1, ==, 3);
  return VETRA_OK;
}
static VetraResult test_skips(const VetraParameter params[], void* data) {
  (void)params;
  (void)data;
  /* The skip is reported through the return value alone, with no check involved. */
  return VETRA_SKIP;
}

/* The names are the ones the opening comment ties to each outcome; the row with a null name must
   stay last. */
static const VetraTest tests[] = {
    {"passes", test_passes, NULL, NULL, VETRA_TEST_OPTION_NONE, NULL},
    {"fails", test_fails, NULL, NULL, VETRA_TEST_OPTION_NONE, NULL},
    {"skips", test_skips, NULL, NULL, VETRA_TEST_OPTION_NONE, NULL},
    {NULL, NULL, NULL, NULL, VETRA_TEST_OPTION_NONE, NULL},
};
static const VetraSuite suite = {"", tests, NULL, 1, VETRA_SUITE_OPTION_NONE};

int main(int argc, char** argv) { return vetra_suite_main(&suite, NULL, argc, argv); }
