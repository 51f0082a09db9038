/* The vetra.h of release 0.4.1, kept as it was: tests/CMakeLists.txt builds
 * the checks' fixtures against it (previous_NAME) to show that objects
 * compiled against it still link to the library and behave the same. */
/* vetra: a unit-test framework for C and C++.
 *
 * A test program declares a root suite (a prefix, a table of tests, child
 * suites) and hands it to vetra_suite_main. Every table ends at a sentinel
 * element: test rows at a null test function, child suites at a null prefix,
 * parameter enumerations and custom arguments at a null name, value lists at
 * a null pointer.
 *
 * The header compiles as C99, C11 and C++17; everything has C linkage. The
 * type-generic check vetra_check needs C11 (or C++). */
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

/* Runs the suite tree as the command line says; returns EXIT_SUCCESS or EXIT_FAILURE. */
VETRA_API int vetra_suite_main(const VetraSuite* suite, void* user_data, int argc, const char* const argv[]);
VETRA_API int vetra_suite_main_custom(const VetraSuite* suite, void* user_data, int argc, const char* const argv[],
                                      const VetraArgument arguments[]);

/* vetra's own further options as a ready table of custom arguments, ending
 * at a null name: --junit FILE and --tap FILE (and the environment's
 * VETRA_JUNIT and VETRA_TAP, which these override), --jobs N and
 * --timeout SECONDS (VETRA_JOBS, VETRA_TIMEOUT). Pass it to
 * vetra_suite_main_custom, or copy its entries into a table of your own. */
VETRA_API extern const VetraArgument vetra_run_arguments[];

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

/* A checked operand: its value kept in its own kind, so a check can show it
 * as it is and compare values of different types correctly. Strings keep
 * their length, or SIZE_MAX when they end at a NUL. */
typedef enum VetraValueKind VETRA_ENUM_BASE {
  VETRA_VALUE_SIGNED = 0,
  VETRA_VALUE_UNSIGNED = 1,
  VETRA_VALUE_FLOAT = 2,
  VETRA_VALUE_POINTER = 3,
  VETRA_VALUE_STRING = 4
} VetraValueKind;

typedef struct {
  VetraValueKind kind;
  union {
    int64_t i;
    uint64_t u;
    double d;
    const void* p;
    const char* s;
  } as;
  size_t size;
} VetraValue;

static inline VetraValue vetra_value_signed(int64_t value) {
  VetraValue v;
  v.kind = VETRA_VALUE_SIGNED;
  v.as.i = value;
  v.size = 0;
  return v;
}
static inline VetraValue vetra_value_unsigned(uint64_t value) {
  VetraValue v;
  v.kind = VETRA_VALUE_UNSIGNED;
  v.as.u = value;
  v.size = 0;
  return v;
}
static inline VetraValue vetra_value_float(double value) {
  VetraValue v;
  v.kind = VETRA_VALUE_FLOAT;
  v.as.d = value;
  v.size = 0;
  return v;
}
static inline VetraValue vetra_value_pointer(const void* value) {
  VetraValue v;
  v.kind = VETRA_VALUE_POINTER;
  v.as.p = value;
  v.size = 0;
  return v;
}
static inline VetraValue vetra_value_string(const char* value, size_t size) {
  VetraValue v;
  v.kind = VETRA_VALUE_STRING;
  v.as.s = value;
  v.size = size;
  return v;
}
static inline VetraValue vetra_value_c_string(const char* value) { return vetra_value_string(value, SIZE_MAX); }
static inline VetraValue vetra_value_long_double(long double value) { return vetra_value_float((double)value); }
/* True when a double is exactly an int. */
static inline bool vetra_double_is_int(double value) {
  return value >= -2147483648.0 && value <= 2147483647.0 && (double)(int)value == value;
}
/* True when the value is exactly an int: what vetra_check_int compares. */
static inline bool vetra_value_is_int(VetraValue v) {
  if (v.kind == VETRA_VALUE_SIGNED)
    return v.as.i >= -2147483647 - 1 && v.as.i <= 2147483647;
  if (v.kind == VETRA_VALUE_UNSIGNED)
    return v.as.u <= 2147483647u;
  return v.kind == VETRA_VALUE_FLOAT && vetra_double_is_int(v.as.d);
}
static inline int vetra_value_int(VetraValue v) {
  return v.kind == VETRA_VALUE_FLOAT ? (int)v.as.d : (int)v.as.i;
}

/* What the checks call when they fail. The vetra_check_failed_ forms write
 * the message and end the test; the vetra_expect_failed_ forms write it,
 * mark the configuration failed and return. The _ex functions compare as
 * well, and end the test on failure when fatal is set. */
VETRA_API VETRA_NORETURN void vetra_check_failed_int(const char* file, int line, const char* a_text, const char* op,
                                                     const char* b_text, VetraValue a, VetraValue b);
VETRA_API void vetra_expect_failed_int(const char* file, int line, const char* a_text, const char* op,
                                       const char* b_text, VetraValue a, VetraValue b);
VETRA_API VETRA_NORETURN void vetra_check_failed_int64(const char* file, int line, const char* a_text, const char* op,
                                                       const char* b_text, int64_t a, int64_t b);
VETRA_API void vetra_expect_failed_int64(const char* file, int line, const char* a_text, const char* op,
                                         const char* b_text, int64_t a, int64_t b);
VETRA_API VETRA_NORETURN void vetra_check_failed_uint64(const char* file, int line, const char* a_text,
                                                        const char* op, const char* b_text, uint64_t a, uint64_t b);
VETRA_API void vetra_expect_failed_uint64(const char* file, int line, const char* a_text, const char* op,
                                          const char* b_text, uint64_t a, uint64_t b);
VETRA_API VETRA_NORETURN void vetra_check_failed_double(const char* file, int line, const char* a_text,
                                                        const char* op, const char* b_text, double a, double b);
VETRA_API void vetra_expect_failed_double(const char* file, int line, const char* a_text, const char* op,
                                          const char* b_text, double a, double b);
VETRA_API VETRA_NORETURN void vetra_check_failed_near(const char* file, int line, const char* a_text,
                                                      const char* b_text, const char* tolerance_text, double a,
                                                      double b, double tolerance);
VETRA_API void vetra_expect_failed_near(const char* file, int line, const char* a_text, const char* b_text,
                                        const char* tolerance_text, double a, double b, double tolerance);
VETRA_API VETRA_NORETURN void vetra_check_failed_ptr(const char* file, int line, const char* a_text, const char* op,
                                                     const char* b_text, const void* a, const void* b);
VETRA_API void vetra_expect_failed_ptr(const char* file, int line, const char* a_text, const char* op,
                                       const char* b_text, const void* a, const void* b);
VETRA_API VETRA_NORETURN void vetra_check_failed_null(const char* file, int line, const char* text, const void* p,
                                                      bool want_null);
VETRA_API void vetra_expect_failed_null(const char* file, int line, const char* text, const void* p, bool want_null);
VETRA_API VETRA_NORETURN void vetra_check_failed_message(const char* file, int line, const char* message);
VETRA_API void vetra_expect_failed_message(const char* file, int line, const char* message);
VETRA_API void vetra_check_str_ex(bool fatal, const char* file, int line, const char* a_text, const char* op,
                                  const char* b_text, const char* a, const char* b);
VETRA_API void vetra_check_memory_ex(bool fatal, const char* file, int line, const char* a_text, const char* b_text,
                                     const char* size_text, const void* a, const void* b, size_t size);
VETRA_API void vetra_check_value_ex(bool fatal, const char* file, int line, const char* a_text, const char* op,
                                    const char* b_text, VetraValue a, VetraValue b);
