// tarnel: the tests of the halvic library, run by vetra.
#include "halvic.h"
#include "vetra/vetra.h"

static VetraResult test_fibonacci_base(const VetraParameter* params, void* fixture) {
  (void)params;
  (void)fixture;
  // 0 and 1 return before the loop in fibonacci; 2 is the first index to enter it, for a single
  // pass.
  vetra_check_int(fibonacci(0), ==, 0);
  vetra_check_int(fibonacci(1), ==, 1);
  vetra_check_int(fibonacci(2), ==, 1);
  vetra_check_int(fibonacci(3), ==, 2);
  return VETRA_OK;
}

static VetraResult test_fibonacci_advanced(const VetraParameter* params, void* fixture) {
  (void)params;
  (void)fixture;
  // Larger indices show that prev and curr stay in step over many passes: index 10 takes nine.
  vetra_check_int(fibonacci(10), ==, 55);
  vetra_check_int(fibonacci(20), ==, 6765);
  return VETRA_OK;
}

static VetraResult test_sum_odd(const VetraParameter* params, void* fixture) {
  (void)params;
  (void)fixture;
  // The sum is 15, whose lowest bit is set.
  int arr[5] = {1, 2, 3, 4, 5};
  vetra_check_true(sum_is_odd(arr, 5));
  return VETRA_OK;
}

static VetraResult test_sum_even(const VetraParameter* params, void* fixture) {
  (void)params;
  (void)fixture;
  // The added 1 brings the sum from 15 to 16, so one more element flips the answer.
  int arr[6] = {1, 2, 3, 4, 5, 1};
  vetra_check_false(sum_is_odd(arr, 6));
  return VETRA_OK;
}

static VetraResult test_bit_count(const VetraParameter* params, void* fixture) {
  (void)params;
  (void)fixture;
  vetra_check_int(bit_count(0), ==, 0);
  vetra_check_int(bit_count(1), ==, 1);
  vetra_check_int(bit_count(3), ==, 2);
  // A single bit above position 0: three shifts pass over zeros before the fourth pass counts it.
  vetra_check_int(bit_count(8), ==, 1);
  vetra_check_int(bit_count(255), ==, 8);
  // All 32 bits are set, the largest count; the unsigned shift brings in zeros, so the loop still
  // ends.
  vetra_check_int(bit_count(0xFFFFFFFF), ==, 32);
  return VETRA_OK;
}

// The row with a null name ends the table, so new tests go above it.
static VetraTest test_suite_tests[] = {
    {"fibonacci base cases", test_fibonacci_base, nullptr, nullptr, VETRA_TEST_OPTION_NONE, nullptr},
    {"fibonacci advanced cases", test_fibonacci_advanced, nullptr, nullptr, VETRA_TEST_OPTION_NONE, nullptr},
    {"sum odd array", test_sum_odd, nullptr, nullptr, VETRA_TEST_OPTION_NONE, nullptr},
    {"sum even array", test_sum_even, nullptr, nullptr, VETRA_TEST_OPTION_NONE, nullptr},
    {"bit count", test_bit_count, nullptr, nullptr, VETRA_TEST_OPTION_NONE, nullptr},
    {nullptr, nullptr, nullptr, nullptr, VETRA_TEST_OPTION_NONE, nullptr},
};

static const VetraSuite test_suite = {"", test_suite_tests, nullptr, 1, VETRA_SUITE_OPTION_NONE};

static const char user_data[] = "auxiliary library test";

// The exit status is the run's result, so tarnel can serve as a CI step.
int main(int argc, const char** argv) {
  // The cast only fits the text to the non-const user data parameter. The array itself is const,
  // so no test may write through that pointer; the tests here ignore it.
  return vetra_suite_main(&test_suite, const_cast<char*>(user_data), argc, argv);
}
