/* The type-generic check needs C11: under C99 it must not compile, and the
 * error names C11 (tests/CMakeLists.txt looks for the name). */
#include "vetra/vetra.h"

int main(void) {
  vetra_check(1, ==, 1);
  return 0;
}
