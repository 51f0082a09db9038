// Prints halvic's results for a table of inputs, one line each, so that an
// output case can hold the expected values.
#include <climits>
#include <cstdio>

#include "halvic.h"

int main() {
  static const int fib_cases[] = {-7, 0, 1, 2, 3, 5, 10, 20, 46, 47, INT_MAX};
  for (int n : fib_cases)
    std::printf("fibonacci(%d) = %d\n", n, fibonacci(n));

  int odd[] = {1, 2, 3, 4, 5};
  int even[] = {1, 2, 3, 4, 5, 1};
  int wrap[] = {INT_MAX, 1};
  int negative[] = {-3};
  struct {
    const char* text;
    int* arr;
    int size;
  } const sum_cases[] = {
      {"{1, 2, 3, 4, 5}, 5", odd, 5}, {"{1, 2, 3, 4, 5, 1}, 6", even, 6}, {"NULL, 0", nullptr, 0},
      {"NULL, -1", nullptr, -1},      {"{INT_MAX, 1}, 2", wrap, 2},       {"{-3}, 1", negative, 1},
  };
  for (const auto& c : sum_cases)
    std::printf("sum_is_odd(%s) = %s\n", c.text, sum_is_odd(c.arr, c.size) ? "true" : "false");

  static const unsigned bit_cases[] = {0u, 1u, 3u, 8u, 255u, 0xFFFFFFFFu, 0x80000000u};
  for (unsigned b : bit_cases)
    std::printf("bit_count(0x%X) = %d\n", b, bit_count(b));
  return 0;
}
