/* halvic: small integer helpers. Plain C linkage; usable from C11 and C++17. */
#ifndef HALVIC_H
#define HALVIC_H

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

/* Fibonacci number of nitem (0 for nitem <= 0), wrapped modulo 2^32 from index 47 on. */
int fibonacci(int nitem);

/* True when the sum of the first arrsz elements of arr is odd; arr is not read when arrsz <= 0. */
bool sum_is_odd(int* arr, int arrsz);

/* Number of bits set in number, 0 to 32. */
int bit_count(unsigned number);

#ifdef __cplusplus
}
#endif

#endif
