// An outside project's C++17 test program: "t" passes, "t2" (whose name
// starts with "t") fails, "p" runs two configurations, "s" skips; "prints" and
// "prints_partial" pass after printing, "q" fails in one configuration.
#include <cstdio>
#include <string>

#include <vetra/vetra.h>

static VetraResult test_t(const VetraParameter*, void*) {
  // The condition is a C++ expression with temporaries, followed by a printf-style message and its
  // argument.
  vetra_check_true(std::string("ab") + "c" == "abc", "%s", "with a message");
  return VETRA_OK;
}
static VetraResult test_t2(const VetraParameter*, void*) {
  // The string has size 2, so the condition is true and this check fails on purpose.
  vetra_check_false(std::string("t2").size() == 2);
  return VETRA_OK;
}
static VetraResult test_p(const VetraParameter* params, void*) {
  // "fast" and "slow" both have four letters, so the check holds whichever mode is passed.
  vetra_check_int(static_cast<int>(std::string(vetra_parameters_get(params, "mode")).size()), ==, 4);
  return VETRA_OK;
}
static VetraResult test_s(const VetraParameter*, void*) { return VETRA_SKIP; }

// Output of its own never changes a verdict; "q" fails in one configuration.
static VetraResult test_prints(const VetraParameter*, void*) {
  std::printf("a line of the test's own\n");
  return VETRA_OK;
}
static VetraResult test_prints_partial(const VetraParameter*, void*) {
  // Standard output is left in the middle of a line, so whatever is printed next continues it.
  std::printf("no newline");
  return VETRA_OK;
}
static VetraResult test_q(const VetraParameter* params, void*) {
  std::printf("q runs\n");
  // Building a std::string makes == compare characters rather than pointers. It also needs a
  // non-null value, so every row using this test must supply "mode".
  return std::string(vetra_parameters_get(params, "mode")) == "slow" ? VETRA_FAIL : VETRA_OK;
}

// It returns at once in this program, which is why "w" can share it with the two hang rows.
static VetraResult test_hang(const VetraParameter*, void*) { return VETRA_OK; }

// The null pointer marks the end of the values, as the null name does for the enumerations below.
static const char* const modes[] = {"fast", "slow", nullptr};
static const VetraParameterEnum p_params[] = {{"mode", modes}, {nullptr, nullptr}};
// Some names begin others ("t" and "t2", "prints" and "prints_partial", "w" and "w hang"), so a
// name must be matched whole to pick one test. The final {} sets every field to zero or null and
// so ends the table.
static const VetraTest tests[] = {
    {"t", test_t, nullptr, nullptr, VETRA_TEST_OPTION_NONE, nullptr},
    {"t2", test_t2, nullptr, nullptr, VETRA_TEST_OPTION_NONE, nullptr},
    {"p", test_p, nullptr, nullptr, VETRA_TEST_OPTION_NONE | VETRA_TEST_OPTION_SINGLE_ITERATION, p_params},
    {"s", test_s, nullptr, nullptr, VETRA_TEST_OPTION_NONE, nullptr},
    {"prints", test_prints, nullptr, nullptr, VETRA_TEST_OPTION_NONE, nullptr},
    {"prints_partial", test_prints_partial, nullptr, nullptr, VETRA_TEST_OPTION_NONE, nullptr},
    {"q", test_q, nullptr, nullptr, VETRA_TEST_OPTION_NONE, p_params},
    {"hang", test_hang, nullptr, nullptr, VETRA_TEST_OPTION_NONE, nullptr},
    {"w", test_hang, nullptr, nullptr, VETRA_TEST_OPTION_NONE, nullptr},
    {"w hang", test_hang, nullptr, nullptr, VETRA_TEST_OPTION_NONE, nullptr},
    {},
};
static const VetraSuite suite = {"", tests, nullptr, 1, VETRA_SUITE_OPTION_NONE};

int main(int argc, char** argv) { return vetra_suite_main(&suite, nullptr, argc, argv); }
