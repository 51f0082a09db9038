// vetra: what the checks lend the checks built above them (the death
// and exception checks): values shown the way every failure line shows them.
#ifndef VETRA_CHECKS_H
#define VETRA_CHECKS_H

#include <stddef.h>
#include <stdint.h>

// The header's C++ part for exceptions is the test's: none of it here.
#ifndef VETRA_SOURCE_
#define VETRA_SOURCE_ 1
#endif
#include "vetra/vetra.h"

// s quoted with C escapes, cut after 120 bytes with its length; size is
// SIZE_MAX for a NUL-terminated string. Null when out of memory; the
// caller frees it.
char* vetra_string_text(const char* s, size_t size);

// A check's operand as written, up to its first comma outside brackets and
// literals (where its message starts). Null when out of memory; the caller
// frees it.
char* vetra_first_operand(const char* text);

// A checked operand as every failure line shows it. Null when out of
// memory; the caller frees it.
char* vetra_value_shown(VetraDetailValue v);

#endif