/* What a check that failed calls where the header compared in line: site
 * is one string constant holding the file (as the compiler names it; the
 * line shows its last component), the left text, the operator and the
 * right text, each ended by a NUL; where is the line times 32 plus flags:
 * the operands' kinds as vetra_check_int carries them (bits 0-1 and 2-3;
 * 0: an int by type, 1: a wider signed type, 2: an unsigned type, 3: a
 * floating type, whose operand comes as the bits of a double) and, for
 * vetra_check_str_at, VETRA_SITE_FATAL. */
enum { VETRA_SITE_FATAL = 16 };
VETRA_API VETRA_NORETURN void vetra_check_failed_int_at(const char* site, int where, uint64_t a, uint64_t b);
VETRA_API void vetra_expect_failed_int_at(const char* site, int where, uint64_t a, uint64_t b);
VETRA_API VETRA_NORETURN void vetra_check_failed_int64_at(const char* site, int line, int64_t a, int64_t b);
VETRA_API void vetra_expect_failed_int64_at(const char* site, int line, int64_t a, int64_t b);
VETRA_API VETRA_NORETURN void vetra_check_failed_uint64_at(const char* site, int line, uint64_t a, uint64_t b);
VETRA_API void vetra_expect_failed_uint64_at(const char* site, int line, uint64_t a, uint64_t b);
VETRA_API VETRA_NORETURN void vetra_check_failed_double_at(const char* site, int line, double a, double b);
VETRA_API void vetra_expect_failed_double_at(const char* site, int line, double a, double b);
VETRA_API VETRA_NORETURN void vetra_check_failed_ptr_at(const char* site, int line, const void* a, const void* b);
VETRA_API void vetra_expect_failed_ptr_at(const char* site, int line, const void* a, const void* b);
/* The type-generic check: compares and reports as vetra_check_value_ex does. */
VETRA_API void vetra_check_value_at(const char* site, int where, const VetraValue* a, const VetraValue* b);
/* The same for operands carried as 64 bits, as C11's generic check hands
 * them on: kinds holds a's kind in bits 0-2 and b's in bits 3-5, numbered
 * as vetra_check_failed_int_at numbers them (0: signed, 2: unsigned, 3:
 * floating, as the bits of a double), and 4: a pointer, 5: a C string. */
VETRA_API void vetra_check_carried_at(const char* site, int where, int kinds, uint64_t a, uint64_t b);
/* A string comparison found false, or one whose operator is no comparison:
 * compared again and reported as vetra_check_str_ex does. */
VETRA_API void vetra_check_str_at(const char* site, int where, const char* a, const char* b);
/* Whether a and b are in the order of the operator's code (see
 * VETRA_OP_CODE_); false for a code that is no comparison. Two null
 * pointers are equal; a null pointer and a string are unordered. */
static inline bool vetra_str_holds(int code, const char* a, const char* b) {
  const int order = a == NULL || b == NULL ? (a == b ? 0 : 2) : strcmp(a, b);
  switch (code) {
    case 4:
      return order == 0;
    case 81:
      return order != 0;
    case 1:
      return order < 0;
    case 5:
      return order <= 0;
    case 80:
      return order > 0 && order != 2;
    case 84:
      return order >= 0 && order != 2;
    default:
      return false;
  }
}
/* A double's bits in a check's plain operand, and back. */
static inline uint64_t vetra_double_bits(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}
static inline double vetra_bits_double(uint64_t bits) {
  double value;
  memcpy(&value, &bits, sizeof value);
  return value;
}
/* Whether a carried operand of vetra_check_int (see vetra_check_failed_int_at)
 * is exactly an int, and the int of a floating one that is. */
static inline bool vetra_int_fits(int kind, uint64_t bits) {
  if (kind == 1)
    return bits + 2147483648u <= 4294967295u;
  if (kind == 2)
    return bits <= 2147483647u;
  return kind != 3 || vetra_double_is_int(vetra_bits_double(bits));
}
static inline bool vetra_ints_fit(int a_kind, uint64_t a, int b_kind, uint64_t b) {
  return vetra_int_fits(a_kind, a) && vetra_int_fits(b_kind, b);
}
static inline int vetra_bits_int(uint64_t bits) { return (int)vetra_bits_double(bits); }
/* How the generic check of C11 carries each kind of operand. */
static inline uint64_t vetra_signed_bits(int64_t value) { return (uint64_t)value; }
static inline uint64_t vetra_unsigned_bits(uint64_t value) { return value; }
static inline uint64_t vetra_float_bits(float value) { return vetra_double_bits((double)value); }
static inline uint64_t vetra_long_double_bits(long double value) { return vetra_double_bits((double)value); }
static inline uint64_t vetra_pointer_bits(const volatile void* value) { return (uint64_t)(uintptr_t)value; }
/* A failed vetra_check_true or vetra_check_false with a message. */
VETRA_API void vetra_check_failed_truth(bool fatal, const char* file, int line, const char* text, bool wanted);
/* What the checks with a message compare before the message is made. */
VETRA_API bool vetra_value_holds(const char* op, VetraValue a, VetraValue b);
VETRA_API bool vetra_memory_holds(const void* a, const void* b, size_t size);
/* The message of a check that failed, for the failure line that follows;
 * operands is the text of the check's last operand and its message, as
 * written, from which the operand's own text is taken. */
VETRA_API void vetra_check_note(const char* operands, const char* format, ...) VETRA_PRINTF(2, 3);

/* Death checks: the statement runs in a child process of its own, which
 * must end as expected (VETRA_DEATH_EXITS: by exit with that status;
 * VETRA_DEATH_DIES: killed by that signal, 0 for any) with its standard
 * error matching pattern, an extended regular expression (null or "" for
 * anything). vetra_death_begin returns VETRA_DEATH_RUN in that child, which
 * runs the statement and then calls vetra_death_returned; in the test it
 * returns VETRA_DEATH_PASSED or VETRA_DEATH_FAILED, and vetra_death_end
 * then reports a failure, fatal or not. A statement that throws ends the
 * child through vetra_death_threw (the exception's type and what(), each
 * null where it is not known); one that leaves by any other way than
 * returning, exiting or dying (a longjmp) ends it through vetra_death_left
 * at the next call into the framework that sees it. */
typedef enum { VETRA_DEATH_EXITS, VETRA_DEATH_DIES } VetraDeathKind;
enum { VETRA_DEATH_PASSED = 0, VETRA_DEATH_RUN = 1, VETRA_DEATH_FAILED = 2 };
VETRA_API int vetra_death_begin(const char* file, int line, const char* statement, VetraDeathKind kind, int expected,
                                const char* pattern);
VETRA_API VETRA_NORETURN void vetra_death_returned(void);
VETRA_API VETRA_NORETURN void vetra_death_threw(const char* type, const char* what);
VETRA_API VETRA_NORETURN void vetra_death_left(void);
VETRA_API void vetra_death_end(bool fatal);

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
 * an element the const char* that names it lies. */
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
/* One program's or shared object's section of registrations, as it is
 * handed over when the object is loaded (and taken back when it is
 * unloaded, for a shared object closed before the suite is built). */
typedef struct VetraRegistrySection_ {
  VetraRegistration* const* begin;
  VetraRegistration* const* end;
  bool handed;
  struct VetraRegistrySection_* next;
} VetraRegistrySection;
VETRA_API void vetra_register_section(VetraRegistrySection* section);
VETRA_API void vetra_unregister_section(VetraRegistrySection* section);
/* The suite tree of the registrations in [begin, end), in the sections
 * handed over and of those made by vetra_register; built on the first
 * call, which later calls return. */
VETRA_API const VetraSuite* vetra_registered_suite_of(VetraRegistration* const* begin,
                                                      VetraRegistration* const* end);
/* The element of a data-driven test's configuration; null when params name none. */
VETRA_API const void* vetra_case_of(const VetraParameter params[], const VetraRegistration* registration);
/* The same, for the test's body: when params name no element of it, an
 * Error line that names the case asked for and the test's cases, and null. */
