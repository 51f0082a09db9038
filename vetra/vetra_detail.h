/* ==========================================================================
 * Machinery behind the macros
 *
 * Not to be called or named by test code: nothing in this file is part of
 * vetra's interface, and any of it may change in any release. vetra/vetra.h
 * includes it at its end; include that, never this. Its names carry a
 * prefix of their own: vetra__ for functions, VetraDetail for types,
 * VETRA__ for constants, and a trailing underscore for macros.
 * ========================================================================== */
#ifndef VETRA_DETAIL_H
#define VETRA_DETAIL_H

#ifndef VETRA_H
#error "include vetra/vetra.h: vetra/vetra_detail.h is its machinery"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The kinds of a checked operand as the checks that compare in line carry
 * it: 64 bits beside a constant kind. vetra_check_int's operands take the
 * first four (an int by type, a wider signed type, an unsigned type, a
 * floating type, whose operand comes as the bits of a double); the generic
 * check's take all but VETRA__KIND_WIDE (every signed type is
 * VETRA__KIND_INT there). The macros compare and select them as the
 * literals VETRA_KIND_..._: in C++ an operator on an enumerator costs the
 * compiler an overload resolution at every check. */
#define VETRA_KIND_INT_ 0
#define VETRA_KIND_WIDE_ 1
#define VETRA_KIND_UNSIGNED_ 2
#define VETRA_KIND_FLOAT_ 3
#define VETRA_KIND_POINTER_ 4
#define VETRA_KIND_STRING_ 5
enum {
  VETRA__KIND_INT = VETRA_KIND_INT_,
  VETRA__KIND_WIDE = VETRA_KIND_WIDE_,
  VETRA__KIND_UNSIGNED = VETRA_KIND_UNSIGNED_,
  VETRA__KIND_FLOAT = VETRA_KIND_FLOAT_,
  VETRA__KIND_POINTER = VETRA_KIND_POINTER_,
  VETRA__KIND_STRING = VETRA_KIND_STRING_
};
/* The comparison operators by their codes, as VETRA_OP_CODE_ makes them. */
enum {
  VETRA__OP_LT = 1,
  VETRA__OP_EQ = 4,
  VETRA__OP_LE = 5,
  VETRA__OP_GT = 80,
  VETRA__OP_NE = 81,
  VETRA__OP_GE = 84
};
/* A check's site is one string constant holding the file (as the compiler
 * names it; the line shows its last component), the left text, the
 * operator and the right text, each ended by a NUL. Its where is the line
 * times VETRA_WHERE_LINE_ plus flags: the kinds of vetra_check_int's
 * operands (a's in bits 0-1, b's times VETRA_WHERE_B_KIND_ in bits 2-3) or
 * VETRA__SITE_FATAL for a check that ends the test. The generic check hands
 * its operands' kinds on beside where (a's in bits 0-2, b's times
 * VETRA_CARRIED_B_KIND_ in bits 3-5). The macros write these out in line:
 * a function-like macro to pack them costs the compiler more at every
 * check than the arithmetic. */
enum { VETRA__SITE_FATAL = 16 };
#define VETRA_WHERE_LINE_ 32
#define VETRA_WHERE_B_KIND_ 4
#define VETRA_CARRIED_B_KIND_ 8

/* A checked operand: its value kept in its own kind, so a check can show it
 * as it is and compare values of different types correctly. Strings keep
 * their length, or SIZE_MAX when they end at a NUL. */
typedef enum VetraDetailValueKind VETRA_ENUM_BASE {
  VETRA__VALUE_SIGNED = 0,
  VETRA__VALUE_UNSIGNED = 1,
  VETRA__VALUE_FLOAT = 2,
  VETRA__VALUE_POINTER = 3,
  VETRA__VALUE_STRING = 4
} VetraDetailValueKind;

typedef struct {
  VetraDetailValueKind kind;
  union {
    int64_t i;
    uint64_t u;
    double d;
    const void* p;
    const char* s;
  } as;
  size_t size;
} VetraDetailValue;

static inline VetraDetailValue vetra__value_signed(int64_t value) {
  VetraDetailValue v;
  v.kind = VETRA__VALUE_SIGNED;
  v.as.i = value;
  v.size = 0;
  return v;
}
static inline VetraDetailValue vetra__value_unsigned(uint64_t value) {
  VetraDetailValue v;
  v.kind = VETRA__VALUE_UNSIGNED;
  v.as.u = value;
  v.size = 0;
  return v;
}
static inline VetraDetailValue vetra__value_float(double value) {
  VetraDetailValue v;
  v.kind = VETRA__VALUE_FLOAT;
  v.as.d = value;
  v.size = 0;
  return v;
}
static inline VetraDetailValue vetra__value_pointer(const void* value) {
  VetraDetailValue v;
  v.kind = VETRA__VALUE_POINTER;
  v.as.p = value;
  v.size = 0;
  return v;
}
static inline VetraDetailValue vetra__value_string(const char* value, size_t size) {
  VetraDetailValue v;
  v.kind = VETRA__VALUE_STRING;
  v.as.s = value;
  v.size = size;
  return v;
}
static inline VetraDetailValue vetra__value_c_string(const char* value) { return vetra__value_string(value, SIZE_MAX); }
static inline VetraDetailValue vetra__value_long_double(long double value) { return vetra__value_float((double)value); }
/* True when a double is exactly an int. */
static inline bool vetra__double_is_int(double value) {
  return value >= -2147483648.0 && value <= 2147483647.0 && (double)(int)value == value;
}
/* True when the value is exactly an int: what vetra_check_int compares. */
static inline bool vetra__value_is_int(VetraDetailValue v) {
  if (v.kind == VETRA__VALUE_SIGNED)
    return v.as.i >= -2147483647 - 1 && v.as.i <= 2147483647;
  if (v.kind == VETRA__VALUE_UNSIGNED)
    return v.as.u <= 2147483647u;
  return v.kind == VETRA__VALUE_FLOAT && vetra__double_is_int(v.as.d);
}
static inline int vetra__value_int(VetraDetailValue v) {
  return v.kind == VETRA__VALUE_FLOAT ? (int)v.as.d : (int)v.as.i;
}

/* What the checks call when they fail. The vetra__check_failed_ forms
 * write the message and end the test; the vetra__expect_failed_ forms write
 * it, mark the configuration failed and return. vetra__check_str,
 * vetra__check_memory and vetra__check_value compare as well, and end the
 * test on failure when fatal is set. */
VETRA_API VETRA_NORETURN void vetra__check_failed_int(const char* file, int line, const char* a_text, const char* op,
                                                     const char* b_text, VetraDetailValue a, VetraDetailValue b);
VETRA_API void vetra__expect_failed_int(const char* file, int line, const char* a_text, const char* op,
                                       const char* b_text, VetraDetailValue a, VetraDetailValue b);
VETRA_API VETRA_NORETURN void vetra__check_failed_int64(const char* file, int line, const char* a_text, const char* op,
                                                       const char* b_text, int64_t a, int64_t b);
VETRA_API void vetra__expect_failed_int64(const char* file, int line, const char* a_text, const char* op,
                                         const char* b_text, int64_t a, int64_t b);
VETRA_API VETRA_NORETURN void vetra__check_failed_uint64(const char* file, int line, const char* a_text,
                                                        const char* op, const char* b_text, uint64_t a, uint64_t b);
VETRA_API void vetra__expect_failed_uint64(const char* file, int line, const char* a_text, const char* op,
                                          const char* b_text, uint64_t a, uint64_t b);
VETRA_API VETRA_NORETURN void vetra__check_failed_double(const char* file, int line, const char* a_text,
                                                        const char* op, const char* b_text, double a, double b);
VETRA_API void vetra__expect_failed_double(const char* file, int line, const char* a_text, const char* op,
                                          const char* b_text, double a, double b);
VETRA_API VETRA_NORETURN void vetra__check_failed_near(const char* file, int line, const char* a_text,
                                                      const char* b_text, const char* tolerance_text, double a,
                                                      double b, double tolerance);
