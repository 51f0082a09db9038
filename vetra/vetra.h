/* vetra: a unit-test framework for C and C++.
 *
 * This header opens with what test code uses, group by group under its
 * banner: the types, the entry points, messages from tests, random numbers,
 * the checks, the registration of tests, and fakes. Below the banner "Machinery
 * behind the macros" lies what the macros expand to, which no test calls.
 *
 * A test program declares a root suite (a prefix, a table of tests, child
 * suites) and hands it to vetra_suite_main, or registers its tests with
 * VETRA_TEST and lets VETRA_MAIN() run them. Every table ends at a sentinel
 * element: test rows at a null test function, child suites at a null prefix,
 * parameter enumerations and custom arguments at a null name, value lists at
 * a null pointer.
 *
 * The header compiles as C99, C11 and C++17; everything has C linkage. The
 * type-generic check vetra_check needs C11 (or C++).
 *
 * A name that ends in _ex (vetra_logf_ex, vetra_errorf_ex, vetra_malloc_ex)
 * is the function behind the macro of the same name without it, taking the
 * caller's file and line that the macro fills in. VETRA_TEST_EX and
 * VETRA_TEST_CASES_EX are the other use of the suffix: the registration
 * with every field of its record, beside the short form. */
#ifndef VETRA_H
#define VETRA_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#define VETRA_VERSION_MAJOR 0
#define VETRA_VERSION_MINOR 4
#define VETRA_VERSION_PATCH 1

/* Attributes, each empty where the compiler lacks it. */
#if defined(__GNUC__) || defined(__clang__)
#define VETRA_PRINTF(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#define VETRA_NORETURN __attribute__((noreturn))
#define VETRA_API __attribute__((visibility("default")))
#define VETRA_UNUSED __attribute__((unused))
#else
#define VETRA_PRINTF(format_index, first_arg)
#define VETRA_NORETURN
#define VETRA_API
#define VETRA_UNUSED
#endif

/* The enumerations are 32-bit unsigned; C++ says so explicitly, so values
 * outside the enumerators (a log level of 4, say) stay representable. */
#ifdef __cplusplus
#define VETRA_ENUM_BASE : uint32_t
#else
#define VETRA_ENUM_BASE
#endif

/* The source file name without its directory, for the location of a message. */
#if defined(__FILE_NAME__)
#define VETRA_FILE_NAME __FILE_NAME__
#else
#define VETRA_FILE_NAME (__builtin_strrchr(__FILE__, '/') ? __builtin_strrchr(__FILE__, '/') + 1 : __FILE__)
#endif

/* Where the type of an operand is known (C11 and C++), the int and string
 * checks compare in line (see VETRA_INT_AT_ in vetra_detail.h). */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#define VETRA_SITED_CHECKS_ 1
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ==========================================================================
 * Types
 *
 * What a test program declares: results, options and levels, tests and
 * their parameters, suites, its own command-line options, and the report of
 * a run.
 * ========================================================================== */

typedef enum VetraResult VETRA_ENUM_BASE {
  VETRA_OK = 0,
  VETRA_FAIL = 1,
  VETRA_SKIP = 2,
  VETRA_ERROR = 3
} VetraResult;

typedef enum VetraTestOptions VETRA_ENUM_BASE {
  VETRA_TEST_OPTION_NONE = 0,
  VETRA_TEST_OPTION_SINGLE_ITERATION = 1, /* one iteration whatever the settings */
  VETRA_TEST_OPTION_TODO = 2,             /* expected not to pass: the outcome is inverted */
  VETRA_TEST_OPTION_SERIAL = 4            /* never beside other configurations under parallel jobs */
} VetraTestOptions;

typedef enum VetraSuiteOptions VETRA_ENUM_BASE { VETRA_SUITE_OPTION_NONE = 0 } VetraSuiteOptions;

typedef enum VetraLogLevel VETRA_ENUM_BASE {
  VETRA_LOG_DEBUG = 0,
  VETRA_LOG_INFO = 1,
  VETRA_LOG_WARNING = 2,
  VETRA_LOG_ERROR = 3
} VetraLogLevel;

/* One parameter a test takes; values is a null-terminated list, or null for any value. */
typedef struct {
  const char* name;
  const char* const* values;
} VetraParameterEnum;

/* One name/value pair handed to a test; arrays of them end at a null name. */
typedef struct {
  const char* name;
  const char* value;
} VetraParameter;

typedef VetraResult (*VetraTestFunc)(const VetraParameter params[], void* user_data_or_fixture);
typedef void* (*VetraTestSetup)(const VetraParameter params[], void* user_data);
typedef void (*VetraTestTearDown)(void* fixture);

typedef struct {
  const char* name;
  VetraTestFunc test;
  VetraTestSetup setup;         /* may be null: the test then receives the user data */
  VetraTestTearDown tear_down;  /* may be null */
  VetraTestOptions options;
  const VetraParameterEnum* parameters; /* null for a test without parameters */
} VetraTest;

typedef struct VetraSuite_ {
  const char* prefix;
  const VetraTest* tests;            /* may be null */
  const struct VetraSuite_* suites;  /* may be null */
  unsigned int iterations;           /* read on the root suite only */
  VetraSuiteOptions options;
} VetraSuite;

