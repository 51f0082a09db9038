/* vetra: a unit-test framework for C and C++.
 *
 * A test program declares a root suite (a prefix, a table of tests, child
 * suites) and hands it to vetra_suite_main. Every table ends at a sentinel
 * element: test rows at a null test function, child suites at a null prefix,
 * parameter enumerations and custom arguments at a null name, value lists at
 * a null pointer.
 *
 * The header compiles as C11 and as C++17; everything has C linkage. */
#ifndef VETRA_H
#define VETRA_H

#include <stddef.h>
#include <stdint.h>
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
#else
#define VETRA_PRINTF(format_index, first_arg)
#define VETRA_NORETURN
#define VETRA_API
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

#ifdef __cplusplus
extern "C" {
#endif

typedef enum VetraResult VETRA_ENUM_BASE {
  VETRA_OK = 0,
  VETRA_FAIL = 1,
  VETRA_SKIP = 2,
  VETRA_ERROR = 3
} VetraResult;

typedef enum VetraTestOptions VETRA_ENUM_BASE {
  VETRA_TEST_OPTION_NONE = 0,
  VETRA_TEST_OPTION_SINGLE_ITERATION = 1, /* one iteration whatever the settings */
  VETRA_TEST_OPTION_TODO = 2              /* expected not to pass: the outcome is inverted */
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
#else
_Static_assert(sizeof(VetraReport) == 32, "VetraReport is a 32-byte record");
_Static_assert(offsetof(VetraReport, errored) == 12 && offsetof(VetraReport, cpu_clock) == 16 &&
                   offsetof(VetraReport, wall_clock) == 24,
               "VetraReport field offsets");
#endif

/* Runs the suite tree as the command line says; returns EXIT_SUCCESS or EXIT_FAILURE. */
VETRA_API int vetra_suite_main(const VetraSuite* suite, void* user_data, int argc, const char* const argv[]);
VETRA_API int vetra_suite_main_custom(const VetraSuite* suite, void* user_data, int argc, const char* const argv[],
                                      const VetraArgument arguments[]);

/* The value of the first pair named key, or null. */
VETRA_API const char* vetra_parameters_get(const VetraParameter params[], const char* key);

/* Logging from test code. A message at or above the fatal level, every
 * vetra_errorf_ex and every failed check end the running test. */
VETRA_API void vetra_logf_ex(VetraLogLevel level, const char* filename, int line, const char* format, ...)
    VETRA_PRINTF(4, 5);
VETRA_API VETRA_NORETURN void vetra_errorf_ex(const char* filename, int line, const char* format, ...)
    VETRA_PRINTF(3, 4);
/* A zero-filled block (null for size 0); ends the test when memory runs out. */
VETRA_API void* vetra_malloc_ex(const char* filename, int line, size_t size);

/* The process-wide generator: reproducible from one seed, safe across threads. */
VETRA_API void vetra_rand_seed(uint32_t seed);
VETRA_API uint32_t vetra_rand_uint32(void);
VETRA_API void vetra_rand_memory(size_t size, uint8_t data[]);
VETRA_API int vetra_rand_int_range(int min, int max);
VETRA_API double vetra_rand_double(void);

#ifdef __cplusplus
extern "C++" {
inline VetraTestOptions operator|(VetraTestOptions a, VetraTestOptions b) {
  return static_cast<VetraTestOptions>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
}
}
#endif

/* In C, main's usual char** argv converts to the entry points' parameter
 * only through a cast; these forms accept char**, const char** and
 * const char* const* alike (C++ converts char** by itself). */
#ifndef __cplusplus
#define VETRA_ARGV(argv)                                                              \
  _Generic((argv), char**: (const char* const*)(argv), const char**: (const char* const*)(argv), \
           char* const*: (const char* const*)(argv), default: (argv))
#define vetra_suite_main(suite, user_data, argc, argv) vetra_suite_main((suite), (user_data), (argc), VETRA_ARGV(argv))
#define vetra_suite_main_custom(suite, user_data, argc, argv, arguments) \
  vetra_suite_main_custom((suite), (user_data), (argc), VETRA_ARGV(argv), (arguments))
#endif

/* The caller's location filled in. */
#define vetra_logf(level, ...) vetra_logf_ex((level), VETRA_FILE_NAME, __LINE__, __VA_ARGS__)
#define vetra_log(level, message) vetra_logf_ex((level), VETRA_FILE_NAME, __LINE__, "%s", (message))
#define vetra_errorf(...) vetra_errorf_ex(VETRA_FILE_NAME, __LINE__, __VA_ARGS__)
#define vetra_error(message) vetra_errorf_ex(VETRA_FILE_NAME, __LINE__, "%s", (message))
#define vetra_malloc(size) vetra_malloc_ex(VETRA_FILE_NAME, __LINE__, (size))

/* Checks, used as statements. A failed one writes its line and ends the test. */
#define vetra_check_int(a, op, b)                                                                  \
  do {                                                                                             \
    const int vetra_tmp_a_ = (a);                                                                  \
    const int vetra_tmp_b_ = (b);                                                                  \
    if (!(vetra_tmp_a_ op vetra_tmp_b_))                                                           \
      vetra_errorf_ex(VETRA_FILE_NAME, __LINE__, "assertion failed: %s %s %s (%d %s %d)", #a, #op, #b, \
                      vetra_tmp_a_, #op, vetra_tmp_b_);                                            \
  } while (0)

#define vetra_check_true(expr)                                                         \
  do {                                                                                 \
    if (!(expr))                                                                       \
      vetra_errorf_ex(VETRA_FILE_NAME, __LINE__, "%s", "assertion failed: " #expr " is not true"); \
  } while (0)

#define vetra_check_false(expr)                                                         \
  do {                                                                                  \
    if (expr)                                                                           \
      vetra_errorf_ex(VETRA_FILE_NAME, __LINE__, "%s", "assertion failed: " #expr " is not false"); \
  } while (0)

#endif