VETRA_API void vetra__expect_failed_near(const char* file, int line, const char* a_text, const char* b_text,
                                        const char* tolerance_text, double a, double b, double tolerance);
VETRA_API VETRA_NORETURN void vetra__check_failed_ptr(const char* file, int line, const char* a_text, const char* op,
                                                     const char* b_text, const void* a, const void* b);
VETRA_API void vetra__expect_failed_ptr(const char* file, int line, const char* a_text, const char* op,
                                       const char* b_text, const void* a, const void* b);
VETRA_API VETRA_NORETURN void vetra__check_failed_null(const char* file, int line, const char* text, const void* p,
                                                      bool want_null);
VETRA_API void vetra__expect_failed_null(const char* file, int line, const char* text, const void* p, bool want_null);
VETRA_API VETRA_NORETURN void vetra__check_failed_message(const char* file, int line, const char* message);
VETRA_API void vetra__expect_failed_message(const char* file, int line, const char* message);
VETRA_API void vetra__check_str(bool fatal, const char* file, int line, const char* a_text, const char* op,
                                  const char* b_text, const char* a, const char* b);
VETRA_API void vetra__check_memory(bool fatal, const char* file, int line, const char* a_text, const char* b_text,
                                     const char* size_text, const void* a, const void* b, size_t size);
VETRA_API void vetra__check_value(bool fatal, const char* file, int line, const char* a_text, const char* op,
                                    const char* b_text, VetraDetailValue a, VetraDetailValue b);
/* The same, where the header compared in line: site and where as above
 * (the line alone for the typed forms). */
VETRA_API VETRA_NORETURN void vetra__check_failed_int_at(const char* site, int where, uint64_t a, uint64_t b);
VETRA_API void vetra__expect_failed_int_at(const char* site, int where, uint64_t a, uint64_t b);
VETRA_API VETRA_NORETURN void vetra__check_failed_int64_at(const char* site, int line, int64_t a, int64_t b);
VETRA_API void vetra__expect_failed_int64_at(const char* site, int line, int64_t a, int64_t b);
VETRA_API VETRA_NORETURN void vetra__check_failed_uint64_at(const char* site, int line, uint64_t a, uint64_t b);
VETRA_API void vetra__expect_failed_uint64_at(const char* site, int line, uint64_t a, uint64_t b);
VETRA_API VETRA_NORETURN void vetra__check_failed_double_at(const char* site, int line, double a, double b);
VETRA_API void vetra__expect_failed_double_at(const char* site, int line, double a, double b);
VETRA_API VETRA_NORETURN void vetra__check_failed_ptr_at(const char* site, int line, const void* a, const void* b);
VETRA_API void vetra__expect_failed_ptr_at(const char* site, int line, const void* a, const void* b);
/* The generic check's operands as values, where C++ makes them. */
VETRA_API void vetra__check_value_at(const char* site, int where, const VetraDetailValue* a, const VetraDetailValue* b);
/* The generic check's operands carried as 64 bits with their kinds,
 * compared and reported as vetra__check_value does. */
VETRA_API void vetra__check_carried_at(const char* site, int where, int kinds, uint64_t a, uint64_t b);
/* A string comparison found false, or one whose operator is no comparison:
 * compared again and reported as vetra__check_str does. */
VETRA_API void vetra__check_str_at(const char* site, int where, const char* a, const char* b);
/* Whether a and b are in the order of the operator's code (see
 * VETRA_OP_CODE_); false for a code that is no comparison. Two null
 * pointers are equal; a null pointer and a string are unordered. */
static inline bool vetra__str_holds(int code, const char* a, const char* b) {
  const int order = a == NULL || b == NULL ? (a == b ? 0 : 2) : strcmp(a, b);
  switch (code) {
    case VETRA__OP_EQ:
      return order == 0;
    case VETRA__OP_NE:
      return order != 0;
    case VETRA__OP_LT:
      return order < 0;
    case VETRA__OP_LE:
      return order <= 0;
    case VETRA__OP_GT:
      return order > 0 && order != 2;
    case VETRA__OP_GE:
      return order >= 0 && order != 2;
    default:
      return false;
  }
}
/* A double's bits in a check's plain operand, and back. */
static inline uint64_t vetra__double_bits(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}
static inline double vetra__bits_double(uint64_t bits) {
  double value;
  memcpy(&value, &bits, sizeof value);
  return value;
}
/* Whether a carried operand of vetra_check_int (see VETRA__KIND_INT)
 * is exactly an int, and the int of a floating one that is. */
static inline bool vetra__int_fits(int kind, uint64_t bits) {
  if (kind == VETRA__KIND_WIDE)
    return bits + 2147483648u <= 4294967295u;
  if (kind == VETRA__KIND_UNSIGNED)
    return bits <= 2147483647u;
  return kind != VETRA__KIND_FLOAT || vetra__double_is_int(vetra__bits_double(bits));
}
static inline bool vetra__ints_fit(int a_kind, uint64_t a, int b_kind, uint64_t b) {
  return vetra__int_fits(a_kind, a) && vetra__int_fits(b_kind, b);
}
static inline int vetra__bits_int(uint64_t bits) { return (int)vetra__bits_double(bits); }
/* How the generic check of C11 carries each kind of operand. */
static inline uint64_t vetra__signed_bits(int64_t value) { return (uint64_t)value; }
static inline uint64_t vetra__unsigned_bits(uint64_t value) { return value; }
static inline uint64_t vetra__float_bits(float value) { return vetra__double_bits((double)value); }
static inline uint64_t vetra__long_double_bits(long double value) { return vetra__double_bits((double)value); }
static inline uint64_t vetra__pointer_bits(const volatile void* value) { return (uint64_t)(uintptr_t)value; }
/* A failed vetra_check_true or vetra_check_false with a message. */
VETRA_API void vetra__check_failed_truth(bool fatal, const char* file, int line, const char* text, bool wanted);
/* What the checks with a message compare before the message is made. */
VETRA_API bool vetra__value_holds(const char* op, VetraDetailValue a, VetraDetailValue b);
VETRA_API bool vetra__memory_holds(const void* a, const void* b, size_t size);
/* The message of a check that failed, for the failure line that follows;
 * operands is the text of the check's last operand and its message, as
 * written, from which the operand's own text is taken. */
VETRA_API void vetra__check_note(const char* operands, const char* format, ...) VETRA_PRINTF(2, 3);

/* Death checks: the statement runs in a child process of its own, which
 * must end as expected (VETRA__DEATH_EXITS: by exit with that status;
 * VETRA__DEATH_DIES: killed by that signal, 0 for any) with its standard
 * error matching pattern, an extended regular expression (null or "" for
 * anything). vetra__death_begin returns VETRA__DEATH_RUN in that child, which
 * runs the statement and then calls vetra__death_returned; in the test it
 * returns VETRA__DEATH_PASSED or VETRA__DEATH_FAILED, and vetra__death_end
 * then reports a failure, fatal or not. A statement that throws ends the
 * child through vetra__death_threw (the exception's type and what(), each
 * null where it is not known); one that leaves by any other way than
 * returning, exiting or dying (a longjmp) ends it through vetra__death_left
 * at the next call into the framework that sees it. */
typedef enum { VETRA__DEATH_EXITS, VETRA__DEATH_DIES } VetraDetailDeathKind;
enum { VETRA__DEATH_PASSED = 0, VETRA__DEATH_RUN = 1, VETRA__DEATH_FAILED = 2 };
VETRA_API int vetra__death_begin(const char* file, int line, const char* statement, VetraDetailDeathKind kind, int expected,
                                const char* pattern);
VETRA_API VETRA_NORETURN void vetra__death_returned(void);
VETRA_API VETRA_NORETURN void vetra__death_threw(const char* type, const char* what);
VETRA_API VETRA_NORETURN void vetra__death_left(void);
VETRA_API void vetra__death_end(bool fatal);

/* One program's or shared object's section of registrations, as it is
 * handed over when the object is loaded (and taken back when it is
 * unloaded, for a shared object closed before the suite is built). */