VETRA_API const void* vetra_case_required(const VetraParameter params[], const VetraRegistration* registration);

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
/* An operand as a value of its own kind; any type with data() and size()
 * of chars (std::string, std::string_view) counts as a string. */
inline VetraValue vetra_value_of(bool v) { return vetra_value_signed(v ? 1 : 0); }
inline VetraValue vetra_value_of(char v) { return vetra_value_signed(v); }
inline VetraValue vetra_value_of(signed char v) { return vetra_value_signed(v); }
inline VetraValue vetra_value_of(unsigned char v) { return vetra_value_unsigned(v); }
inline VetraValue vetra_value_of(short v) { return vetra_value_signed(v); }
inline VetraValue vetra_value_of(unsigned short v) { return vetra_value_unsigned(v); }
inline VetraValue vetra_value_of(int v) { return vetra_value_signed(v); }
inline VetraValue vetra_value_of(unsigned v) { return vetra_value_unsigned(v); }
inline VetraValue vetra_value_of(long v) { return vetra_value_signed(v); }
inline VetraValue vetra_value_of(unsigned long v) { return vetra_value_unsigned(v); }
inline VetraValue vetra_value_of(long long v) { return vetra_value_signed(v); }
inline VetraValue vetra_value_of(unsigned long long v) { return vetra_value_unsigned(v); }
inline VetraValue vetra_value_of(float v) { return vetra_value_float(static_cast<double>(v)); }
inline VetraValue vetra_value_of(double v) { return vetra_value_float(v); }
inline VetraValue vetra_value_of(long double v) { return vetra_value_float(static_cast<double>(v)); }
inline VetraValue vetra_value_of(decltype(nullptr)) { return vetra_value_pointer(nullptr); }
inline VetraValue vetra_value_of(const char* v) { return vetra_value_c_string(v); }
template <typename T>
inline VetraValue vetra_value_of(T* v) {
  return vetra_value_pointer(v);
}
template <typename S>
inline auto vetra_value_of(const S& v) -> decltype(static_cast<const char*>(v.data()), v.size(), VetraValue()) {
  return vetra_value_string(v.data(), v.size());
}
inline VetraValue vetra_value_of(char* v) { return vetra_value_c_string(v); }
inline VetraValue vetra_value_of(const unsigned char* v) { return vetra_value_c_string(reinterpret_cast<const char*>(v)); }
inline VetraValue vetra_value_of(unsigned char* v) { return vetra_value_c_string(reinterpret_cast<const char*>(v)); }
inline VetraValue vetra_value_of(const signed char* v) { return vetra_value_c_string(reinterpret_cast<const char*>(v)); }
inline VetraValue vetra_value_of(signed char* v) { return vetra_value_c_string(reinterpret_cast<const char*>(v)); }
/* The operand of vetra_check_str: a pointer to char, signed char or
 * unsigned char, const or not, or a null pointer constant. */
template <typename T>
struct VetraCharLike {};
template <>
struct VetraCharLike<unsigned char> {
  typedef int ok;
};
template <>
struct VetraCharLike<const unsigned char> {
  typedef int ok;
};
template <>
struct VetraCharLike<signed char> {
  typedef int ok;
};
template <>
struct VetraCharLike<const signed char> {
  typedef int ok;
};
struct VetraStrArg {
  const char* p;
  VetraStrArg(const char* s) : p(s) {}
  template <typename T, typename VetraCharLike<T>::ok = 0>
  VetraStrArg(T* s) : p(reinterpret_cast<const char*>(s)) {}
};
/* The two operands of the type-generic check, made in order within the
 * call, so that temporaries they point into outlive the comparison. */
struct VetraValuePair {
  VetraValue a;
  VetraValue b;
};
inline void vetra_check_value_pair(bool fatal, const char* file, int line, const char* a_text, const char* op,
                                   const char* b_text, const VetraValuePair& ab) {
  vetra_check_value_ex(fatal, file, line, a_text, op, b_text, ab.a, ab.b);
}
/* With a message, made by note only when the check fails. */
template <typename Note>
inline void vetra_check_value_pair_noted(bool fatal, const char* file, int line, const char* a_text, const char* op,
                                         const char* b_text, const VetraValuePair& ab, Note note) {
  if (vetra_value_holds(op, ab.a, ab.b))
    return;
  note();
  vetra_check_value_ex(fatal, file, line, a_text, op, b_text, ab.a, ab.b);
}
/* How vetra_check_int carries an operand of the type (as promoted). */
template <typename T>
struct VetraIntKind {
  enum { value = 0 };
};
template <>
struct VetraIntKind<long> {
  enum { value = 1 };
};
template <>
struct VetraIntKind<long long> {
  enum { value = 1 };
};
template <>
struct VetraIntKind<unsigned> {
  enum { value = 2 };
};
template <>
struct VetraIntKind<unsigned long> {
  enum { value = 2 };
};
template <>
struct VetraIntKind<unsigned long long> {
  enum { value = 2 };
};
template <>
struct VetraIntKind<float> {
  enum { value = 3 };
};
template <>
struct VetraIntKind<double> {
  enum { value = 3 };
};
template <>
struct VetraIntKind<long double> {
  enum { value = 3 };
};
/* vetra_check_int takes arithmetic operands only: a pointer does not compile. */
template <typename T>
inline auto vetra_int_value_of(T v) -> decltype(v * 1, VetraValue()) {
  return vetra_value_of(v);
}
}
}
#endif

/* In C, main's usual char** argv converts to the entry points' parameter
 * only through a cast; these forms accept char**, const char** and
 * const char* const* alike (C++ converts char** by itself). */
#ifndef __cplusplus
#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VETRA_ARGV(argv)                                                              \
  _Generic((argv), char**: (const char* const*)(argv), const char**: (const char* const*)(argv), \
           char* const*: (const char* const*)(argv), default: (argv))
#else
#define VETRA_ARGV(argv) ((const char* const*)(argv))
#endif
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

/* An operand as a VetraValue of its own kind. In C11 the kind comes from the
 * type through _Generic; in C++ from the vetra_value_of overloads; in C99,
 * which has neither, vetra_check_int reads its operands as numbers. */
#ifndef __cplusplus
static inline VetraValue vetra_value_uc_string(const unsigned char* value) {
  return vetra_value_c_string((const char*)(const void*)value);
}
static inline VetraValue vetra_value_sc_string(const signed char* value) {
  return vetra_value_c_string((const char*)(const void*)value);
}
/* Every 64-bit integer is exact in the long double of x86; the number keeps
 * the kind its value has. */
static inline VetraValue vetra_value_number(long double value) {
  if (value >= -9223372036854775808.0L && value < 9223372036854775808.0L && (long double)(int64_t)value == value)
    return vetra_value_signed((int64_t)value);
  if (value >= 0 && value <= 18446744073709551615.0L && (long double)(uint64_t)value == value)
    return vetra_value_unsigned((uint64_t)value);
  return vetra_value_float((double)value);
}
#endif
#ifdef __cplusplus
#define VETRA_VALUE_OF(x) vetra_value_of(x)
#define VETRA_INT_VALUE_OF(x) vetra_int_value_of(x)
#define VETRA_STR_ARG_(x) (VetraStrArg(x).p)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VETRA_NUMBER_KINDS_                                                                              \
  _Bool: vetra_value_signed, char: vetra_value_signed, signed char: vetra_value_signed,                  \
  unsigned char: vetra_value_unsigned, short: vetra_value_signed, unsigned short: vetra_value_unsigned,  \
  int: vetra_value_signed, unsigned: vetra_value_unsigned, long: vetra_value_signed,                     \
  unsigned long: vetra_value_unsigned, long long: vetra_value_signed,                                    \
  unsigned long long: vetra_value_unsigned, float: vetra_value_float, double: vetra_value_float,         \
  long double: vetra_value_long_double
