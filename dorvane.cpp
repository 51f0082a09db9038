// dorvane: shows halvic at work on fixed inputs.
#include <stdio.h>

#include "halvic.h"

int main(int argc, const char** argv) {
  (void)argc;
  (void)argv;
  const int n = 5;
  printf("fibonacci(%d) == %d\n", n, fibonacci(n));
  int arr[5] = {1, 2, 3, 4, 5};
  const bool res = sum_is_odd(arr, 5);
  printf("sum_is_odd() == %s\n", res ? "true" : "false");
  return 0;
}