typedef struct VetraDetailRegistrySection_ {
  VetraRegistration* const* begin;
  VetraRegistration* const* end;
  bool handed;
  struct VetraDetailRegistrySection_* next;
} VetraDetailRegistrySection;
VETRA_API void vetra__register_section(VetraDetailRegistrySection* section);
VETRA_API void vetra__unregister_section(VetraDetailRegistrySection* section);
/* The suite tree of the registrations in [begin, end), in the sections
 * handed over and of those made by vetra_register; built on the first
 * call, which later calls return. */
VETRA_API const VetraSuite* vetra__registered_suite_of(VetraRegistration* const* begin,
                                                       VetraRegistration* const* end);
/* A data-driven test's naming where its registration's name_offset would
 * be, for VETRA_TEST_VALUES: each element by its index, or by itself, a
 * string. Deciding which takes the element's type: overloads in C++,
 * _Generic in C11, and in C99 the builtins of GCC and clang, the compilers
 * whose sections registration needs. A pointer to an element is what is
 * looked at, so that an array of char arrays is not taken for strings. */
#define VETRA__CASES_BY_INDEX ((size_t)-1)
#define VETRA__CASES_BY_STRING ((size_t)-2)
#ifdef __cplusplus
extern "C++" {
constexpr size_t vetra__values_naming(const char* const*) { return VETRA__CASES_BY_STRING; }
constexpr size_t vetra__values_naming(char* const*) { return VETRA__CASES_BY_STRING; }
template <typename T>
constexpr size_t vetra__values_naming(const T*) {
  return VETRA__CASES_BY_INDEX;
}
}
#define VETRA_VALUES_NAMING_(array) vetra__values_naming(&(array)[0])
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VETRA_VALUES_NAMING_(array)                                                                      \
  _Generic(&(array)[0], const char* const*: VETRA__CASES_BY_STRING, const char**: VETRA__CASES_BY_STRING, \
           char* const*: VETRA__CASES_BY_STRING, char**: VETRA__CASES_BY_STRING, default: VETRA__CASES_BY_INDEX)
#else
#define VETRA_VALUES_NAMING_(array)                                                                      \
  (__builtin_types_compatible_p(__typeof__((array)[0]), const char*) ||                                  \
           __builtin_types_compatible_p(__typeof__((array)[0]), char*)                                   \
       ? VETRA__CASES_BY_STRING                                                                          \
       : VETRA__CASES_BY_INDEX)
#endif
/* The element of a data-driven test's configuration as the test's body
 * takes it: when params name no element of it, an
 * Error line that names the case asked for and the test's cases, and null. */
VETRA_API const void* vetra__case_required(const VetraParameter params[], const VetraRegistration* registration);

#ifdef __cplusplus
}
/* The C++ part: the templates of the checks, and operands as values. */
#include "vetra_detail_cpp.h"
#endif

#ifndef __cplusplus
#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VETRA__ARGV(argv)                                                              \
  _Generic((argv), char**: (const char* const*)(argv), const char**: (const char* const*)(argv), \
           char* const*: (const char* const*)(argv), default: (argv))
#else
#define VETRA__ARGV(argv) ((const char* const*)(argv))
#endif
#endif

/* An operand as a VetraDetailValue of its own kind. In C11 the kind comes from the
 * type through _Generic; in C++ from the vetra__value_of overloads; in C99,
 * which has neither, vetra_check_int reads its operands as numbers. */
#ifndef __cplusplus
static inline VetraDetailValue vetra__value_uc_string(const unsigned char* value) {
  return vetra__value_c_string((const char*)(const void*)value);
}
static inline VetraDetailValue vetra__value_sc_string(const signed char* value) {
  return vetra__value_c_string((const char*)(const void*)value);
}
/* Every 64-bit integer is exact in the long double of x86; the number keeps
 * the kind its value has. */
static inline VetraDetailValue vetra__value_number(long double value) {
  if (value >= -9223372036854775808.0L && value < 9223372036854775808.0L && (long double)(int64_t)value == value)
    return vetra__value_signed((int64_t)value);
  if (value >= 0 && value <= 18446744073709551615.0L && (long double)(uint64_t)value == value)
    return vetra__value_unsigned((uint64_t)value);
  return vetra__value_float((double)value);
}
#endif
#ifdef __cplusplus
#define VETRA__VALUE_OF(x) vetra__value_of(x)
#define VETRA_STR_ARG_(x) vetra__str_arg(x)
#define VETRA_STR_OPERANDS_(a, b)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VETRA_NUMBER_KINDS_                                                                              \
  _Bool: vetra__value_signed, char: vetra__value_signed, signed char: vetra__value_signed,                  \
  unsigned char: vetra__value_unsigned, short: vetra__value_signed, unsigned short: vetra__value_unsigned,  \
  int: vetra__value_signed, unsigned: vetra__value_unsigned, long: vetra__value_signed,                     \
  unsigned long: vetra__value_unsigned, long long: vetra__value_signed,                                    \
  unsigned long long: vetra__value_unsigned, float: vetra__value_float, double: vetra__value_float,         \
  long double: vetra__value_long_double
#define VETRA__VALUE_OF(x)                                                                                \
  _Generic((x), VETRA_NUMBER_KINDS_, char*: vetra__value_c_string, const char*: vetra__value_c_string,    \
           unsigned char*: vetra__value_uc_string, const unsigned char*: vetra__value_uc_string,          \
           signed char*: vetra__value_sc_string, const signed char*: vetra__value_sc_string,              \
           default: vetra__value_pointer)(x)
#define VETRA__INT_VALUE_OF(x) _Generic((x), VETRA_NUMBER_KINDS_, default: vetra__value_signed)(x)
/* The generic check's operand as vetra__check_carried_at takes it: its kind
 * as a constant, and its 64 bits. */
#define VETRA_CARRIED_KIND_(x)                                                                           \
  _Generic((x), unsigned char: VETRA__KIND_UNSIGNED, unsigned short: VETRA__KIND_UNSIGNED,               \
           unsigned: VETRA__KIND_UNSIGNED, unsigned long: VETRA__KIND_UNSIGNED,                          \
           unsigned long long: VETRA__KIND_UNSIGNED, float: VETRA__KIND_FLOAT, double: VETRA__KIND_FLOAT,  \
           long double: VETRA__KIND_FLOAT, char*: VETRA__KIND_STRING, const char*: VETRA__KIND_STRING,     \
           unsigned char*: VETRA__KIND_STRING, const unsigned char*: VETRA__KIND_STRING,                  \
           signed char*: VETRA__KIND_STRING, const signed char*: VETRA__KIND_STRING, _Bool: VETRA__KIND_INT, \
           char: VETRA__KIND_INT, signed char: VETRA__KIND_INT, short: VETRA__KIND_INT, int: VETRA__KIND_INT, \
           long: VETRA__KIND_INT, long long: VETRA__KIND_INT, default: VETRA__KIND_POINTER)
#define VETRA_CARRY_(x)                                                                                  \
  _Generic((x), float: vetra__float_bits, double: vetra__double_bits, long double: vetra__long_double_bits,   \
           _Bool: vetra__signed_bits, char: vetra__signed_bits, signed char: vetra__signed_bits,             \
           short: vetra__signed_bits, int: vetra__signed_bits, long: vetra__signed_bits,                     \
           long long: vetra__signed_bits, unsigned char: vetra__unsigned_bits, unsigned short: vetra__unsigned_bits, \
           unsigned: vetra__unsigned_bits, unsigned long: vetra__unsigned_bits,                             \
           unsigned long long: vetra__unsigned_bits, default: vetra__pointer_bits)(x)
#define VETRA_STR_ARG_(x)                                                                                \
  _Generic((x), unsigned char*: (const char*)(const void*)(x), const unsigned char*: (const char*)(const void*)(x), \
           signed char*: (const char*)(const void*)(x), const signed char*: (const char*)(const void*)(x),  \
           default: (x))
