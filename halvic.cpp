// halvic: the integer helpers. Sums wrap modulo 2^32, so they are done in
// unsigned arithmetic and converted back to int only at the end.
#include "halvic.h"

#include <stdint.h>

extern "C" int fibonacci(int nitem) {
  if (nitem <= 0)
    return 0;
  if (nitem == 1)
    return 1;
  uint32_t prev = 0;
  uint32_t curr = 1;
  // A wider counter lets the loop end for nitem == INT_MAX as well.
  for (int64_t i = 2; i <= nitem; ++i) {
    const uint32_t next = curr + prev;
    prev = curr;
    curr = next;
  }
  return static_cast<int>(curr);
}

extern "C" bool sum_is_odd(int* arr, int arrsz) {
  uint32_t sum = 0;
  for (int i = 0; i < arrsz; ++i)
    sum += static_cast<uint32_t>(arr[i]);
  return (sum & 1u) != 0;
}

extern "C" int bit_count(unsigned number) {
  int count = 0;
  while (number != 0) {
    count += static_cast<int>(number & 1u);
    number >>= 1;
  }
  return count;
}