#define VETRA_VALUE_OF(x)                                                                                \
  _Generic((x), VETRA_NUMBER_KINDS_, char*: vetra_value_c_string, const char*: vetra_value_c_string,    \
           unsigned char*: vetra_value_uc_string, const unsigned char*: vetra_value_uc_string,          \
           signed char*: vetra_value_sc_string, const signed char*: vetra_value_sc_string,              \
           default: vetra_value_pointer)(x)
#define VETRA_INT_VALUE_OF(x) _Generic((x), VETRA_NUMBER_KINDS_, default: vetra_value_signed)(x)
/* The generic check's operand as vetra_check_carried_at takes it: its kind
 * as a constant, and its 64 bits. */
#define VETRA_CARRIED_KIND_(x)                                                                           \
  _Generic((x), unsigned char: 2, unsigned short: 2, unsigned: 2, unsigned long: 2, unsigned long long: 2,  \
           float: 3, double: 3, long double: 3, char*: 5, const char*: 5, unsigned char*: 5,                \
           const unsigned char*: 5, signed char*: 5, const signed char*: 5, _Bool: 0, char: 0,               \
           signed char: 0, short: 0, int: 0, long: 0, long long: 0, default: 4)
#define VETRA_CARRY_(x)                                                                                  \
  _Generic((x), float: vetra_float_bits, double: vetra_double_bits, long double: vetra_long_double_bits,   \
           _Bool: vetra_signed_bits, char: vetra_signed_bits, signed char: vetra_signed_bits,             \
           short: vetra_signed_bits, int: vetra_signed_bits, long: vetra_signed_bits,                     \
           long long: vetra_signed_bits, unsigned char: vetra_unsigned_bits, unsigned short: vetra_unsigned_bits, \
           unsigned: vetra_unsigned_bits, unsigned long: vetra_unsigned_bits,                             \
           unsigned long long: vetra_unsigned_bits, default: vetra_pointer_bits)(x)
#define VETRA_STR_ARG_(x)                                                                                \
  _Generic((x), unsigned char*: (const char*)(const void*)(x), const unsigned char*: (const char*)(const void*)(x), \
           signed char*: (const char*)(const void*)(x), const signed char*: (const char*)(const void*)(x),  \
           default: (x))
#else
#define VETRA_INT_VALUE_OF(x) vetra_value_number((long double)(x))
#define VETRA_STR_ARG_(x) ((const char*)(const void*)(x))
#endif

/* Checks, used as statements. A failed vetra_check_ writes its line and ends
 * the test; a failed vetra_expect_ writes the same line and lets the test go
 * on, and the configuration then counts as failed. Operands are evaluated
 * once, left to right. Each check takes an optional printf-style message
 * after its operands, made only when the check fails and appended to its
 * line: vetra_check_int(got, ==, want, "row %d", i).
 *
 * The forms below share one body each and differ in the failure function
 * they call. The last operand and the message come as one list: its text,
 * as written, names the operand; VETRA_NOTED_OR_ picks the plain body for
 * one item and the noted body for more. */
#define VETRA_PICK_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, \
                    name, ...)                                                                               \
  name
#define VETRA_NOTED_OR_(plain, noted, ...)                                                                   \
  VETRA_PICK_(__VA_ARGS__, noted, noted, noted, noted, noted, noted, noted, noted, noted, noted, noted, noted, \
              noted, noted, noted, noted, noted, noted, noted, plain, ~)
#define VETRA_NOTE_(operands, ...) vetra_check_note(operands, __VA_ARGS__)

/* A check's site: one string constant of the file and the texts (see
 * vetra_check_failed_int_at). No comma stands outside brackets in a check's
 * expansion, so that a check can be handed from one macro to another. */
#if defined(__FILE_NAME__)
#define VETRA_SITE_FILE_ __FILE_NAME__
#else
#define VETRA_SITE_FILE_ __FILE__
#endif
#define VETRA_SITE_(a_text, op_text, b_text) VETRA_SITE_FILE_ "\0" a_text "\0" op_text "\0" b_text
#define VETRA_COMPARE_INT_(form, a_text, op_text, b_text, a, op, b)                                    \
  do {                                                                                                 \
    const VetraValue vetra_tmp_a_ = VETRA_INT_VALUE_OF(a);                                             \
    const VetraValue vetra_tmp_b_ = VETRA_INT_VALUE_OF(b);                                             \
    if (!(vetra_value_is_int(vetra_tmp_a_) && vetra_value_is_int(vetra_tmp_b_) &&                      \
          vetra_value_int(vetra_tmp_a_) op vetra_value_int(vetra_tmp_b_)))                             \
      form(VETRA_FILE_NAME, __LINE__, a_text, op_text, b_text, vetra_tmp_a_, vetra_tmp_b_);            \
  } while (0)
#define VETRA_COMPARE_INT_NOTED_(form, a_text, op_text, b_text, a, op, b, ...)                         \
  do {                                                                                                 \
    const VetraValue vetra_tmp_a_ = VETRA_INT_VALUE_OF(a);                                             \
    const VetraValue vetra_tmp_b_ = VETRA_INT_VALUE_OF(b);                                             \
    if (!(vetra_value_is_int(vetra_tmp_a_) && vetra_value_is_int(vetra_tmp_b_) &&                      \
          vetra_value_int(vetra_tmp_a_) op vetra_value_int(vetra_tmp_b_))) {                           \
      VETRA_NOTE_(b_text, __VA_ARGS__);                                                                \
      form(VETRA_FILE_NAME, __LINE__, a_text, op_text, b_text, vetra_tmp_a_, vetra_tmp_b_);            \
    }                                                                                                  \
  } while (0)
#define VETRA_COMPARE_(type, form, a_text, op_text, b_text, a, op, b)                                  \
  do {                                                                                                 \
    const type vetra_tmp_a_ = (a);                                                                     \
    const type vetra_tmp_b_ = (b);                                                                     \
    if (!(vetra_tmp_a_ op vetra_tmp_b_))                                                               \
      form##_at(VETRA_SITE_(a_text, op_text, b_text), __LINE__, vetra_tmp_a_, vetra_tmp_b_);          \
  } while (0)
#define VETRA_COMPARE_NOTED_(type, form, a_text, op_text, b_text, a, op, b, ...)                       \
  do {                                                                                                 \
    const type vetra_tmp_a_ = (a);                                                                     \
    const type vetra_tmp_b_ = (b);                                                                     \
    if (!(vetra_tmp_a_ op vetra_tmp_b_)) {                                                             \
      VETRA_NOTE_(b_text, __VA_ARGS__);                                                                \
      form##_at(VETRA_SITE_(a_text, op_text, b_text), __LINE__, vetra_tmp_a_, vetra_tmp_b_);          \
    }                                                                                                  \
  } while (0)
#define VETRA_NEAR_(form, a_text, b_text, t_text, a, b, t)                                             \
  do {                                                                                                 \
    const double vetra_tmp_a_ = (a);                                                                   \
    const double vetra_tmp_b_ = (b);                                                                   \
    const double vetra_tmp_t_ = (t);                                                                   \
    if (!(vetra_tmp_a_ == vetra_tmp_b_ ||                                                              \
          (vetra_tmp_a_ - vetra_tmp_b_ <= vetra_tmp_t_ && vetra_tmp_b_ - vetra_tmp_a_ <= vetra_tmp_t_))) \
      form(VETRA_FILE_NAME, __LINE__, a_text, b_text, t_text, vetra_tmp_a_, vetra_tmp_b_, vetra_tmp_t_); \
  } while (0)