/* A string check's operand: a pointer to char, signed char or unsigned
 * char, const or not, a void pointer (NULL is one), or a constant 0 of
 * type int or long. Anything else fails the assertion (or is no constant) where the check
 * stands, in place of the warning its conversion would make. */
#define VETRA_STR_OPERAND_(x)                                                                             \
  _Generic((x), char*: 1, const char*: 1, unsigned char*: 1, const unsigned char*: 1, signed char*: 1,     \
           const signed char*: 1, void*: 1, const void*: 1, int: (x) == 0, long: (x) == 0, default: 0)
#define VETRA_STR_OPERANDS_(a, b) \
  _Static_assert(VETRA_STR_OPERAND_(a) && VETRA_STR_OPERAND_(b), "vetra_check_str and vetra_expect_str take strings or null pointers");
#else
#define VETRA__INT_VALUE_OF(x) vetra__value_number((long double)(x))
#endif

/* The checks share one body each and differ in the failure function
 * they call. The last operand and the message come as one list: its text,
 * as written, names the operand; VETRA_NOTED_OR_ picks the plain body for
 * one item and the noted body for more. */
#define VETRA_PICK_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, \
                    name, ...)                                                                               \
  name
#define VETRA_NOTED_OR_(plain, noted, ...)                                                                   \
  VETRA_PICK_(__VA_ARGS__, noted, noted, noted, noted, noted, noted, noted, noted, noted, noted, noted, noted, \
              noted, noted, noted, noted, noted, noted, noted, plain, ~)
#define VETRA_NOTE_(operands, ...) vetra__check_note(operands, __VA_ARGS__)
/* The checks with two operands after the first (or an operator and an
 * operand) pick their body as VETRA_NOTED_OR_ does, and refuse a check
 * whose list ends early (vetra_check_int(x, 42)) with one error at the
 * check's own line that names its form, the text shape: the last item is
 * found empty when it makes a comma with brackets after it but none
 * without them (an operand that begins with a bracket makes both). */
#define VETRA_SHAPED_(shape, plain, noted, ...)                                                              \
  VETRA_PICK_(__VA_ARGS__, VETRA_NOTED_SHAPE_, VETRA_NOTED_SHAPE_, VETRA_NOTED_SHAPE_, VETRA_NOTED_SHAPE_,      \
              VETRA_NOTED_SHAPE_, VETRA_NOTED_SHAPE_, VETRA_NOTED_SHAPE_, VETRA_NOTED_SHAPE_, VETRA_NOTED_SHAPE_,  \
              VETRA_NOTED_SHAPE_, VETRA_NOTED_SHAPE_, VETRA_NOTED_SHAPE_, VETRA_NOTED_SHAPE_, VETRA_NOTED_SHAPE_,  \
              VETRA_NOTED_SHAPE_, VETRA_NOTED_SHAPE_, VETRA_NOTED_SHAPE_, VETRA_NOTED_SHAPE_, VETRA_NOTED_SHAPE_,  \
              VETRA_PLAIN_SHAPE_, ~)(shape, plain, noted, __VA_ARGS__)
#define VETRA_NOTED_SHAPE_(shape, plain, noted, ...) noted
#define VETRA_PLAIN_SHAPE_(shape, plain, noted, last) \
  VETRA_EMPTY_OR_(VETRA_HAS_COMMA_(VETRA_COMMA_ last()), VETRA_HAS_COMMA_(VETRA_COMMA_ last), shape, plain)
#define VETRA_COMMA_(...) ,
#define VETRA_THIRD_(a, b, c, ...) c
#define VETRA_HAS_COMMA_(...) VETRA_THIRD_(__VA_ARGS__, 1, 0, ~)
#define VETRA_EMPTY_OR_(with_brackets, without, shape, plain) VETRA_EMPTY_PICK_(with_brackets, without, shape, plain)
#define VETRA_EMPTY_PICK_(with_brackets, without, shape, plain) VETRA_EMPTY_##with_brackets##without##_(shape, plain)
#define VETRA_EMPTY_00_(shape, plain) plain
#define VETRA_EMPTY_01_(shape, plain) plain
#define VETRA_EMPTY_11_(shape, plain) plain
#define VETRA_EMPTY_10_(shape, plain) VETRA_REFUSE_(shape) VETRA_EAT_
#define VETRA_EAT_(...)
/* GCC and clang place a #pragma GCC error at the line of the macro's use;
 * elsewhere a static assertion refuses it. */
#if defined(__GNUC__) || defined(__clang__)
#define VETRA_PRAGMA_(text) _Pragma(#text)
#define VETRA_REFUSE_(shape) VETRA_PRAGMA_(GCC error shape)
#elif defined(__cplusplus)
#define VETRA_REFUSE_(shape) static_assert(false, shape)
#else
#define VETRA_REFUSE_(shape) do { typedef char vetra_check_takes_more_operands[-1]; } while (0)
#endif

/* A check's site: one string constant of the file and the texts (see
 * VETRA__SITE_FATAL). No comma stands outside brackets in a check's
 * expansion, so that a check can be handed from one macro to another. */
#if defined(__FILE_NAME__)
#define VETRA_SITE_FILE_ __FILE_NAME__
#else
#define VETRA_SITE_FILE_ __FILE__
#endif
#define VETRA_SITE_(a_text, op_text, b_text) VETRA_SITE_FILE_ "\0" a_text "\0" op_text "\0" b_text
#define VETRA_COMPARE_INT_(form, a_text, op_text, b_text, a, op, b)                                    \
  do {                                                                                                 \
    const VetraDetailValue vetra_tmp_a_ = VETRA__INT_VALUE_OF(a);                                             \
    const VetraDetailValue vetra_tmp_b_ = VETRA__INT_VALUE_OF(b);                                             \
    if (!(vetra__value_is_int(vetra_tmp_a_) && vetra__value_is_int(vetra_tmp_b_) &&                      \
          vetra__value_int(vetra_tmp_a_) op vetra__value_int(vetra_tmp_b_)))                             \
      form(VETRA_FILE_NAME, __LINE__, a_text, op_text, b_text, vetra_tmp_a_, vetra_tmp_b_);            \
  } while (0)
#define VETRA_COMPARE_INT_NOTED_(form, a_text, op_text, b_text, a, op, b, ...)                         \
  do {                                                                                                 \
    const VetraDetailValue vetra_tmp_a_ = VETRA__INT_VALUE_OF(a);                                             \
    const VetraDetailValue vetra_tmp_b_ = VETRA__INT_VALUE_OF(b);                                             \
    if (!(vetra__value_is_int(vetra_tmp_a_) && vetra__value_is_int(vetra_tmp_b_) &&                      \
          vetra__value_int(vetra_tmp_a_) op vetra__value_int(vetra_tmp_b_))) {                           \
      VETRA_NOTE_(b_text, __VA_ARGS__);                                                                \
      form(VETRA_FILE_NAME, __LINE__, a_text, op_text, b_text, vetra_tmp_a_, vetra_tmp_b_);            \
    }                                                                                                  \
  } while (0)
#ifdef __cplusplus
#define VETRA_COMPARE_(type, form, a_text, op_text, b_text, a, op, b)                                           \
  do {                                                                                                          \
    const type vetra_tmp_a_ = (a);                                                                              \
    VetraDetailTypedCheck<form##_at>::check<VETRA_OP_CODE_(op)>(VETRA_SITE_(a_text, op_text, b_text), __LINE__, \
                                                                vetra_tmp_a_, b);                               \
  } while (0)
#define VETRA_COMPARE_NOTED_(type, form, a_text, op_text, b_text, a, op, b, ...)                                \
  do {                                                                                                          \
    const type vetra_tmp_a_ = (a);                                                                              \
    VetraDetailTypedCheck<form##_at>::check<VETRA_OP_CODE_(op)>(VETRA_SITE_(a_text, op_text, b_text), __LINE__, \
                                                                vetra_tmp_a_, b,                                \
                                                                [&]() { VETRA_NOTE_(b_text, __VA_ARGS__); });   \
  } while (0)
