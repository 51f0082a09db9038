/* The round's new forms as an outside project writes them, built through
 * pkg-config as C99, C11 and (-x c++) C++17, each with and without NDEBUG;
 * run.py checks every test's line of the TAP report and the summary. Tests
 * that must fail do so only while their form works. */
#include <assert.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vetra/vetra.h>

VETRA_TEST("/plain/ends") { vetra_check_int(1 + 1, ==, 2); }
VETRA_TEST("/plain/returns_early") {
  if (vetra_parameters_get(params, "none") == NULL) return;
  vetra_check_int(1, ==, 2);
}
VETRA_TEST("/plain/fails") { vetra_expect_int(1, >, 2, "body ran"); }

static void* make_answer(const VetraParameter params[], void* user_data) {
  int* answer = (int*)malloc(sizeof *answer);
  (void)params;
  (void)user_data;
  if (answer != NULL) *answer = 42;
  return answer;
}
VETRA_TEST_EX("/plain/fixture", make_answer, free, VETRA_TEST_OPTION_NONE, NULL) {
  vetra_check_int(*(const int*)user_data, ==, 42);
}

struct word { const char* name; size_t length; };
static const struct word words[] = {{"one", 3}, {"three", 5}, {"two", 4}};
VETRA_TEST_CASES("/cases/length", struct word, words, name) {
  vetra_check_size(strlen(VETRA_CASE(struct word)->name), ==, VETRA_CASE(struct word)->length);
}
static const char* const pairs[] = {"ab", "cd", "efg"};
VETRA_TEST_VALUES("/values/strings", const char*, pairs) { vetra_check_size(strlen(VETRA_VALUE(const char*)), ==, 2); }
static const int evens[] = {2, 4, 7};
VETRA_TEST_VALUES("/values/ints", int, evens) { vetra_check_int(VETRA_VALUE(int) % 2, ==, 0); }

VETRA_TEST("/skip/bare") { vetra_skip(); vetra_check_int(0, ==, 1); }
VETRA_TEST("/skip/reason") { vetra_skip("reason %d", 7); vetra_check_int(0, ==, 1); }

/* Fails only where the cleanups ran, last registered first, after the body. */
static char order[8];
static void append(void* arg) { strcat(order, (const char*)arg); }
static void report(void* arg) { vetra_expect_str(order, !=, (const char*)arg, "cleanups ran last first"); }
VETRA_TEST("/defer/last_first") {
  vetra_defer(report, (void*)"-ba");
  vetra_defer(append, (void*)"a");
  vetra_defer(append, (void*)"b");
  strcpy(order, "-");
}
VETRA_TEST("/temp/folder") {
  char path[4096];
  FILE* file;
  const char* dir = vetra_temp_dir();
  snprintf(path, sizeof path, "%s/file", dir);
  vetra_check_not_null(file = fopen(path, "w"));
  fclose(file);
  vetra_check_str(vetra_temp_dir(), ==, dir);
}

static void asserts(void) { assert(1 + 1 == 3); }
static void exits_in_debug(void) {
#ifndef NDEBUG
  exit(3);
#endif
}
static void returns(void) {}
VETRA_TEST("/debug/dies") {
  vetra_check_debug_dies(asserts(), SIGABRT, "Assertion");
  vetra_expect_debug_exits(exits_in_debug(), 3, NULL, "status %d", 3);
}
/* Fails without NDEBUG (a death check whose statement returns), passes with. */
VETRA_TEST("/debug/returns") { vetra_check_debug_exits(returns(), 0, ""); }

VETRA_TEST("/checks/hold") {
  vetra_check_double_near(0.1 + 0.2, 0.3, 1e-9);
  vetra_check_memory("abc", "abc", 3);
}
VETRA_TEST("/checks/differ") { vetra_expect_memory("abc", "abd", 3); vetra_check_double_near(1.0, 1.5, 0.25); }

#ifdef __cplusplus
#include <stdexcept>
static void out_of_range() { throw std::out_of_range("past the end"); }
VETRA_TEST("/cpp/escapes") { out_of_range(); } /* fails; the run goes on */
VETRA_TEST("/cpp/throws") {
  vetra_check_throws(out_of_range(), std::logic_error);
  vetra_check_throws_any(throw 7);
  vetra_check_nothrow(returns());
  vetra_expect_throws(out_of_range(), std::out_of_range, "row %d", 1);
  vetra_expect_throws_any(out_of_range(), "row %d", 2);
  vetra_expect_nothrow(returns(), "row %d", 3);
}
VETRA_TEST("/cpp/expect_fails") {
  vetra_expect_nothrow(out_of_range(), "row %d", 4);
  vetra_expect_throws(returns(), std::exception, "row %d", 5);
}
#endif

VETRA_MAIN()
