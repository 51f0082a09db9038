// vetra: calls into test code through the invoker that the header's C++
// part registers, which turns an exception that leaves a test, a setup or
// a tear-down into a failure line; and where a registered test was written,
// for that line.
#ifndef VETRA_EXCEPTIONS_H
#define VETRA_EXCEPTIONS_H

#include "vetra/vetra_base.h"

// Where the registered tests were written, so that what one throws is
// located there: an array of count tests, whose registrations lie in an
// array beside it (null for a slot that holds no test); both are kept.
void vetra_test_sites_add(const VetraTest* tests, const VetraRegistration* const* registrations, size_t count);

// The test's parts, called through the invoker when one is registered and
// directly otherwise. An exception that leaves one writes its failure line
// and fails the iteration: the test's call returns VETRA_FAIL, a setup's
// sets *threw (it made no fixture).
VetraResult vetra_call_test(const VetraTest* test, const VetraParameter* params, void* data);
void* vetra_call_setup(const VetraTest* test, const VetraParameter* params, void* user_data, bool* threw);
void vetra_call_tear_down(const VetraTest* test, void* fixture);

#endif