/* A command-line option of the test program's own, "--name". parse_argument
 * receives the position of the option word and leaves it on the last
 * argument it consumed; it returns false to reject the command line. */
typedef struct VetraArgument_ {
  const char* name;
  bool (*parse_argument)(const VetraSuite* suite, void* user_data, int* arg, int argc, const char* const argv[]);
  void (*write_help)(const struct VetraArgument_* argument, void* user_data);
} VetraArgument;

/* Counters and nanosecond totals of one configuration, or of a whole run. A
 * child process sends it to its parent as it lies in memory. */
typedef struct {
  uint32_t successful;
  uint32_t skipped;
  uint32_t failed;
  uint32_t errored;
  uint64_t cpu_clock;
  uint64_t wall_clock;
} VetraReport;

#ifdef __cplusplus
static_assert(sizeof(VetraReport) == 32, "VetraReport is a 32-byte record");
static_assert(offsetof(VetraReport, errored) == 12 && offsetof(VetraReport, cpu_clock) == 16 &&
                  offsetof(VetraReport, wall_clock) == 24,
              "VetraReport field offsets");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
/* One assertion a field: clang's C2x mode warns of && between offsetof tests. */
_Static_assert(sizeof(VetraReport) == 32, "VetraReport is a 32-byte record");
_Static_assert(offsetof(VetraReport, errored) == 12, "VetraReport field offsets");
_Static_assert(offsetof(VetraReport, cpu_clock) == 16, "VetraReport field offsets");
_Static_assert(offsetof(VetraReport, wall_clock) == 24, "VetraReport field offsets");
#else
typedef char vetra_report_is_a_32_byte_record[sizeof(VetraReport) == 32 && offsetof(VetraReport, errored) == 12 &&
                                                      offsetof(VetraReport, cpu_clock) == 16 &&
                                                      offsetof(VetraReport, wall_clock) == 24
                                                  ? 1
                                                  : -1];
#endif