#define VETRA_NEAR_NOTED_(form, a_text, b_text, t_text, a, b, t, ...)                                  \
  do {                                                                                                 \
    const double vetra_tmp_a_ = (a);                                                                   \
    const double vetra_tmp_b_ = (b);                                                                   \
    const double vetra_tmp_t_ = (t);                                                                   \
    if (!(vetra_tmp_a_ == vetra_tmp_b_ ||                                                              \
          (vetra_tmp_a_ - vetra_tmp_b_ <= vetra_tmp_t_ && vetra_tmp_b_ - vetra_tmp_a_ <= vetra_tmp_t_))) { \
      VETRA_NOTE_(t_text, __VA_ARGS__);                                                                \
      form(VETRA_FILE_NAME, __LINE__, a_text, b_text, t_text, vetra_tmp_a_, vetra_tmp_b_, vetra_tmp_t_); \
    }                                                                                                  \
  } while (0)
#define VETRA_NULL_(form, want_null, text, p)                                                          \
  do {                                                                                                 \
    const void* const vetra_tmp_p_ = (p);                                                              \
    if ((vetra_tmp_p_ == NULL) != (want_null))                                                         \
      form(VETRA_FILE_NAME, __LINE__, text, vetra_tmp_p_, want_null);                                  \
  } while (0)
#define VETRA_NULL_NOTED_(form, want_null, text, p, ...)                                               \
  do {                                                                                                 \
    const void* const vetra_tmp_p_ = (p);                                                              \
    if ((vetra_tmp_p_ == NULL) != (want_null)) {                                                       \
      VETRA_NOTE_(text, __VA_ARGS__);                                                                  \
      form(VETRA_FILE_NAME, __LINE__, text, vetra_tmp_p_, want_null);                                  \
    }                                                                                                  \
  } while (0)
#define VETRA_TRUTH_(fatal, wanted, text, expr)                                                        \
  do {                                                                                                 \
    if ((!(expr)) == (wanted))                                                                         \
      vetra_check_failed_truth(fatal, VETRA_FILE_NAME, __LINE__, text, wanted);                        \
  } while (0)
#define VETRA_TRUTH_NOTED_(fatal, wanted, text, expr, ...)                                             \
  do {                                                                                                 \
    if ((!(expr)) == (wanted)) {                                                                       \
      VETRA_NOTE_(text, __VA_ARGS__);                                                                  \
      vetra_check_failed_truth(fatal, VETRA_FILE_NAME, __LINE__, text, wanted);                        \
    }                                                                                                  \
  } while (0)
#define VETRA_STR_(fatal, a_text, op_text, b_text, a, b)                                               \
  do {                                                                                                 \
    const char* const vetra_tmp_a_ = VETRA_STR_ARG_(a);                                                \
    const char* const vetra_tmp_b_ = VETRA_STR_ARG_(b);                                                \
    vetra_check_str_ex(fatal, VETRA_FILE_NAME, __LINE__, a_text, op_text, b_text, vetra_tmp_a_, vetra_tmp_b_); \
  } while (0)
#define VETRA_STR_NOTED_(fatal, a_text, op_text, b_text, a, b, ...)                                    \
  do {                                                                                                 \
    const char* const vetra_tmp_a_ = VETRA_STR_ARG_(a);                                                \
    const char* const vetra_tmp_b_ = VETRA_STR_ARG_(b);                                                \
    if (!vetra_value_holds(op_text, vetra_value_c_string(vetra_tmp_a_), vetra_value_c_string(vetra_tmp_b_))) { \
      VETRA_NOTE_(b_text, __VA_ARGS__);                                                                \
      vetra_check_str_ex(fatal, VETRA_FILE_NAME, __LINE__, a_text, op_text, b_text, vetra_tmp_a_, vetra_tmp_b_); \
    }                                                                                                  \
  } while (0)
#define VETRA_MEMORY_(fatal, a_text, b_text, size_text, a, b, size)                                    \
  do {                                                                                                 \
    const void* const vetra_tmp_a_ = (a);                                                              \
    const void* const vetra_tmp_b_ = (b);                                                              \
    const size_t vetra_tmp_size_ = (size);                                                             \
    vetra_check_memory_ex(fatal, VETRA_FILE_NAME, __LINE__, a_text, b_text, size_text, vetra_tmp_a_,   \
                          vetra_tmp_b_, vetra_tmp_size_);                                              \
  } while (0)
#define VETRA_MEMORY_NOTED_(fatal, a_text, b_text, size_text, a, b, size, ...)                         \
  do {                                                                                                 \
    const void* const vetra_tmp_a_ = (a);                                                              \
    const void* const vetra_tmp_b_ = (b);                                                              \
    const size_t vetra_tmp_size_ = (size);                                                             \
    if (!vetra_memory_holds(vetra_tmp_a_, vetra_tmp_b_, vetra_tmp_size_)) {                            \
      VETRA_NOTE_(size_text, __VA_ARGS__);                                                             \
      vetra_check_memory_ex(fatal, VETRA_FILE_NAME, __LINE__, a_text, b_text, size_text, vetra_tmp_a_, \
                            vetra_tmp_b_, vetra_tmp_size_);                                            \
    }                                                                                                  \
  } while (0)
/* In C++ a braced list keeps left-to-right order and lets a temporary
 * std::string live until the call has read it. */
#ifdef __cplusplus
#define VETRA_VALUES_(fatal, a_text, op_text, b_text, a, b)                                       \
  vetra_check_value_pair(fatal, VETRA_FILE_NAME, __LINE__, a_text, op_text, b_text,               \
                         VetraValuePair{VETRA_VALUE_OF(a), VETRA_VALUE_OF(b)})
#define VETRA_VALUES_NOTED_(fatal, a_text, op_text, b_text, a, b, ...)                            \
  vetra_check_value_pair_noted(fatal, VETRA_FILE_NAME, __LINE__, a_text, op_text, b_text,         \
                               VetraValuePair{VETRA_VALUE_OF(a), VETRA_VALUE_OF(b)},              \
                               [&]() { VETRA_NOTE_(b_text, __VA_ARGS__); })
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
/* The left operand is held first, so that it is evaluated before the right. */
#define VETRA_VALUES_(fatal, a_text, op_text, b_text, a, b)                                             \
  do {                                                                                                 \
    const uint64_t vetra_tmp_a_ = VETRA_CARRY_(a);                                                     \
    vetra_check_carried_at(VETRA_SITE_(a_text, op_text, b_text), __LINE__ * 32 + (fatal ? VETRA_SITE_FATAL : 0), \
                           VETRA_CARRIED_KIND_(a) + VETRA_CARRIED_KIND_(b) * 8, vetra_tmp_a_, VETRA_CARRY_(b)); \
  } while (0)
#define VETRA_VALUES_NOTED_(fatal, a_text, op_text, b_text, a, b, ...)                                  \
  do {                                                                                                 \
    const VetraValue vetra_tmp_a_ = VETRA_VALUE_OF(a);                                                 \
    const VetraValue vetra_tmp_b_ = VETRA_VALUE_OF(b);                                                 \
    if (!vetra_value_holds(op_text, vetra_tmp_a_, vetra_tmp_b_)) {                                     \
      VETRA_NOTE_(b_text, __VA_ARGS__);                                                                \
      vetra_check_value_ex(fatal, VETRA_FILE_NAME, __LINE__, a_text, op_text, b_text, vetra_tmp_a_,    \
                           vetra_tmp_b_);                                                              \
    }                                                                                                  \
  } while (0)
#else
/* C99 has no _Generic: the type-generic check cannot be made there. */
#define VETRA_VALUES_(fatal, a_text, op_text, b_text, a, b) \
  do {                                                      \
    typedef char vetra_check_needs_C11_or_later[-1];        \
  } while (0)
#define VETRA_VALUES_NOTED_(fatal, a_text, op_text, b_text, a, b, ...) VETRA_VALUES_(fatal, a_text, op_text, b_text, a, b)
#endif

