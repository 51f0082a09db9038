// vetra: what the checks lend the checks built above them (the death
// checks): values shown the way every failure line shows them.
#ifndef VETRA_CHECKS_H
#define VETRA_CHECKS_H

#include <stddef.h>
#include <stdint.h>

// s quoted with C escapes, cut after 120 bytes with its length; size is
// SIZE_MAX for a NUL-terminated string. Null when out of memory; the
// caller frees it.
char* vetra_string_text(const char* s, size_t size);

#endif
