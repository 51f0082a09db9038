/* The program that links the library of registered_library.c and runs its
 * tests beside its own. */
#include <vetra/vetra.h>

#ifdef __cplusplus
extern "C" int consumer_library_value(void);
#else
int consumer_library_value(void);
#endif

VETRA_TEST("/main/uses") {
  vetra_check_int(consumer_library_value(), ==, 7);
}

VETRA_MAIN()