/* Where the type of an operand is known (C11 and C++), the int and string
 * checks compare in line on plain operands and hand their site constant
 * to one call when they fail, so that a check compiles to about what the
 * comparison written by hand does. An operand of vetra_check_int is carried
 * as 64 bits with its kind as a constant; the kind decides, when the code
 * is compiled, how it is found to be an int. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#define VETRA_SITED_CHECKS_ 1
#ifdef __cplusplus
#define VETRA_AS_(type, x) static_cast<type>(x)
#define VETRA_INT_OPERANDS_(a, b)                                                                    \
  const auto vetra_raw_a_ = (a);                                                                    \
  const auto vetra_raw_b_ = (b);                                                                    \
  enum { vetra_ka_ = VetraIntKind<decltype(+vetra_raw_a_)>::value };                                \
  enum { vetra_kb_ = VetraIntKind<decltype(+vetra_raw_b_)>::value };                                \
  const uint64_t vetra_tmp_a_ = VETRA_INT_CARRY_(vetra_ka_, vetra_raw_a_);                          \
  const uint64_t vetra_tmp_b_ = VETRA_INT_CARRY_(vetra_kb_, vetra_raw_b_)
#else
#define VETRA_AS_(type, x) ((type)(x))
#define VETRA_INT_KIND_(x)                                                                           \
  _Generic((x), long: 1, long long: 1, unsigned: 2, unsigned long: 2, unsigned long long: 2, float: 3, \
           double: 3, long double: 3, default: 0)
#define VETRA_INT_OPERANDS_(a, b)                                                                    \
  enum { vetra_ka_ = VETRA_INT_KIND_(a) };                                                          \
  enum { vetra_kb_ = VETRA_INT_KIND_(b) };                                                          \
  const uint64_t vetra_tmp_a_ = VETRA_INT_CARRY_(vetra_ka_, a);                                     \
  const uint64_t vetra_tmp_b_ = VETRA_INT_CARRY_(vetra_kb_, b)
#endif
#define VETRA_INT_CARRY_(kind, x) \
  ((kind) == 3 ? vetra_double_bits(VETRA_AS_(double, x)) : VETRA_AS_(uint64_t, x))
#define VETRA_INT_OF_(kind, u) ((kind) == 3 ? vetra_bits_int(u) : VETRA_AS_(int, VETRA_AS_(int64_t, u)))
#define VETRA_INT_HOLDS_(op)                                                                            \
  (((vetra_ka_ == 0 && vetra_kb_ == 0) || vetra_ints_fit(vetra_ka_, vetra_tmp_a_, vetra_kb_, vetra_tmp_b_)) && \
   VETRA_INT_OF_(vetra_ka_, vetra_tmp_a_) op VETRA_INT_OF_(vetra_kb_, vetra_tmp_b_))
#define VETRA_INT_AT_(failed, a_text, op_text, b_text, a, op, b)                                      \
  do {                                                                                               \
    VETRA_INT_OPERANDS_(a, b);                                                                       \
    if (!VETRA_INT_HOLDS_(op)) {                                                                     \
      failed(VETRA_SITE_(a_text, op_text, b_text), __LINE__ * 32 + vetra_ka_ + vetra_kb_ * 4, vetra_tmp_a_, vetra_tmp_b_); \
    }                                                                                                \
  } while (0)
#define VETRA_INT_AT_NOTED_(failed, a_text, op_text, b_text, a, op, b, ...)                           \
  do {                                                                                               \
    VETRA_INT_OPERANDS_(a, b);                                                                       \
    if (!VETRA_INT_HOLDS_(op)) {                                                                     \
      VETRA_NOTE_(b_text, __VA_ARGS__);                                                              \
      failed(VETRA_SITE_(a_text, op_text, b_text), __LINE__ * 32 + vetra_ka_ + vetra_kb_ * 4, vetra_tmp_a_, vetra_tmp_b_); \
    }                                                                                                \
  } while (0)
/* The operator's code is what it makes of 1, 2, 3 and 4 against 2: each
 * comparison gives its own, and no other operator gives one of those. */
#define VETRA_OP_CODE_(op) ((1 op 2) + (2 op 2) * 4 + (3 op 2) * 16 + (4 op 2) * 64)
#define VETRA_STR_HOLDS_(op) vetra_str_holds(VETRA_OP_CODE_(op), vetra_tmp_a_, vetra_tmp_b_)
#define VETRA_STR_AT_(flags, a_text, op_text, b_text, a, op, b)                                       \
  do {                                                                                               \
    const char* const vetra_tmp_a_ = VETRA_STR_ARG_(a);                                              \
    const char* const vetra_tmp_b_ = VETRA_STR_ARG_(b);                                              \
    if (!VETRA_STR_HOLDS_(op)) {                                                                     \
      vetra_check_str_at(VETRA_SITE_(a_text, op_text, b_text), __LINE__ * 32 + (flags), vetra_tmp_a_, vetra_tmp_b_); \
    }                                                                                                \
  } while (0)
#define VETRA_STR_AT_NOTED_(flags, a_text, op_text, b_text, a, op, b, ...)                            \
  do {                                                                                               \
    const char* const vetra_tmp_a_ = VETRA_STR_ARG_(a);                                              \
    const char* const vetra_tmp_b_ = VETRA_STR_ARG_(b);                                              \
    if (!VETRA_STR_HOLDS_(op)) {                                                                     \
      VETRA_NOTE_(b_text, __VA_ARGS__);                                                              \
      vetra_check_str_at(VETRA_SITE_(a_text, op_text, b_text), __LINE__ * 32 + (flags), vetra_tmp_a_, vetra_tmp_b_); \
    }                                                                                                \
  } while (0)
#endif