#else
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
#endif
#define VETRA_NEAR_(form, a_text, b_text, t_text, a, b, t)                                             \
  do {                                                                                                 \
    const double vetra_tmp_a_ = (a);                                                                   \
    const double vetra_tmp_b_ = (b);                                                                   \
    const double vetra_tmp_t_ = (t);                                                                   \
    if (!(vetra_tmp_t_ >= 0 && (vetra_tmp_a_ == vetra_tmp_b_ ||                                        \
          (vetra_tmp_a_ - vetra_tmp_b_ <= vetra_tmp_t_ && vetra_tmp_b_ - vetra_tmp_a_ <= vetra_tmp_t_)))) \
      form(VETRA_FILE_NAME, __LINE__, a_text, b_text, t_text, vetra_tmp_a_, vetra_tmp_b_, vetra_tmp_t_); \
  } while (0)
#define VETRA_NEAR_NOTED_(form, a_text, b_text, t_text, a, b, t, ...)                                  \
  do {                                                                                                 \
    const double vetra_tmp_a_ = (a);                                                                   \
    const double vetra_tmp_b_ = (b);                                                                   \
    const double vetra_tmp_t_ = (t);                                                                   \
    if (!(vetra_tmp_t_ >= 0 && (vetra_tmp_a_ == vetra_tmp_b_ ||                                        \
          (vetra_tmp_a_ - vetra_tmp_b_ <= vetra_tmp_t_ && vetra_tmp_b_ - vetra_tmp_a_ <= vetra_tmp_t_)))) { \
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
      vetra__check_failed_truth(fatal, VETRA_FILE_NAME, __LINE__, text, wanted);                        \
  } while (0)
#define VETRA_TRUTH_NOTED_(fatal, wanted, text, expr, ...)                                             \
  do {                                                                                                 \
    if ((!(expr)) == (wanted)) {                                                                       \
      VETRA_NOTE_(text, __VA_ARGS__);                                                                  \
      vetra__check_failed_truth(fatal, VETRA_FILE_NAME, __LINE__, text, wanted);                        \
    }                                                                                                  \
  } while (0)
/* C99 cannot tell an operand's type: where GCC and clang build it, the
 * conversion to const char* that an int or a pointer to another type would
 * only be warned of is made an error (a pointer to unsigned or signed char
 * converts as in C11). */
#if defined(__GNUC__) || defined(__clang__)
#define VETRA_STR_OPERANDS_BEGIN_                                                                     \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic error \"-Wint-conversion\"")                \
  _Pragma("GCC diagnostic error \"-Wincompatible-pointer-types\"") _Pragma("GCC diagnostic ignored \"-Wpointer-sign\"")
#define VETRA_STR_OPERANDS_END_ _Pragma("GCC diagnostic pop")
#else
#define VETRA_STR_OPERANDS_BEGIN_
#define VETRA_STR_OPERANDS_END_
#endif
#define VETRA_STR_(fatal, a_text, op_text, b_text, a, b)                                               \
  do {                                                                                                 \
    VETRA_STR_OPERANDS_BEGIN_                                                                          \
    const char* const vetra_tmp_a_ = (a);                                                              \
    const char* const vetra_tmp_b_ = (b);                                                              \
    VETRA_STR_OPERANDS_END_                                                                            \
    vetra__check_str(fatal, VETRA_FILE_NAME, __LINE__, a_text, op_text, b_text, vetra_tmp_a_, vetra_tmp_b_); \
  } while (0)
#define VETRA_STR_NOTED_(fatal, a_text, op_text, b_text, a, b, ...)                                    \
  do {                                                                                                 \
    VETRA_STR_OPERANDS_BEGIN_                                                                          \
    const char* const vetra_tmp_a_ = (a);                                                              \
    const char* const vetra_tmp_b_ = (b);                                                              \
    VETRA_STR_OPERANDS_END_                                                                            \
    if (!vetra__value_holds(op_text, vetra__value_c_string(vetra_tmp_a_), vetra__value_c_string(vetra_tmp_b_))) { \
      VETRA_NOTE_(b_text, __VA_ARGS__);                                                                \
      vetra__check_str(fatal, VETRA_FILE_NAME, __LINE__, a_text, op_text, b_text, vetra_tmp_a_, vetra_tmp_b_); \
    }                                                                                                  \
  } while (0)
#define VETRA_MEMORY_(fatal, a_text, b_text, size_text, a, b, size)                                    \
  do {                                                                                                 \
    const void* const vetra_tmp_a_ = (a);                                                              \
    const void* const vetra_tmp_b_ = (b);                                                              \
    const size_t vetra_tmp_size_ = (size);                                                             \
    vetra__check_memory(fatal, VETRA_FILE_NAME, __LINE__, a_text, b_text, size_text, vetra_tmp_a_,   \
                          vetra_tmp_b_, vetra_tmp_size_);                                              \
  } while (0)
#define VETRA_MEMORY_NOTED_(fatal, a_text, b_text, size_text, a, b, size, ...)                         \
  do {                                                                                                 \
    const void* const vetra_tmp_a_ = (a);                                                              \
    const void* const vetra_tmp_b_ = (b);                                                              \
    const size_t vetra_tmp_size_ = (size);                                                             \
    if (!vetra__memory_holds(vetra_tmp_a_, vetra_tmp_b_, vetra_tmp_size_)) {                            \
      VETRA_NOTE_(size_text, __VA_ARGS__);                                                             \
      vetra__check_memory(fatal, VETRA_FILE_NAME, __LINE__, a_text, b_text, size_text, vetra_tmp_a_, \
                            vetra_tmp_b_, vetra_tmp_size_);                                            \
    }                                                                                                  \
  } while (0)
/* In C++ the left operand is held by a local (a reference, which keeps a
 * temporary alive until the check is done) and both go to one call. */
#ifdef __cplusplus
#define VETRA_VALUES_(fatal, a_text, op_text, b_text, a, op, b)                                           \
  do {                                                                                                    \
    const auto& vetra_tmp_a_ = (a);                                                                       \
    vetra__generic_check<VETRA_OP_CODE_(op)>(VETRA_SITE_(a_text, op_text, b_text),                       \
                                             __LINE__ * VETRA_WHERE_LINE_ + (fatal ? VETRA__SITE_FATAL : 0), \
                                             vetra_tmp_a_, b);                                            \
  } while (0)
#define VETRA_VALUES_NOTED_(fatal, a_text, op_text, b_text, a, op, b, ...)                                \
  do {                                                                                                    \
    const auto& vetra_tmp_a_ = (a);                                                                       \
    vetra__generic_check<VETRA_OP_CODE_(op)>(VETRA_SITE_(a_text, op_text, b_text),                       \
                                             __LINE__ * VETRA_WHERE_LINE_ + (fatal ? VETRA__SITE_FATAL : 0), \
                                             op_text, vetra_tmp_a_, b, [&]() { VETRA_NOTE_(b_text, __VA_ARGS__); }); \
  } while (0)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
/* The left operand is held first, so that it is evaluated before the right. */
#define VETRA_VALUES_(fatal, a_text, op_text, b_text, a, op, b)                                             \
  do {                                                                                                 \
    const uint64_t vetra_tmp_a_ = VETRA_CARRY_(a);                                                     \
    vetra__check_carried_at(VETRA_SITE_(a_text, op_text, b_text), __LINE__ * VETRA_WHERE_LINE_ + (fatal ? VETRA__SITE_FATAL : 0),  \
                            VETRA_CARRIED_KIND_(a) + VETRA_CARRIED_KIND_(b) * VETRA_CARRIED_B_KIND_, vetra_tmp_a_,  \
                            VETRA_CARRY_(b));                                                                   \
  } while (0)
#define VETRA_VALUES_NOTED_(fatal, a_text, op_text, b_text, a, op, b, ...)                                  \
  do {                                                                                                 \
    const VetraDetailValue vetra_tmp_a_ = VETRA__VALUE_OF(a);                                                 \
    const VetraDetailValue vetra_tmp_b_ = VETRA__VALUE_OF(b);                                                 \
    if (!vetra__value_holds(op_text, vetra_tmp_a_, vetra_tmp_b_)) {                                     \
      VETRA_NOTE_(b_text, __VA_ARGS__);                                                                \
      vetra__check_value(fatal, VETRA_FILE_NAME, __LINE__, a_text, op_text, b_text, vetra_tmp_a_,    \
                           vetra_tmp_b_);                                                              \
    }                                                                                                  \
  } while (0)
#else
/* C99 has no _Generic: the type-generic check cannot be made there. */
#define VETRA_VALUES_(fatal, a_text, op_text, b_text, a, op, b) \
  do {                                                      \
    typedef char vetra_check_needs_C11_or_later[-1];        \
  } while (0)
#define VETRA_VALUES_NOTED_(fatal, a_text, op_text, b_text, a, op, b, ...) VETRA_VALUES_(fatal, a_text, op_text, b_text, a, op, b)
#endif

/* Where the type of an operand is known (C11 and C++), the int and string
 * checks compare in line on plain operands and hand their site constant
 * to one call when they fail, so that a check compiles to about what the
 * comparison written by hand does. An operand of vetra_check_int is carried
 * as 64 bits with its kind as a constant; the kind decides, when the code
 * is compiled, how it is found to be an int. In C++ the same is done by
 * the templates of vetra_detail_cpp.h, one call of one a check. */
#ifdef VETRA_SITED_CHECKS_
/* The operator's code is what it makes of 1, 2, 3 and 4 against 2: each
 * comparison gives its own (VETRA__OP_LT ... VETRA__OP_GE), and no other
 * operator gives one of those. */
#define VETRA_OP_CODE_(op) ((1 op 2) + (2 op 2) * 4 + (3 op 2) * 16 + (4 op 2) * 64)
#ifdef __cplusplus
/* In C++ each check is one call of a template of the C++ part above. */
#define VETRA_INT_AT_(failed, a_text, op_text, b_text, a, op, b)                                                    \
  do {                                                                                                              \
    const auto vetra_tmp_a_ = (a);                                                                                  \
    VetraDetailIntCheck<failed>::check<VETRA_OP_CODE_(op)>(VETRA_SITE_(a_text, op_text, b_text),                    \
                                                           __LINE__ * VETRA_WHERE_LINE_, vetra_tmp_a_, b);          \
  } while (0)
#define VETRA_INT_AT_NOTED_(failed, a_text, op_text, b_text, a, op, b, ...)                                         \
  do {                                                                                                              \
    const auto vetra_tmp_a_ = (a);                                                                                  \
    VetraDetailIntCheck<failed>::check<VETRA_OP_CODE_(op)>(VETRA_SITE_(a_text, op_text, b_text),                    \
                                                           __LINE__ * VETRA_WHERE_LINE_, vetra_tmp_a_, b,           \
                                                           [&]() { VETRA_NOTE_(b_text, __VA_ARGS__); });            \
  } while (0)
#define VETRA_STR_AT_(flags, a_text, op_text, b_text, a, op, b)                                                     \
  do {                                                                                                              \
    const char* const vetra_tmp_a_ = VETRA_STR_ARG_(a);                                                             \
    vetra__str_check<VETRA_OP_CODE_(op)>(flags, VETRA_SITE_(a_text, op_text, b_text), __LINE__ * VETRA_WHERE_LINE_, \
                                         vetra_tmp_a_, VETRA_STR_ARG_(b));                                          \
  } while (0)
#define VETRA_STR_AT_NOTED_(flags, a_text, op_text, b_text, a, op, b, ...)                                          \
  do {                                                                                                              \
    const char* const vetra_tmp_a_ = VETRA_STR_ARG_(a);                                                             \
    vetra__str_check<VETRA_OP_CODE_(op)>(flags, VETRA_SITE_(a_text, op_text, b_text), __LINE__ * VETRA_WHERE_LINE_, \
                                         vetra_tmp_a_, VETRA_STR_ARG_(b),                                           \
                                         [&]() { VETRA_NOTE_(b_text, __VA_ARGS__); });                              \
  } while (0)
#else
#define VETRA_AS_(type, x) ((type)(x))
#define VETRA_INT_KIND_(x)                                                                           \
  _Generic((x), long: VETRA__KIND_WIDE, long long: VETRA__KIND_WIDE, unsigned: VETRA__KIND_UNSIGNED,     \
           unsigned long: VETRA__KIND_UNSIGNED, unsigned long long: VETRA__KIND_UNSIGNED,                  \
           float: VETRA__KIND_FLOAT, double: VETRA__KIND_FLOAT, long double: VETRA__KIND_FLOAT,            \
           default: VETRA__KIND_INT)
#define VETRA_INT_OPERANDS_(a, b)                                                                    \
  enum { vetra_ka_ = VETRA_INT_KIND_(a) };                                                          \
  enum { vetra_kb_ = VETRA_INT_KIND_(b) };                                                          \
  const uint64_t vetra_tmp_a_ = VETRA_INT_CARRY_(vetra_ka_, a);                                     \
  const uint64_t vetra_tmp_b_ = VETRA_INT_CARRY_(vetra_kb_, b)
#define VETRA_INT_CARRY_(kind, x) \
  ((kind) == VETRA_KIND_FLOAT_ ? vetra__double_bits(VETRA_AS_(double, x)) : VETRA_AS_(uint64_t, x))
#define VETRA_INT_OF_(kind, u) ((kind) == VETRA_KIND_FLOAT_ ? vetra__bits_int(u) : VETRA_AS_(int, VETRA_AS_(int64_t, u)))
#define VETRA_INT_HOLDS_(op)                                                                            \
  (((vetra_ka_ == VETRA_KIND_INT_ && vetra_kb_ == VETRA_KIND_INT_) || vetra__ints_fit(vetra_ka_, vetra_tmp_a_, vetra_kb_, vetra_tmp_b_)) && \
   VETRA_INT_OF_(vetra_ka_, vetra_tmp_a_) op VETRA_INT_OF_(vetra_kb_, vetra_tmp_b_))
#define VETRA_INT_AT_(failed, a_text, op_text, b_text, a, op, b)                                      \
  do {                                                                                               \
    VETRA_INT_OPERANDS_(a, b);                                                                       \
    if (!VETRA_INT_HOLDS_(op)) {                                                                     \
      failed(VETRA_SITE_(a_text, op_text, b_text), __LINE__ * VETRA_WHERE_LINE_ + vetra_ka_ + vetra_kb_ * VETRA_WHERE_B_KIND_, vetra_tmp_a_, vetra_tmp_b_); \
    }                                                                                                \
  } while (0)
#define VETRA_INT_AT_NOTED_(failed, a_text, op_text, b_text, a, op, b, ...)                           \
  do {                                                                                               \
    VETRA_INT_OPERANDS_(a, b);                                                                       \
    if (!VETRA_INT_HOLDS_(op)) {                                                                     \
      VETRA_NOTE_(b_text, __VA_ARGS__);                                                              \
      failed(VETRA_SITE_(a_text, op_text, b_text), __LINE__ * VETRA_WHERE_LINE_ + vetra_ka_ + vetra_kb_ * VETRA_WHERE_B_KIND_, vetra_tmp_a_, vetra_tmp_b_); \
    }                                                                                                \
  } while (0)
#define VETRA_STR_HOLDS_(op) vetra__str_holds(VETRA_OP_CODE_(op), vetra_tmp_a_, vetra_tmp_b_)
#define VETRA_STR_AT_(flags, a_text, op_text, b_text, a, op, b)                                       \
  do {                                                                                               \
    VETRA_STR_OPERANDS_(a, b)                                                                        \
    const char* const vetra_tmp_a_ = VETRA_STR_ARG_(a);                                              \
    const char* const vetra_tmp_b_ = VETRA_STR_ARG_(b);                                              \
    if (!VETRA_STR_HOLDS_(op)) {                                                                     \
      vetra__check_str_at(VETRA_SITE_(a_text, op_text, b_text), __LINE__ * VETRA_WHERE_LINE_ + (flags), vetra_tmp_a_, vetra_tmp_b_); \
    }                                                                                                \
  } while (0)
#define VETRA_STR_AT_NOTED_(flags, a_text, op_text, b_text, a, op, b, ...)                            \
  do {                                                                                               \
    VETRA_STR_OPERANDS_(a, b)                                                                        \
    const char* const vetra_tmp_a_ = VETRA_STR_ARG_(a);                                              \
    const char* const vetra_tmp_b_ = VETRA_STR_ARG_(b);                                              \
    if (!VETRA_STR_HOLDS_(op)) {                                                                     \
      VETRA_NOTE_(b_text, __VA_ARGS__);                                                              \
      vetra__check_str_at(VETRA_SITE_(a_text, op_text, b_text), __LINE__ * VETRA_WHERE_LINE_ + (flags), vetra_tmp_a_, vetra_tmp_b_); \
    }                                                                                                \
  } while (0)
#endif
#endif

/* The texts are made here, where the operands are still as written. */
#define VETRA_TYPED_(shape, type, form, a_text, op_text, b_text, a, op, ...) \
  VETRA_SHAPED_(shape, VETRA_COMPARE_, VETRA_COMPARE_NOTED_, __VA_ARGS__)(type, form, a_text, op_text, b_text, a, op, __VA_ARGS__)

/* In C++ with exceptions, an exception that leaves the statement ends its
 * child here, in the test's own translation unit (the framework's sources
 * use no C++ library): its type, demangled where the C++ ABI can, and
 * what() where it is a std::exception. A thread's forced unwind
 * (pthread_exit) is no exception of the statement's: it goes on, and the
 * child ends as the thread's exit ends it in C. */
#if defined(__cplusplus) && (defined(__cpp_exceptions) || defined(__EXCEPTIONS)) && !defined(VETRA_SOURCE_)
/* std::exception comes with <typeinfo>, as below. */
#include <typeinfo>
#if defined(__has_include)
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define VETRA_CXXABI_ 1
#endif
#endif
static inline void vetra__death_exception(void) noexcept {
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
    vetra__death_threw(type, e.what());
  } catch (...) {
    vetra__death_threw(type, nullptr);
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
    vetra__death_exception();             \
  }
#else
#define VETRA_DEATH_STATEMENT_(statement) statement;
#endif
/* The statement is given as written; a comma in it needs brackets. */
#define VETRA_DEATH_(fatal, kind, text, statement, expected, pattern)                            \
  do {                                                                                           \
    if (vetra__death_begin(VETRA_FILE_NAME, __LINE__, text, kind, expected, pattern) == VETRA__DEATH_RUN) { \
      VETRA_DEATH_STATEMENT_(statement)                                                          \
      vetra__death_returned();                                                                    \
    }                                                                                            \
    vetra__death_end(fatal);                                                                      \
  } while (0)
#define VETRA_DEATH_NOTED_(fatal, kind, text, statement, expected, pattern, ...)                 \
  do {                                                                                           \
    const int vetra_tmp_death_ = vetra__death_begin(VETRA_FILE_NAME, __LINE__, text, kind, expected, pattern); \
    if (vetra_tmp_death_ == VETRA__DEATH_RUN) {                                                   \
      VETRA_DEATH_STATEMENT_(statement)                                                          \
      vetra__death_returned();                                                                    \
    }                                                                                            \
    if (vetra_tmp_death_ == VETRA__DEATH_FAILED)                                                  \
      VETRA_NOTE_(#pattern, __VA_ARGS__);                                                        \
    vetra__death_end(fatal);                                                                      \
  } while (0)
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
extern VetraDetailRegistrySection vetra__registry_section __attribute__((weak, visibility("hidden")));
VetraDetailRegistrySection vetra__registry_section __attribute__((weak, visibility("hidden")));
#ifdef __cplusplus
}
#endif
static inline const VetraSuite* vetra_registered_suite(void) {
  return vetra__registered_suite_of(__start_vetra_registry, __stop_vetra_registry);
}
/* Run as the object is loaded and unloaded, once for each registration (an
 * entry of .init_array and one of .fini_array, as a constructor and a
 * destructor would make, but without a function each): the first hands the
 * object's section over, and the first at the end takes it back. */
static inline void vetra__hand_section(void) {
  if (vetra__registry_section.handed)
    return;
  vetra__registry_section.begin = __start_vetra_registry;
  vetra__registry_section.end = __stop_vetra_registry;
  vetra__register_section(&vetra__registry_section);
}
static inline void vetra__take_section_back(void) {
  if (vetra__registry_section.handed)
    vetra__unregister_section(&vetra__registry_section);
}
#define VETRA_HAND_SECTION_(line)                                                                          \
  __attribute__((used, section(".init_array"))) static void (*VETRA_NAME_(vetra_hand_, line))(void) =      \
      vetra__hand_section;                                                                               \
  __attribute__((used, section(".fini_array"))) static void (*VETRA_NAME_(vetra_take_back_, line))(void) = \
      vetra__take_section_back;
#endif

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
/* A data-driven test: the registered function finds the element of its
 * configuration (after a statement of the form's own, such as a check of
 * the array's type) and hands it to the body, which the macro's user
 * writes after it. */
#define VETRA_CASES_TEST_(path, setup, tear_down, options, array, naming, first)                             \
  VETRA_REGISTER_(path, VETRA_NAME_(vetra_test_, __LINE__), setup, tear_down, options, NULL, array,          \
                  sizeof((array)[0]), sizeof(array) / sizeof((array)[0]), naming)                          \
  static void VETRA_NAME_(vetra_case_test_, __LINE__)(const VetraParameter params[], void* user_data,      \
                                                      const void* vetra_case_);                              \
  static VetraResult VETRA_NAME_(vetra_test_, __LINE__)(const VetraParameter params[], void* user_data) {    \
    first;                                                                                                 \
    const void* vetra_element_ = vetra__case_required(params, &VETRA_NAME_(vetra_registration_, __LINE__)); \
    if (vetra_element_ == NULL) return VETRA_ERROR;                                                        \
    VETRA_NAME_(vetra_case_test_, __LINE__)(params, user_data, vetra_element_);                            \
    return VETRA_OK;                                                                                       \
  }                                                                                                        \
  static void VETRA_NAME_(vetra_case_test_, __LINE__)(const VetraParameter params[] VETRA_UNUSED,           \
                                                      void* user_data VETRA_UNUSED,                          \
                                                      const void* vetra_case_ VETRA_UNUSED)


/* ==========================================================================
 * Exceptions
 *
 * The framework neither throws nor catches: the C++ part below, compiled in
 * the test's own translation unit, does. It registers an invoker (from an
 * inline variable's initializer, once for each program or shared object,
 * taken back as that is unloaded) through which the framework calls each
 * test, setup and tear-down: an exception that leaves one is handed to
 * vetra__invoked_threw as its type (demangled where the C++ ABI can, else
 * null) and what() (where it is a std::exception, else null), which writes
 * the failure line. Under --no-fork the error exit jumps across the
 * invoker's frame, which therefore holds nothing with a destructor. The
 * exception checks catch around their statement and hand what they caught
 * to vetra__caught; vetra__check_thrown then reports outside the handler,
 * so that an error exit never leaves an exception half handled. statement
 * and expected are the texts as written, each up to its first comma outside
 * brackets (what follows is the check's message).
 * ========================================================================== */
#ifdef __cplusplus
extern "C" {
#endif
/* One call through the invoker: of test, else of setup, else of
 * tear_down (with data as the fixture); what it returns goes to result or
 * fixture, which keep what the caller put there when it threw. */
typedef struct {
  VetraTestFunc test;
  VetraTestSetup setup;
  VetraTestTearDown tear_down;
  const VetraParameter* params;
  void* data;
  VetraResult result;
  void* fixture;
} VetraDetailCall;
typedef void (*VetraDetailInvoke)(VetraDetailCall*);
typedef struct VetraDetailInvoker_ {
  VetraDetailInvoke invoke;
  struct VetraDetailInvoker_* next;
} VetraDetailInvoker;
/* Where a handler hands over what it caught. */
typedef void (*VetraDetailCaughtReport)(const char*, const char*);
VETRA_API void vetra__invoker_add(VetraDetailInvoker* invoker);
VETRA_API void vetra__invoker_remove(VetraDetailInvoker* invoker);
VETRA_API void vetra__invoked_threw(const char* type, const char* what);
VETRA_API void vetra__caught(const char* type, const char* what);
VETRA_API void vetra__check_thrown(bool fatal, const char* file, int line, const char* statement, const char* expected,
                                   bool threw);
#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && (defined(__cpp_exceptions) || defined(__EXCEPTIONS)) && !defined(VETRA_SOURCE_)
/* std::exception without <exception>, which costs every translation unit
 * more to compile than all the rest of this header: <typeinfo> defines
 * std::bad_cast, whose base std::exception must then be complete. */
#include <typeinfo>
/* VETRA_EXCEPTION_NAMES_ 0 leaves every type unnamed, as where the C++ ABI
 * is missing. */
#ifndef VETRA_EXCEPTION_NAMES_
#if defined(__has_include)
#if __has_include(<cxxabi.h>)
#define VETRA_EXCEPTION_NAMES_ 1
#endif
#endif
#endif
#ifndef VETRA_EXCEPTION_NAMES_
#define VETRA_EXCEPTION_NAMES_ 0
#endif
#if VETRA_EXCEPTION_NAMES_
#include <cxxabi.h>
#endif
/* A thread's forced unwind (pthread_exit) is no exception of the test's:
 * it goes on through every handler. */
#if VETRA_EXCEPTION_NAMES_ && defined(__GLIBCXX__)
#define VETRA_UNWOUND_ \
  catch (abi::__forced_unwind&) { throw; }
#else
#define VETRA_UNWOUND_
#endif
/* What __cxa_demangle allocated, freed without <cstdlib>. */
#if defined(__GNUC__)
#define VETRA_FREE_(p) __builtin_free(p)
#else
#include <cstdlib>
#define VETRA_FREE_(p) std::free(p)
#endif
extern "C++" {
/* Inside a handler: the exception being handled, as report takes it. */
inline void vetra__describe_caught(VetraDetailCaughtReport report) {
  const char* type = nullptr;
  char* readable = nullptr;
#if VETRA_EXCEPTION_NAMES_
  const std::type_info* info = abi::__cxa_current_exception_type();
  if (info != nullptr) {
    int status = 0;
    readable = abi::__cxa_demangle(info->name(), nullptr, nullptr, &status);
    type = readable != nullptr ? readable : info->name();
  }
#endif
  try {
    throw;
  } catch (const std::exception& e) {
    report(type, e.what());
  } catch (...) {
    report(type, nullptr);
  }
  VETRA_FREE_(readable);
}
}
/* One function for the three kinds of call: every function a translation
 * unit emits costs its compiler more than the code in it. */
extern "C" {
inline void vetra__invoke(VetraDetailCall* call) {
  try {
    if (call->test != nullptr)
      call->result = call->test(call->params, call->data);
    else if (call->setup != nullptr)
      call->fixture = call->setup(call->params, call->data);
    else
      call->tear_down(call->data);
  }
  VETRA_UNWOUND_
  catch (...) {
    vetra__describe_caught(vetra__invoked_threw);
  }
}
}
extern "C++" {
struct VetraDetailInvokerRegistration {
  VetraDetailInvoker invoker;
  VetraDetailInvokerRegistration() : invoker{vetra__invoke, nullptr} {
    vetra__invoker_add(&invoker);
  }
  ~VetraDetailInvokerRegistration() { vetra__invoker_remove(&invoker); }
  VetraDetailInvokerRegistration(const VetraDetailInvokerRegistration&) = delete;
  VetraDetailInvokerRegistration& operator=(const VetraDetailInvokerRegistration&) = delete;
};
inline VetraDetailInvokerRegistration vetra__invoker_registration;
}
/* The exception checks' bodies: the outcome is known only once the handler
 * has ended, and reported then. */
enum { VETRA__THREW_NOTHING = 0, VETRA__THREW_EXPECTED = 1, VETRA__THREW_OTHER = 2 };
#define VETRA_THROWS_CATCH_(statement, type)                 \
  int vetra_threw_ = VETRA__THREW_NOTHING;                   \
  try {                                                      \
    statement;                                               \
  }                                                          \
  VETRA_UNWOUND_                                             \
  catch (const type&) {                                      \
    vetra_threw_ = VETRA__THREW_EXPECTED;                    \
  }                                                          \
  catch (...) {                                              \
    vetra_threw_ = VETRA__THREW_OTHER;                       \
    vetra__describe_caught(vetra__caught);                   \
  }
#define VETRA_THROWS_(fatal, text, type_text, statement, type)                                         \
  do {                                                                                                 \
    VETRA_THROWS_CATCH_(statement, type)                                                               \
    if (vetra_threw_ != VETRA__THREW_EXPECTED)                                                         \
      vetra__check_thrown(fatal, VETRA_FILE_NAME, __LINE__, text, type_text, vetra_threw_ != VETRA__THREW_NOTHING); \
  } while (0)
#define VETRA_THROWS_NOTED_(fatal, text, type_text, statement, type, ...)                              \
  do {                                                                                                 \
    VETRA_THROWS_CATCH_(statement, type)                                                               \
    if (vetra_threw_ != VETRA__THREW_EXPECTED) {                                                       \
      VETRA_NOTE_("", __VA_ARGS__);                                                                    \
      vetra__check_thrown(fatal, VETRA_FILE_NAME, __LINE__, text, type_text, vetra_threw_ != VETRA__THREW_NOTHING); \
    }                                                                                                  \
  } while (0)
/* Whether the statement threw at all; wanted says which passes. */
#define VETRA_ANY_CATCH_(statement)        \
  bool vetra_threw_ = false;               \
  try {                                    \
    statement;                             \
  }                                        \
  VETRA_UNWOUND_                           \
  catch (...) {                            \
    vetra_threw_ = true;                   \
    vetra__describe_caught(vetra__caught); \
  }
#define VETRA_ANY_(fatal, wanted, expected, text, statement)                          \
  do {                                                                                \
    VETRA_ANY_CATCH_(statement)                                                       \
    if (vetra_threw_ != (wanted))                                                     \
      vetra__check_thrown(fatal, VETRA_FILE_NAME, __LINE__, text, expected, vetra_threw_); \
  } while (0)
#define VETRA_ANY_NOTED_(fatal, wanted, expected, text, statement, ...)                 \
  do {                                                                                  \
    VETRA_ANY_CATCH_(statement)                                                         \
    if (vetra_threw_ != (wanted)) {                                                     \
      VETRA_NOTE_("", __VA_ARGS__);                                                     \
      vetra__check_thrown(fatal, VETRA_FILE_NAME, __LINE__, text, expected, vetra_threw_); \
    }                                                                                   \
  } while (0)
#endif

/* The debug death checks where NDEBUG stands: the statement runs in the
 * test's own process, and the rest is compiled but never evaluated. */
#define VETRA_DEBUG_RUN_(statement, expected, pattern) \
  do {                                                 \
    statement;                                         \
    if (0) {                                           \
      (void)(expected);                                \
      (void)(pattern);                                 \
    }                                                  \
  } while (0)
#define VETRA_DEBUG_RUN_NOTED_(statement, expected, pattern, ...) \
  do {                                                            \
    statement;                                                    \
    if (0) {                                                      \
      (void)(expected);                                           \
      (void)(pattern);                                            \
      VETRA_NOTE_("", __VA_ARGS__);                               \
    }                                                             \
  } while (0)

/* The fakes' machinery, a file of its own. */
#include "vetra_detail_fakes.h"

#endif
