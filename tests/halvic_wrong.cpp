// halvic with one wrong answer, linked into a copy of tarnel so that a case
// can show how each failing check is reported. HALVIC_WRONG names the answer
// to break: "fibonacci N", "bit_count N" or "sum_is_odd N" (N the argument,
// or the array size for sum_is_odd); unset, fibonacci(0) is wrong.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define fibonacci halvic_correct_fibonacci
#define sum_is_odd halvic_correct_sum_is_odd
#define bit_count halvic_correct_bit_count
#include "../halvic.cpp"
#undef fibonacci
#undef sum_is_odd
#undef bit_count

static bool halvic_is_wrong(const char* function, long long argument) {
  const char* wrong = std::getenv("HALVIC_WRONG");
  if (wrong == nullptr)
    return std::strcmp(function, "fibonacci") == 0 && argument == 0;
  char name[32] = "";
  long long value = 0;
  return std::sscanf(wrong, "%31s %lld", name, &value) == 2 && std::strcmp(name, function) == 0 &&
         value == argument;
}

extern "C" int fibonacci(int nitem) {
  return halvic_correct_fibonacci(nitem) + (halvic_is_wrong("fibonacci", nitem) ? 1 : 0);
}

extern "C" bool sum_is_odd(int* arr, int arrsz) {
  return halvic_correct_sum_is_odd(arr, arrsz) != halvic_is_wrong("sum_is_odd", arrsz);
}

extern "C" int bit_count(unsigned number) {
  return halvic_correct_bit_count(number) + (halvic_is_wrong("bit_count", number) ? 1 : 0);
}