/* The checks. Each takes its operands, then an optional message. */
#ifdef VETRA_SITED_CHECKS_
#define vetra_check_int(a, op, ...) \
  VETRA_NOTED_OR_(VETRA_INT_AT_, VETRA_INT_AT_NOTED_, __VA_ARGS__)(vetra_check_failed_int_at, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_expect_int(a, op, ...) \
  VETRA_NOTED_OR_(VETRA_INT_AT_, VETRA_INT_AT_NOTED_, __VA_ARGS__)(vetra_expect_failed_int_at, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#else
#define vetra_check_int(a, op, ...) \
  VETRA_NOTED_OR_(VETRA_COMPARE_INT_, VETRA_COMPARE_INT_NOTED_, __VA_ARGS__)(vetra_check_failed_int, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_expect_int(a, op, ...) \
  VETRA_NOTED_OR_(VETRA_COMPARE_INT_, VETRA_COMPARE_INT_NOTED_, __VA_ARGS__)(vetra_expect_failed_int, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#endif

#define vetra_check_true(...) \
  VETRA_NOTED_OR_(VETRA_TRUTH_, VETRA_TRUTH_NOTED_, __VA_ARGS__)(true, true, #__VA_ARGS__, __VA_ARGS__)
#define vetra_expect_true(...) \
  VETRA_NOTED_OR_(VETRA_TRUTH_, VETRA_TRUTH_NOTED_, __VA_ARGS__)(false, true, #__VA_ARGS__, __VA_ARGS__)
#define vetra_check_false(...) \
  VETRA_NOTED_OR_(VETRA_TRUTH_, VETRA_TRUTH_NOTED_, __VA_ARGS__)(true, false, #__VA_ARGS__, __VA_ARGS__)
#define vetra_expect_false(...) \
  VETRA_NOTED_OR_(VETRA_TRUTH_, VETRA_TRUTH_NOTED_, __VA_ARGS__)(false, false, #__VA_ARGS__, __VA_ARGS__)

/* The texts are made here, where the operands are still as written. */
#define VETRA_TYPED_(type, form, a_text, op_text, b_text, a, op, ...) \
  VETRA_NOTED_OR_(VETRA_COMPARE_, VETRA_COMPARE_NOTED_, __VA_ARGS__)(type, form, a_text, op_text, b_text, a, op, __VA_ARGS__)
#define vetra_check_int64(a, op, ...) \
  VETRA_TYPED_(int64_t, vetra_check_failed_int64, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_expect_int64(a, op, ...) \
  VETRA_TYPED_(int64_t, vetra_expect_failed_int64, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_check_uint64(a, op, ...) \
  VETRA_TYPED_(uint64_t, vetra_check_failed_uint64, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_expect_uint64(a, op, ...) \
  VETRA_TYPED_(uint64_t, vetra_expect_failed_uint64, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_check_size(a, op, ...) \
  VETRA_TYPED_(size_t, vetra_check_failed_uint64, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_expect_size(a, op, ...) \
  VETRA_TYPED_(size_t, vetra_expect_failed_uint64, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_check_double(a, op, ...) \
  VETRA_TYPED_(double, vetra_check_failed_double, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_expect_double(a, op, ...) \
  VETRA_TYPED_(double, vetra_expect_failed_double, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_check_ptr(a, op, ...) \
  VETRA_TYPED_(void*, vetra_check_failed_ptr, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_expect_ptr(a, op, ...) \
  VETRA_TYPED_(void*, vetra_expect_failed_ptr, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)

#define vetra_check_double_near(a, b, ...) \
  VETRA_NOTED_OR_(VETRA_NEAR_, VETRA_NEAR_NOTED_, __VA_ARGS__)(vetra_check_failed_near, #a, #b, #__VA_ARGS__, a, b, __VA_ARGS__)
#define vetra_expect_double_near(a, b, ...) \
  VETRA_NOTED_OR_(VETRA_NEAR_, VETRA_NEAR_NOTED_, __VA_ARGS__)(vetra_expect_failed_near, #a, #b, #__VA_ARGS__, a, b, __VA_ARGS__)

#define vetra_check_null(...) \
  VETRA_NOTED_OR_(VETRA_NULL_, VETRA_NULL_NOTED_, __VA_ARGS__)(vetra_check_failed_null, true, #__VA_ARGS__, __VA_ARGS__)
#define vetra_expect_null(...) \
  VETRA_NOTED_OR_(VETRA_NULL_, VETRA_NULL_NOTED_, __VA_ARGS__)(vetra_expect_failed_null, true, #__VA_ARGS__, __VA_ARGS__)
#define vetra_check_not_null(...) \
  VETRA_NOTED_OR_(VETRA_NULL_, VETRA_NULL_NOTED_, __VA_ARGS__)(vetra_check_failed_null, false, #__VA_ARGS__, __VA_ARGS__)
#define vetra_expect_not_null(...) \
  VETRA_NOTED_OR_(VETRA_NULL_, VETRA_NULL_NOTED_, __VA_ARGS__)(vetra_expect_failed_null, false, #__VA_ARGS__, __VA_ARGS__)

#ifdef VETRA_SITED_CHECKS_
#define vetra_check_str(a, op, ...) \
  VETRA_NOTED_OR_(VETRA_STR_AT_, VETRA_STR_AT_NOTED_, __VA_ARGS__)(VETRA_SITE_FATAL, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#define vetra_expect_str(a, op, ...) \
  VETRA_NOTED_OR_(VETRA_STR_AT_, VETRA_STR_AT_NOTED_, __VA_ARGS__)(0, #a, #op, #__VA_ARGS__, a, op, __VA_ARGS__)
#else
#define vetra_check_str(a, op, ...) \
  VETRA_NOTED_OR_(VETRA_STR_, VETRA_STR_NOTED_, __VA_ARGS__)(true, #a, #op, #__VA_ARGS__, a, __VA_ARGS__)
#define vetra_expect_str(a, op, ...) \
  VETRA_NOTED_OR_(VETRA_STR_, VETRA_STR_NOTED_, __VA_ARGS__)(false, #a, #op, #__VA_ARGS__, a, __VA_ARGS__)
#endif
#define vetra_check_memory(a, b, ...) \
  VETRA_NOTED_OR_(VETRA_MEMORY_, VETRA_MEMORY_NOTED_, __VA_ARGS__)(true, #a, #b, #__VA_ARGS__, a, b, __VA_ARGS__)
#define vetra_expect_memory(a, b, ...) \
  VETRA_NOTED_OR_(VETRA_MEMORY_, VETRA_MEMORY_NOTED_, __VA_ARGS__)(false, #a, #b, #__VA_ARGS__, a, b, __VA_ARGS__)
/* In C++ with exceptions, an exception that leaves the statement ends its
 * child here, in the test's own translation unit (the framework's sources
 * use no C++ library): its type, demangled where the C++ ABI can, and
 * what() where it is a std::exception. A thread's forced unwind
 * (pthread_exit) is no exception of the statement's: it goes on, and the
 * child ends as the thread's exit ends it in C. */
#if defined(__cplusplus) && (defined(__cpp_exceptions) || defined(__EXCEPTIONS)) && !defined(VETRA_SOURCE_)
#include <exception>
#include <typeinfo>
#if defined(__has_include)
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define VETRA_CXXABI_ 1
#endif
#endif
static inline void vetra_death_exception_(void) noexcept {
  const char* type = nullptr;
#ifdef VETRA_CXXABI_
  const std::type_info* info = abi::__cxa_current_exception_type();
  if (info != nullptr) {
    int status = 0;
    char* readable = abi::__cxa_demangle(info->name(), nullptr, nullptr, &status);
    type = readable != nullptr ? readable : info->name();
  }
#endif
  try {
    throw;
  } catch (const std::exception& e) {
    vetra_death_threw(type, e.what());
  } catch (...) {
    vetra_death_threw(type, nullptr);
  }
}
#if defined(VETRA_CXXABI_) && defined(__GLIBCXX__)
#define VETRA_DEATH_UNWOUND_ \
  catch (abi::__forced_unwind&) { throw; }
#else
#define VETRA_DEATH_UNWOUND_
#endif
#define VETRA_DEATH_STATEMENT_(statement) \
  try {                                   \
    statement;                            \
  }                                       \
  VETRA_DEATH_UNWOUND_                    \
  catch (...) {                           \
    vetra_death_exception_();             \
  }
#else
#define VETRA_DEATH_STATEMENT_(statement) statement;
#endif
/* The statement is given as written; a comma in it needs brackets. */
#define VETRA_DEATH_(fatal, kind, text, statement, expected, pattern)                            \
  do {                                                                                           \
    if (vetra_death_begin(VETRA_FILE_NAME, __LINE__, text, kind, expected, pattern) == VETRA_DEATH_RUN) { \
      VETRA_DEATH_STATEMENT_(statement)                                                          \
      vetra_death_returned();                                                                    \
    }                                                                                            \
    vetra_death_end(fatal);                                                                      \
  } while (0)
#define VETRA_DEATH_NOTED_(fatal, kind, text, statement, expected, pattern, ...)                 \
  do {                                                                                           \
    const int vetra_tmp_death_ = vetra_death_begin(VETRA_FILE_NAME, __LINE__, text, kind, expected, pattern); \
    if (vetra_tmp_death_ == VETRA_DEATH_RUN) {                                                   \
      VETRA_DEATH_STATEMENT_(statement)                                                          \
      vetra_death_returned();                                                                    \
    }                                                                                            \
    if (vetra_tmp_death_ == VETRA_DEATH_FAILED)                                                  \
      VETRA_NOTE_(#pattern, __VA_ARGS__);                                                        \
    vetra_death_end(fatal);                                                                      \
  } while (0)
#define vetra_check_exits(statement, status, ...)                                                \
  VETRA_NOTED_OR_(VETRA_DEATH_, VETRA_DEATH_NOTED_, __VA_ARGS__)(true, VETRA_DEATH_EXITS, #statement, statement, status, __VA_ARGS__)
#define vetra_expect_exits(statement, status, ...)                                               \
  VETRA_NOTED_OR_(VETRA_DEATH_, VETRA_DEATH_NOTED_, __VA_ARGS__)(false, VETRA_DEATH_EXITS, #statement, statement, status, __VA_ARGS__)
#define vetra_check_dies(statement, signal, ...)                                                 \
  VETRA_NOTED_OR_(VETRA_DEATH_, VETRA_DEATH_NOTED_, __VA_ARGS__)(true, VETRA_DEATH_DIES, #statement, statement, signal, __VA_ARGS__)
#define vetra_expect_dies(statement, signal, ...)                                                \
  VETRA_NOTED_OR_(VETRA_DEATH_, VETRA_DEATH_NOTED_, __VA_ARGS__)(false, VETRA_DEATH_DIES, #statement, statement, signal, __VA_ARGS__)

#define vetra_check(a, op, ...) \
  VETRA_NOTED_OR_(VETRA_VALUES_, VETRA_VALUES_NOTED_, __VA_ARGS__)(true, #a, #op, #__VA_ARGS__, a, __VA_ARGS__)
#define vetra_expect(a, op, ...) \
  VETRA_NOTED_OR_(VETRA_VALUES_, VETRA_VALUES_NOTED_, __VA_ARGS__)(false, #a, #op, #__VA_ARGS__, a, __VA_ARGS__)


/* The section's bounds, which the linker defines in the program that holds
 * registrations (null in one that holds none). */
#if defined(__GNUC__) || defined(__clang__)
#if defined(__has_attribute)
#if __has_attribute(retain)
#define VETRA_RETAIN_ __attribute__((retain))
#endif
#endif
#ifndef VETRA_RETAIN_
#define VETRA_RETAIN_
#endif
#define VETRA_REGISTRY_ENTRY_ __attribute__((used, section("vetra_registry"))) VETRA_RETAIN_
#ifdef __cplusplus
extern "C" {
#endif
extern VetraRegistration* const __start_vetra_registry[] __attribute__((weak, visibility("hidden")));
extern VetraRegistration* const __stop_vetra_registry[] __attribute__((weak, visibility("hidden")));
/* The record of this program's or shared object's section: weak and hidden,
 * so that every file of one object shares one and each object has its own. */
extern VetraRegistrySection vetra_registry_section_ __attribute__((weak, visibility("hidden")));
VetraRegistrySection vetra_registry_section_ __attribute__((weak, visibility("hidden")));
#ifdef __cplusplus
}
#endif
static inline const VetraSuite* vetra_registered_suite(void) {
  return vetra_registered_suite_of(__start_vetra_registry, __stop_vetra_registry);
}
/* Run as the object is loaded and unloaded, once for each registration (an
 * entry of .init_array and one of .fini_array, as a constructor and a
 * destructor would make, but without a function each): the first hands the
 * object's section over, and the first at the end takes it back. */
static inline void vetra_hand_section_(void) {
  if (vetra_registry_section_.handed)
    return;
  vetra_registry_section_.begin = __start_vetra_registry;
  vetra_registry_section_.end = __stop_vetra_registry;
  vetra_register_section(&vetra_registry_section_);
}
static inline void vetra_take_section_back_(void) {
  if (vetra_registry_section_.handed)
    vetra_unregister_section(&vetra_registry_section_);
}
#define VETRA_HAND_SECTION_(line)                                                                          \
  __attribute__((used, section(".init_array"))) static void (*VETRA_NAME_(vetra_hand_, line))(void) =      \
      vetra_hand_section_;                                                                               \
  __attribute__((used, section(".fini_array"))) static void (*VETRA_NAME_(vetra_take_back_, line))(void) = \
      vetra_take_section_back_;
#endif

/* Tests that register themselves:
 *   VETRA_TEST("/queue/push_pop") { ...; return VETRA_OK; }
 * defines test "/push_pop" of suite "/queue"; the body receives params and
 * user_data as a table test does. VETRA_TEST_EX adds setup, tear-down,
 * options and parameter enumerations. VETRA_TEST_CASES runs its body once
 * for each element of a static array, as a test with one parameter, "case",
 * whose values are the elements' name fields; VETRA_CASE(type) is the
 * element of the running configuration. One definition per line. */
#define VETRA_CAT_(a, b) a##b
#define VETRA_NAME_(prefix, line) VETRA_CAT_(prefix, line)
#define VETRA_REGISTER_(path, function, setup, tear_down, options, parameters, cases, case_size, case_count, \
                        name_offset)                                                                     \
  static VetraResult function(const VetraParameter params[], void* user_data);                            \
  static VetraRegistration VETRA_NAME_(vetra_registration_, __LINE__) = {                                 \
      path, __FILE__, __LINE__, {NULL, function, setup, tear_down, (VetraTestOptions)(options), parameters},     \
      cases, case_size, case_count, name_offset, NULL};                                                   \
  VETRA_REGISTRY_ENTRY_ static VetraRegistration* const VETRA_NAME_(vetra_registry_, __LINE__) =          \
      &VETRA_NAME_(vetra_registration_, __LINE__);                                                        \
  VETRA_HAND_SECTION_(__LINE__)
#define VETRA_TEST_EX(path, setup, tear_down, options, parameters)                                       \
  VETRA_REGISTER_(path, VETRA_NAME_(vetra_test_, __LINE__), setup, tear_down, options, parameters, NULL, 0, 0, 0) \
  static VetraResult VETRA_NAME_(vetra_test_, __LINE__)(const VetraParameter params[] VETRA_UNUSED,       \
                                                        void* user_data VETRA_UNUSED)
#define VETRA_TEST(path) VETRA_TEST_EX(path, NULL, NULL, VETRA_TEST_OPTION_NONE, NULL)
#define VETRA_TEST_CASES_EX(path, type, array, field, setup, tear_down, options)                           \
  VETRA_REGISTER_(path, VETRA_NAME_(vetra_test_, __LINE__), setup, tear_down, options, NULL, array,        \
                  sizeof((array)[0]), sizeof(array) / sizeof((array)[0]), offsetof(type, field))        \
  static VetraResult VETRA_NAME_(vetra_case_test_, __LINE__)(const VetraParameter params[], void* user_data, \
                                                             const void* vetra_case_);                     \
  static VetraResult VETRA_NAME_(vetra_test_, __LINE__)(const VetraParameter params[], void* user_data) {  \
    const void* vetra_element_ = vetra_case_required(params, &VETRA_NAME_(vetra_registration_, __LINE__)); \
    return vetra_element_ == NULL ? VETRA_ERROR                                                          \
                                  : VETRA_NAME_(vetra_case_test_, __LINE__)(params, user_data, vetra_element_); \
  }                                                                                                      \
  static VetraResult VETRA_NAME_(vetra_case_test_, __LINE__)(const VetraParameter params[] VETRA_UNUSED,  \
                                                             void* user_data VETRA_UNUSED,                 \
                                                             const void* vetra_case_ VETRA_UNUSED)
#define VETRA_TEST_CASES(path, type, array, field) \
  VETRA_TEST_CASES_EX(path, type, array, field, NULL, NULL, VETRA_TEST_OPTION_NONE)
#define VETRA_CASE(type) ((const type*)vetra_case_)
/* A main that runs the registered tests with the ready arguments. */
#define VETRA_MAIN()                                                                                       \
  int main(int argc, char** argv) {                                                                      \
    return vetra_suite_main_custom(vetra_registered_suite(), NULL, argc, (const char* const*)argv,      \
                                   vetra_run_arguments);                                                 \
  }

#endif
