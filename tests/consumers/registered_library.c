/* Registered tests kept in a library, as an outside project keeps them: run.py
 * builds this file into a static archive (linked whole) and into a shared
 * object, with -O2 -flto -Wl,--gc-sections, and links it into the program of
 * registered_main.c. Both tests must run there, and the failing one must
 * fail the run. The file is C and C++ alike. */
#include <vetra/vetra.h>

#ifdef __cplusplus
extern "C" int consumer_library_value(void);
#else
int consumer_library_value(void);
#endif
int consumer_library_value(void) { return 7; }

VETRA_TEST("/lib/passes") {
  vetra_check_int(consumer_library_value(), ==, 7);
}
VETRA_TEST("/lib/fails") {
  vetra_check_int(consumer_library_value(), ==, 8);
}