#ifdef __cplusplus
extern "C++" {
/* Options combine with | in C++ as in C. */
inline VetraTestOptions operator|(VetraTestOptions a, VetraTestOptions b) {
  return static_cast<VetraTestOptions>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
}
#endif

/* ==========================================================================
 * Entry points
 *
 * Running a suite tree as the command line says, with vetra's own options
 * and those of the program; the parameters a test receives.
 * ========================================================================== */

/* Runs the suite tree as the command line says; returns EXIT_SUCCESS or EXIT_FAILURE. */
VETRA_API int vetra_suite_main(const VetraSuite* suite, void* user_data, int argc, const char* const argv[]);
VETRA_API int vetra_suite_main_custom(const VetraSuite* suite, void* user_data, int argc, const char* const argv[],
                                      const VetraArgument arguments[]);

/* vetra's own further options as a ready table of custom arguments, ending
 * at a null name: --junit FILE and --tap FILE (and the environment's
 * VETRA_JUNIT and VETRA_TAP, which these override), --jobs N and
 * --timeout SECONDS (VETRA_JOBS, VETRA_TIMEOUT), --summary (VETRA_SUMMARY=1:
 * the table ends with a line for each configuration that did not pass), and
 * the others that --help lists. Pass it to
 * vetra_suite_main_custom, or copy its entries into a table of your own. */
VETRA_API extern const VetraArgument vetra_run_arguments[];

/* The value of the first pair named key, or null. */
VETRA_API const char* vetra_parameters_get(const VetraParameter params[], const char* key);

/* In C, main's usual char** argv converts to the entry points' parameter
 * only through a cast; these forms accept char**, const char** and
 * const char* const* alike (C++ converts char** by itself). */
#ifndef __cplusplus
#define vetra_suite_main(suite, user_data, argc, argv) vetra_suite_main((suite), (user_data), (argc), VETRA__ARGV(argv))
#define vetra_suite_main_custom(suite, user_data, argc, argv, arguments) \
  vetra_suite_main_custom((suite), (user_data), (argc), VETRA__ARGV(argv), (arguments))
#endif

/* ==========================================================================
 * Messages from tests
 *
 * Logging at a level, errors that end the test, and memory that ends it when
 * none is left. The macros fill in the caller's file and line; the _ex
 * functions take them.
 * ========================================================================== */

/* Logging from test code. A message at or above the fatal level, every
 * vetra_errorf_ex and every failed check end the running test. */
VETRA_API void vetra_logf_ex(VetraLogLevel level, const char* filename, int line, const char* format, ...)
    VETRA_PRINTF(4, 5);
VETRA_API VETRA_NORETURN void vetra_errorf_ex(const char* filename, int line, const char* format, ...)
    VETRA_PRINTF(3, 4);
/* A zero-filled block (null for size 0); ends the test when memory runs out. */
VETRA_API void* vetra_malloc_ex(const char* filename, int line, size_t size);

/* The caller's location filled in. */
#define vetra_logf(level, ...) vetra_logf_ex((level), VETRA_FILE_NAME, __LINE__, __VA_ARGS__)
#define vetra_log(level, message) vetra_logf_ex((level), VETRA_FILE_NAME, __LINE__, "%s", (message))
#define vetra_errorf(...) vetra_errorf_ex(VETRA_FILE_NAME, __LINE__, __VA_ARGS__)
#define vetra_error(message) vetra_errorf_ex(VETRA_FILE_NAME, __LINE__, "%s", (message))
#define vetra_malloc(size) vetra_malloc_ex(VETRA_FILE_NAME, __LINE__, (size))

/* ==========================================================================
 * Skips, cleanups and temporary folders
 *
 * What a running configuration may ask for from any depth of its test:
 * to end as skipped, to have cleanups run as it ends, a folder of its own.
 * ========================================================================== */

/* Ends the running iteration as skipped, from the test, its setup or any
 * function they call: vetra_skip() or vetra_skip("no %s here", what). The
 * capture takes "Info: FILE:LINE: skipped: REASON" ("skipped" alone
 * without a reason), and the reports take the reason. The tear-down and the
 * cleanups still run. A failed expectation before it keeps the
 * configuration failed. The reason's format is a string literal. */
#define vetra_skip(...) vetra_skip_ex(VETRA_FILE_NAME, __LINE__, "skipped: " __VA_ARGS__)
VETRA_API VETRA_NORETURN void vetra_skip_ex(const char* filename, int line, const char* format, ...)
    VETRA_PRINTF(3, 4);

/* A cleanup, run as the running iteration ends (in the process that runs
 * it), however it ends short of a crash or a kill: the cleanups run last
 * registered first, after the test and before its tear-down. A failed
 * check or expectation in one fails the configuration; the rest still
 * run. arg must outlive the test's call. */
typedef void (*VetraCleanup)(void* arg);
#define vetra_defer(cleanup, arg) vetra_defer_ex(VETRA_FILE_NAME, __LINE__, (cleanup), (arg))
VETRA_API void vetra_defer_ex(const char* filename, int line, VetraCleanup cleanup, void* arg);

/* A folder of the running configuration's own, made on the first call
 * (mode 0700, under TMPDIR or /tmp) and the same on every later one; it is
 * removed with everything in it when the configuration ends, or kept (the
 * capture gives its path) when it did not pass and VETRA_KEEP_TEMP=1. */
#define vetra_temp_dir() vetra_temp_dir_ex(VETRA_FILE_NAME, __LINE__)
VETRA_API const char* vetra_temp_dir_ex(const char* filename, int line);

/* ==========================================================================
 * Random numbers
 *
 * The process-wide generator: reproducible from one seed, safe across threads.
 * ========================================================================== */

VETRA_API void vetra_rand_seed(uint32_t seed);
VETRA_API uint32_t vetra_rand_uint32(void);
VETRA_API void vetra_rand_memory(size_t size, uint8_t data[]);
VETRA_API int vetra_rand_int_range(int min, int max);
VETRA_API double vetra_rand_double(void);

/* ==========================================================================
 * Checks
 *
 * Checks, used as statements. A failed vetra_check_ writes its line and ends
 * the test; a failed vetra_expect_ writes the same line and lets the test go
 * on, and the configuration then counts as failed. Operands are evaluated
 * once, left to right. Each check takes an optional printf-style message
 * after its operands, made only when the check fails and appended to its
 * line: vetra_check_int(got, ==, want, "row %d", i).
 *
 *   vetra_check_int(a, op, b)          ints, compared as int; op is a comparison
 *   vetra_check_int64, _uint64, _size, _double, _ptr (a, op, b)  as that type
 *   vetra_check_double_near(a, b, tolerance)
 *   vetra_check_true(expr), vetra_check_false(expr)
 *   vetra_check_null(p), vetra_check_not_null(p)
 *   vetra_check_str(a, op, b)          C strings (null pointers allowed)
 *   vetra_check_memory(a, b, size)     bytes
 *   vetra_check(a, op, b)              any two operands, each of its own kind
 *                                      (C11 and C++)
 *   vetra_check_exits(statement, status, pattern)   death checks, below
 *   vetra_check_dies(statement, signal, pattern)
 *
 * and each as vetra_expect_ too.
 * ========================================================================== */

#ifdef VETRA_SITED_CHECKS_
#define vetra_check_int(a, op, ...) \
  VETRA_SHAPED_("vetra_check_int takes (a, operator, b[, message...])", VETRA_INT_AT_, VETRA_INT_AT_NOTED_, __VA_ARGS__)(vetra__check_failed_int_at, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_expect_int(a, op, ...) \
  VETRA_SHAPED_("vetra_expect_int takes (a, operator, b[, message...])", VETRA_INT_AT_, VETRA_INT_AT_NOTED_, __VA_ARGS__)(vetra__expect_failed_int_at, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#else
#define vetra_check_int(a, op, ...) \
  VETRA_SHAPED_("vetra_check_int takes (a, operator, b[, message...])", VETRA_COMPARE_INT_, VETRA_COMPARE_INT_NOTED_, __VA_ARGS__)(vetra__check_failed_int, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_expect_int(a, op, ...) \
  VETRA_SHAPED_("vetra_expect_int takes (a, operator, b[, message...])", VETRA_COMPARE_INT_, VETRA_COMPARE_INT_NOTED_, __VA_ARGS__)(vetra__expect_failed_int, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#endif

#define vetra_check_true(...) \
  VETRA_NOTED_OR_(VETRA_TRUTH_, VETRA_TRUTH_NOTED_, __VA_ARGS__)(true, true, #__VA_ARGS__, __VA_ARGS__)
#define vetra_expect_true(...) \
  VETRA_NOTED_OR_(VETRA_TRUTH_, VETRA_TRUTH_NOTED_, __VA_ARGS__)(false, true, #__VA_ARGS__, __VA_ARGS__)
#define vetra_check_false(...) \
  VETRA_NOTED_OR_(VETRA_TRUTH_, VETRA_TRUTH_NOTED_, __VA_ARGS__)(true, false, #__VA_ARGS__, __VA_ARGS__)
#define vetra_expect_false(...) \
  VETRA_NOTED_OR_(VETRA_TRUTH_, VETRA_TRUTH_NOTED_, __VA_ARGS__)(false, false, #__VA_ARGS__, __VA_ARGS__)

#define vetra_check_int64(a, op, ...) \
  VETRA_TYPED_("vetra_check_int64 takes (a, operator, b[, message...])", int64_t, vetra__check_failed_int64, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_expect_int64(a, op, ...) \
  VETRA_TYPED_("vetra_expect_int64 takes (a, operator, b[, message...])", int64_t, vetra__expect_failed_int64, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_check_uint64(a, op, ...) \
  VETRA_TYPED_("vetra_check_uint64 takes (a, operator, b[, message...])", uint64_t, vetra__check_failed_uint64, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_expect_uint64(a, op, ...) \
  VETRA_TYPED_("vetra_expect_uint64 takes (a, operator, b[, message...])", uint64_t, vetra__expect_failed_uint64, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_check_size(a, op, ...) \
  VETRA_TYPED_("vetra_check_size takes (a, operator, b[, message...])", size_t, vetra__check_failed_uint64, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_expect_size(a, op, ...) \
  VETRA_TYPED_("vetra_expect_size takes (a, operator, b[, message...])", size_t, vetra__expect_failed_uint64, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_check_double(a, op, ...) \
  VETRA_TYPED_("vetra_check_double takes (a, operator, b[, message...])", double, vetra__check_failed_double, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_expect_double(a, op, ...) \
  VETRA_TYPED_("vetra_expect_double takes (a, operator, b[, message...])", double, vetra__expect_failed_double, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_check_ptr(a, op, ...) \
  VETRA_TYPED_("vetra_check_ptr takes (a, operator, b[, message...])", void*, vetra__check_failed_ptr, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_expect_ptr(a, op, ...) \
  VETRA_TYPED_("vetra_expect_ptr takes (a, operator, b[, message...])", void*, vetra__expect_failed_ptr, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)

#define vetra_check_double_near(a, b, ...) \
  VETRA_SHAPED_("vetra_check_double_near takes (a, b, tolerance[, message...])", VETRA_NEAR_, VETRA_NEAR_NOTED_, __VA_ARGS__)(vetra__check_failed_near, #a, #b, #__VA_ARGS__, a, b, __VA_ARGS__)
#define vetra_expect_double_near(a, b, ...) \
  VETRA_SHAPED_("vetra_expect_double_near takes (a, b, tolerance[, message...])", VETRA_NEAR_, VETRA_NEAR_NOTED_, __VA_ARGS__)(vetra__expect_failed_near, #a, #b, #__VA_ARGS__, a, b, __VA_ARGS__)

#define vetra_check_null(...) \
  VETRA_NOTED_OR_(VETRA_NULL_, VETRA_NULL_NOTED_, __VA_ARGS__)(vetra__check_failed_null, true, #__VA_ARGS__, __VA_ARGS__)
#define vetra_expect_null(...) \
  VETRA_NOTED_OR_(VETRA_NULL_, VETRA_NULL_NOTED_, __VA_ARGS__)(vetra__expect_failed_null, true, #__VA_ARGS__, __VA_ARGS__)
#define vetra_check_not_null(...) \
  VETRA_NOTED_OR_(VETRA_NULL_, VETRA_NULL_NOTED_, __VA_ARGS__)(vetra__check_failed_null, false, #__VA_ARGS__, __VA_ARGS__)
#define vetra_expect_not_null(...) \
  VETRA_NOTED_OR_(VETRA_NULL_, VETRA_NULL_NOTED_, __VA_ARGS__)(vetra__expect_failed_null, false, #__VA_ARGS__, __VA_ARGS__)

#ifdef VETRA_SITED_CHECKS_
#define vetra_check_str(a, op, ...) \
  VETRA_SHAPED_("vetra_check_str takes (a, operator, b[, message...])", VETRA_STR_AT_, VETRA_STR_AT_NOTED_, __VA_ARGS__)(VETRA__SITE_FATAL, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_expect_str(a, op, ...) \
  VETRA_SHAPED_("vetra_expect_str takes (a, operator, b[, message...])", VETRA_STR_AT_, VETRA_STR_AT_NOTED_, __VA_ARGS__)(0, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#else
#define vetra_check_str(a, op, ...) \
  VETRA_SHAPED_("vetra_check_str takes (a, operator, b[, message...])", VETRA_STR_, VETRA_STR_NOTED_, __VA_ARGS__)(true, #a, #op, #__VA_ARGS__, a, __VA_ARGS__)
#define vetra_expect_str(a, op, ...) \
  VETRA_SHAPED_("vetra_expect_str takes (a, operator, b[, message...])", VETRA_STR_, VETRA_STR_NOTED_, __VA_ARGS__)(false, #a, #op, #__VA_ARGS__, a, __VA_ARGS__)
#endif
#define vetra_check_memory(a, b, ...) \
  VETRA_SHAPED_("vetra_check_memory takes (a, b, size[, message...])", VETRA_MEMORY_, VETRA_MEMORY_NOTED_, __VA_ARGS__)(true, #a, #b, #__VA_ARGS__, a, b, __VA_ARGS__)
#define vetra_expect_memory(a, b, ...) \
  VETRA_SHAPED_("vetra_expect_memory takes (a, b, size[, message...])", VETRA_MEMORY_, VETRA_MEMORY_NOTED_, __VA_ARGS__)(false, #a, #b, #__VA_ARGS__, a, b, __VA_ARGS__)

/* Death checks: the statement runs in a child process of its own, which
 * must end as expected (vetra_check_exits: by exit with that status;
 * vetra_check_dies: killed by that signal, 0 for any) with its standard
 * error matching pattern, an extended regular expression (null or "" for
 * anything). The statement is given as written; a comma in it needs
 * brackets. */
#define vetra_check_exits(statement, status, ...)                                                \
  VETRA_NOTED_OR_(VETRA_DEATH_, VETRA_DEATH_NOTED_, __VA_ARGS__)(true, VETRA__DEATH_EXITS, #statement, statement, status, __VA_ARGS__)
#define vetra_expect_exits(statement, status, ...)                                               \
  VETRA_NOTED_OR_(VETRA_DEATH_, VETRA_DEATH_NOTED_, __VA_ARGS__)(false, VETRA__DEATH_EXITS, #statement, statement, status, __VA_ARGS__)
#define vetra_check_dies(statement, signal, ...)                                                 \
  VETRA_NOTED_OR_(VETRA_DEATH_, VETRA_DEATH_NOTED_, __VA_ARGS__)(true, VETRA__DEATH_DIES, #statement, statement, signal, __VA_ARGS__)
#define vetra_expect_dies(statement, signal, ...)                                                \
  VETRA_NOTED_OR_(VETRA_DEATH_, VETRA_DEATH_NOTED_, __VA_ARGS__)(false, VETRA__DEATH_DIES, #statement, statement, signal, __VA_ARGS__)

/* The type-generic check (C11 and C++): each operand keeps its own kind. */
#define vetra_check(a, op, ...) \
  VETRA_SHAPED_("vetra_check takes (a, operator, b[, message...])", VETRA_VALUES_, VETRA_VALUES_NOTED_, __VA_ARGS__)(true, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_expect(a, op, ...) \
  VETRA_SHAPED_("vetra_expect takes (a, operator, b[, message...])", VETRA_VALUES_, VETRA_VALUES_NOTED_, __VA_ARGS__)(false, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)

/* ==========================================================================
 * Exceptions and debug-only deaths
 *
 * In C++, an exception that leaves a test, a setup or a tear-down fails the
 * configuration with the line "test threw TYPE: what()" (the location of a
 * registered test; none for a table's); a setup that threw made no fixture,
 * so neither its test nor its tear-down runs. The exception checks (C++
 * with exceptions only), each with the optional message and as
 * vetra_expect_ too:
 *
 *   vetra_check_throws(statement, Type)   throws Type or a class derived from it
 *   vetra_check_throws_any(statement)     throws anything
 *   vetra_check_nothrow(statement)        throws nothing
 *
 * A statement with a comma needs brackets; a type with one, a name of its
 * own (using). The debug death checks, C and C++, are the death checks
 * where NDEBUG is not defined as vetra.h is included; where it is, the
 * statement runs in the test's own process and the check passes when it
 * returns (the signal or status, the pattern and the message are compiled
 * but not evaluated):
 *
 *   vetra_check_debug_dies(statement, signal, pattern)
 *   vetra_check_debug_exits(statement, status, pattern)
 * ========================================================================== */

#if defined(__cplusplus) && (defined(__cpp_exceptions) || defined(__EXCEPTIONS))
#define vetra_check_throws(statement, ...) \
  VETRA_NOTED_OR_(VETRA_THROWS_, VETRA_THROWS_NOTED_, __VA_ARGS__)(true, #statement, #__VA_ARGS__, statement, __VA_ARGS__)
#define vetra_expect_throws(statement, ...) \
  VETRA_NOTED_OR_(VETRA_THROWS_, VETRA_THROWS_NOTED_, __VA_ARGS__)(false, #statement, #__VA_ARGS__, statement, __VA_ARGS__)
#define vetra_check_throws_any(...) \
  VETRA_NOTED_OR_(VETRA_ANY_, VETRA_ANY_NOTED_, __VA_ARGS__)(true, true, "an exception", #__VA_ARGS__, __VA_ARGS__)
#define vetra_expect_throws_any(...) \
  VETRA_NOTED_OR_(VETRA_ANY_, VETRA_ANY_NOTED_, __VA_ARGS__)(false, true, "an exception", #__VA_ARGS__, __VA_ARGS__)
#define vetra_check_nothrow(...) \
  VETRA_NOTED_OR_(VETRA_ANY_, VETRA_ANY_NOTED_, __VA_ARGS__)(true, false, "nothing", #__VA_ARGS__, __VA_ARGS__)
#define vetra_expect_nothrow(...) \
  VETRA_NOTED_OR_(VETRA_ANY_, VETRA_ANY_NOTED_, __VA_ARGS__)(false, false, "nothing", #__VA_ARGS__, __VA_ARGS__)
#endif

#ifdef NDEBUG
#define vetra_check_debug_dies(statement, signal, ...) \
  VETRA_NOTED_OR_(VETRA_DEBUG_RUN_, VETRA_DEBUG_RUN_NOTED_, __VA_ARGS__)(statement, signal, __VA_ARGS__)
#define vetra_expect_debug_dies(statement, signal, ...) \
  VETRA_NOTED_OR_(VETRA_DEBUG_RUN_, VETRA_DEBUG_RUN_NOTED_, __VA_ARGS__)(statement, signal, __VA_ARGS__)
#define vetra_check_debug_exits(statement, status, ...) \
  VETRA_NOTED_OR_(VETRA_DEBUG_RUN_, VETRA_DEBUG_RUN_NOTED_, __VA_ARGS__)(statement, status, __VA_ARGS__)
#define vetra_expect_debug_exits(statement, status, ...) \
  VETRA_NOTED_OR_(VETRA_DEBUG_RUN_, VETRA_DEBUG_RUN_NOTED_, __VA_ARGS__)(statement, status, __VA_ARGS__)
#else
#define vetra_check_debug_dies(statement, signal, ...)                                           \
  VETRA_NOTED_OR_(VETRA_DEATH_, VETRA_DEATH_NOTED_, __VA_ARGS__)(true, VETRA__DEATH_DIES, #statement, statement, signal, __VA_ARGS__)
#define vetra_expect_debug_dies(statement, signal, ...)                                          \
  VETRA_NOTED_OR_(VETRA_DEATH_, VETRA_DEATH_NOTED_, __VA_ARGS__)(false, VETRA__DEATH_DIES, #statement, statement, signal, __VA_ARGS__)
#define vetra_check_debug_exits(statement, status, ...)                                          \
  VETRA_NOTED_OR_(VETRA_DEATH_, VETRA_DEATH_NOTED_, __VA_ARGS__)(true, VETRA__DEATH_EXITS, #statement, statement, status, __VA_ARGS__)
#define vetra_expect_debug_exits(statement, status, ...)                                         \
  VETRA_NOTED_OR_(VETRA_DEATH_, VETRA_DEATH_NOTED_, __VA_ARGS__)(false, VETRA__DEATH_EXITS, #statement, statement, status, __VA_ARGS__)
#endif

/* ==========================================================================
 * Registration
 *
 * Tests that register themselves, and records registered by a call.
 * ========================================================================== */

/* Tests that register themselves:
 *   VETRA_TEST("/queue/push_pop") { ... }
 * defines test "/push_pop" of suite "/queue". The body is a plain block:
 * it passes when it ends (return; ends it early), and fails through a
 * check, an error or an expectation. It receives params and user_data as
 * a table test does; user_data is the fixture that VETRA_TEST_EX's setup
 * returned, or the program's user data where there is no setup.
 * VETRA_TEST_EX adds setup, tear-down, options and parameter enumerations
 * (the registration with every field).
 * VETRA_TEST_CASES runs its body once for each element of a static array,
 * as a test with one parameter, "case", whose values are the elements'
 * name fields; VETRA_CASE(type) is the element of the running
 * configuration, and VETRA_TEST_CASES_EX adds setup, tear-down and
 * options. One definition per line. VETRA_MAIN() is a main that runs the
 * registered tests with the ready arguments, vetra_run_arguments. */
#define VETRA_TEST(path) VETRA_TEST_EX(path, NULL, NULL, VETRA_TEST_OPTION_NONE, NULL)
#define VETRA_TEST_EX(path, setup, tear_down, options, parameters)                                       \
  VETRA_REGISTER_(path, VETRA_NAME_(vetra_test_, __LINE__), setup, tear_down, options, parameters, NULL, 0, 0, 0) \
  static void VETRA_NAME_(vetra_body_, __LINE__)(const VetraParameter params[], void* user_data);         \
  static VetraResult VETRA_NAME_(vetra_test_, __LINE__)(const VetraParameter params[], void* user_data) {  \
    VETRA_NAME_(vetra_body_, __LINE__)(params, user_data);                                               \
    return VETRA_OK;                                                                                     \
  }                                                                                                      \
  static void VETRA_NAME_(vetra_body_, __LINE__)(const VetraParameter params[] VETRA_UNUSED,              \
                                                 void* user_data VETRA_UNUSED)
#define VETRA_TEST_CASES_EX(path, type, array, field, setup, tear_down, options) \
  VETRA_CASES_TEST_(path, setup, tear_down, options, array, offsetof(type, field), (void)0)
#define VETRA_TEST_CASES(path, type, array, field) \
  VETRA_TEST_CASES_EX(path, type, array, field, NULL, NULL, VETRA_TEST_OPTION_NONE)
#define VETRA_CASE(type) ((const type*)vetra_case_)
/* VETRA_TEST_VALUES runs its body once for each element of a static array
 * of type, a case of the parameter "case" as for VETRA_TEST_CASES: an array
 * of strings (const char* or char*) names each case by its string, and
 * refuses the program for a null one; any other type by its index, "0",
 * "1", ... VETRA_VALUE(type) is the element of the running configuration;
 * the array's elements must be of type. */
#define VETRA_TEST_VALUES(path, type, array)                                                      \
  VETRA_CASES_TEST_(path, NULL, NULL, VETRA_TEST_OPTION_NONE, array, VETRA_VALUES_NAMING_(array), \
                    type const* const vetra_values_ VETRA_UNUSED = (array))
#define VETRA_VALUE(type) (*(type const*)vetra_case_)
/* A main that runs the registered tests with the ready arguments, so that
 * --summary, --jobs and the others of vetra_run_arguments work. */
#define VETRA_MAIN()                                                                                       \
  int main(int argc, char** argv) {                                                                      \
    return vetra_suite_main_custom(vetra_registered_suite(), NULL, argc, (const char* const*)argv,      \
                                   vetra_run_arguments);                                                 \
  }

/* A test that registers itself. VETRA_TEST and its kin fill one record per
 * test, statically, and put its address in the section vetra_registry of
 * the program or shared object that holds it, which the linker gathers
 * from every object it links. Each program and shared object hands its own
 * section over once, as it is loaded, from an entry of .init_array that the
 * macros emit; a record made at run time is handed over by vetra_register.
 * Either must come before the suite is first asked for: the registered
 * tests form one suite tree, built from their paths on the first call of
 * vetra_registered_suite(). A path is '/' and a name, segment after
 * segment, none empty ("/queue/push_pop"); a bad path, a path registered
 * twice or two cases of one name refuse the program there, with an Error
 * line for each. For data-driven tests, cases is the array, case_size and
 * case_count its element's size and its length, and name_offset where in
 * an element the const char* that names it lies (VETRA_TEST_VALUES puts a
 * mark of the machinery's there instead: elements named by their index, or
 * each a string that names itself). */
typedef struct VetraRegistration_ {
  const char* path;
  const char* file;
  int line;
  VetraTest test; /* its name comes from the path */
  const void* cases;
  size_t case_size;
  size_t case_count;
  size_t name_offset;
  struct VetraRegistration_* next;
} VetraRegistration;

VETRA_API void vetra_register(VetraRegistration* registration);
/* The element of a data-driven test's configuration; null when params name none. */
VETRA_API const void* vetra_case_of(const VetraParameter params[], const VetraRegistration* registration);
#if defined(__GNUC__) || defined(__clang__)
/* The suite tree of every registered test, built on the first call. */
static inline const VetraSuite* vetra_registered_suite(void);
#endif

/* ==========================================================================
 * Fakes
 *
 * A function the code under test calls, replaced by one the test controls:
 *
 *   VETRA_FAKE(int, write_reg, uint8_t, uint16_t);
 *
 * defines int write_reg(uint8_t, uint16_t) and the record write_reg_fake:
 *
 *   calls                how many times it was called in this configuration
 *   args[i].a0, .a1 ...  the arguments of the calls in order: the last
 *                        VETRA_FAKE_HISTORY (64) calls, the oldest first
 *   dropped              how many earlier calls fell out of args
 *   returned[i]          what call args[i] returned
 *   result, sequence, custom   what the test gave it, as set below
 *
 * Every fake starts every configuration empty, forked, in process and in a
 * lane alike: the runner resets what a call or a setter touched before each
 * iteration's setup (and in process again as the configuration ends), so a
 * test never resets one. Set what a fake returns
 * with these (they mark the fake for that reset; the fields are for
 * reading):
 *
 *   vetra_fake_result(name, value)         every call returns value
 *   vetra_fake_returns(name, array, n)     call k of those made since returns
 *                                          array[k]; after the last, the last
 *   vetra_fake_custom(name, function)      every call returns function(args...)
 *
 * custom comes first, then a sequence, then result; a fake given none
 * returns its type's zero. The call is counted and recorded before custom
 * runs, so custom sees calls including its own. Up to 10 argument types,
 * each a type that a declarator can follow (T a0); a function pointer or an
 * array type needs a typedef. Return and argument types are C types
 * (trivially copyable in C++). The fakes have C linkage in C++ too.
 *
 *   VETRA_FAKE_VOID(name, T1, ...)         a fake that returns nothing
 *   VETRA_FAKE_VARARG(ret, name, T1, ...)  ret name(T1, ..., ...): the fixed
 *   VETRA_FAKE_VOID_VARARG(name, T1, ...)  arguments are recorded, and custom
 *                                          is ret (*)(T1, ..., va_list)
 *   VETRA_FAKE_DECLARE(ret, name, T1, ...) the fake and its record declared,
 *   VETRA_FAKE_DECLARE_VOID(name, T1, ...) for a header that several files
 *   VETRA_FAKE_DEFINE(ret, name, T1, ...)  include; one source file then
 *   VETRA_FAKE_DEFINE_VOID(name, T1, ...)  defines it with the same arguments
 *
 * Standing in for a real function without editing the code that calls it:
 *
 *   VETRA_FAKE_WRAP(ret, name, T1, ...)    and VETRA_FAKE_WRAP_VOID(name, ...)
 *
 * defines the linker's wrapper __wrap_name and the record name_fake. Linked
 * with -Wl,--wrap=name (vetra_fake_wrap(target FUNCTIONS name...) in CMake),
 * every call of name from the program's own objects reaches the wrapper,
 * which acts as the fake while the test has given it a result, a sequence
 * or a custom function, and otherwise calls the real function,
 * __real_name, without counting the call. A custom function may call
 * __real_name itself.
 *
 * Checks, each with its vetra_expect_ form and the optional message (C11
 * and C++ for the last two):
 *
 *   vetra_check_calls(name, op, n)               name_fake.calls op n
 *   vetra_check_called_with(name, i, a0, a1 ...) call i (0 for the first of
 *                 the configuration) had these arguments, each compared as
 *                 vetra_check compares; give every argument
 *   vetra_check_call_order(f, g, h ...)          the first calls of these
 *                 fakes happened in this order
 *
 * A fake counts and records every call from any thread, each record whole
 * (a check made while calls are still running sees those that have
 * ended); args[i] and returned[i] are read once those calls have ended.
 * ========================================================================== */

#define VETRA_FAKE_HISTORY 64
#define VETRA_FAKE(...) VETRA_FAKE_WHOLE_(VETRA_FAKE_ARITY_(__VA_ARGS__), __VA_ARGS__)
#define VETRA_FAKE_VOID(...) VETRA_FAKE_WHOLE_VOID_(VETRA_FAKE_ARITY_(void, __VA_ARGS__), void, __VA_ARGS__)
#define VETRA_FAKE_DECLARE(...) VETRA_FAKE_DECLARE_(VETRA_FAKE_ARITY_(__VA_ARGS__), __VA_ARGS__)
#define VETRA_FAKE_DECLARE_VOID(...) VETRA_FAKE_DECLARE_VOID_(VETRA_FAKE_ARITY_(void, __VA_ARGS__), void, __VA_ARGS__)
#define VETRA_FAKE_DEFINE(...) VETRA_FAKE_DEFINE_(VETRA_FAKE_ARITY_(__VA_ARGS__), __VA_ARGS__)
#define VETRA_FAKE_DEFINE_VOID(...) VETRA_FAKE_DEFINE_VOID_(VETRA_FAKE_ARITY_(void, __VA_ARGS__), void, __VA_ARGS__)
#define VETRA_FAKE_VARARG(...) VETRA_FAKE_VARARG_(VETRA_FAKE_ARITY_(__VA_ARGS__), __VA_ARGS__)
#define VETRA_FAKE_VOID_VARARG(...) VETRA_FAKE_VOID_VARARG_(VETRA_FAKE_ARITY_(void, __VA_ARGS__), void, __VA_ARGS__)
#define VETRA_FAKE_WRAP(...) VETRA_FAKE_WRAP_(VETRA_FAKE_ARITY_(__VA_ARGS__), __VA_ARGS__)
#define VETRA_FAKE_WRAP_VOID(...) VETRA_FAKE_WRAP_VOID_(VETRA_FAKE_ARITY_(void, __VA_ARGS__), void, __VA_ARGS__)

#define vetra_fake_result(name, value) \
  ((void)(name##_fake.result = (value)), vetra__fake_given(&name##_fake.vetra_state_, VETRA__FAKE_RESULT, 0))
#define vetra_fake_returns(name, array, n) \
  ((void)(name##_fake.sequence = (array)), vetra__fake_given(&name##_fake.vetra_state_, VETRA__FAKE_SEQUENCE, (n)))
#define vetra_fake_custom(name, function) \
  ((void)(name##_fake.custom = (function)), vetra__fake_given(&name##_fake.vetra_state_, VETRA__FAKE_CUSTOM, 0))

#define vetra_check_calls(name, op, ...) \
  VETRA_TYPED_("vetra_check_calls takes (name, operator, n[, message...])", uint64_t, vetra__check_failed_uint64, #name " calls", #op, #__VA_ARGS__, name##_fake.calls, op, __VA_ARGS__)
#define vetra_expect_calls(name, op, ...) \
  VETRA_TYPED_("vetra_expect_calls takes (name, operator, n[, message...])", uint64_t, vetra__expect_failed_uint64, #name " calls", #op, #__VA_ARGS__, name##_fake.calls, op, __VA_ARGS__)
#define vetra_check_called_with(name, i, ...) VETRA_CALLED_WITH_(true, name, i, __VA_ARGS__)
#define vetra_expect_called_with(name, i, ...) VETRA_CALLED_WITH_(false, name, i, __VA_ARGS__)
#define vetra_check_call_order(...) VETRA_CALL_ORDER_(true, __VA_ARGS__)
#define vetra_expect_call_order(...) VETRA_CALL_ORDER_(false, __VA_ARGS__)

#ifdef __cplusplus
}
#endif

/* ==========================================================================
 * Machinery behind the macros
 *
 * What the macros above expand to lies in vetra/vetra_detail.h (and,
 * for C++, vetra/vetra_detail_cpp.h, which it includes), under names of
 * its own (vetra__, VetraDetail, VETRA__, and macros that end in
 * an underscore). None of it is for test code to call or name: it is no
 * part of vetra's interface and may change in any release.
 * ========================================================================== */
#include "vetra_detail.h"

#endif
