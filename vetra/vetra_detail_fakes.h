/* ==========================================================================
 * Machinery behind the fakes' macros (VETRA_FAKE and its kin)
 *
 * As vetra_detail.h, which includes it at its end: none of it is part of
 * vetra's interface, and its names carry the machinery's prefixes.
 * ========================================================================== */
#ifndef VETRA_DETAIL_FAKES_H
#define VETRA_DETAIL_FAKES_H

#ifndef VETRA_DETAIL_H
#error "include vetra/vetra.h: vetra/vetra_detail_fakes.h is its machinery"
#endif

/* ==========================================================================
 * Fakes
 *
 * A fake's record (its fields for reading, then vetra_state_, the
 * framework's) and, where it is defined, a constant descriptor that says
 * where the record keeps what, put in the section vetra_fakes and handed
 * over as each object loads, as registered tests are. A call records
 * itself through vetra__fake_called under the fake's lock and learns from
 * it where its result comes from; what a call or a setter touched goes on
 * a list that vetra_fakes_reset walks before each iteration's setup.
 * ========================================================================== */
#include <stdarg.h>
#ifdef __cplusplus
extern "C" {
#endif
/* What the test gave a fake (VetraDetailFakeState.given), and where a
 * call's result comes from. */
enum { VETRA__FAKE_ZERO = 0, VETRA__FAKE_RESULT = 1, VETRA__FAKE_SEQUENCE = 2, VETRA__FAKE_CUSTOM = 4 };
/* How a recorded argument is read back: its kind and size say the type. */
enum {
  /* The kind gives only the family of the type; the size stored beside it gives the width. An int
     and a long long are both SIGNED and are told apart by sizeof. */
  VETRA__FAKE_ARG_SIGNED = 0,
  VETRA__FAKE_ARG_UNSIGNED = 1,
  VETRA__FAKE_ARG_FLOAT = 2,
  VETRA__FAKE_ARG_STRING = 3,
  VETRA__FAKE_ARG_POINTER = 4,
  VETRA__FAKE_ARG_OTHER = 5 /* read as a pointer when it has a pointer's size */
};
/* One row for each argument, so that code which does not know the argument struct can find and
   read a member in a recorded call. With 4-byte int and 8-byte pointers, a fake taking (int, const
   char*) gets the rows {0, 4, SIGNED} and {8, 8, STRING}. */
typedef struct {
  size_t offset;
  size_t size;
  int kind;
} VetraDetailFakeArg;
/* Declared ahead because the state points to its descriptor and the descriptor points back to the
   state. */
struct VetraDetailFake_;
/* The framework's part of a record. It is the record's last member, and its offset marks where the
   settings end. The record has static storage, so each field starts at zero: no call yet and
   nothing given. */
typedef struct VetraDetailFakeState_ {
  const struct VetraDetailFake_* info;
  struct VetraDetailFakeState_* next; /* on the list of touched fakes */
  uint64_t first_call;                 /* the run's call clock at the first call; 0 for none */
  /* The record holds the sequence as a bare pointer, so its element count has to be kept here. */
  size_t sequence_length;
  size_t sequence_used;
  /* Holds VETRA__FAKE_ values, which are separate bits (1, 2, 4). Zero means that nothing was
     given, and a wrapper then goes to the real function. */
  uint32_t given;
  uint32_t touched;
  uint32_t lock;
} VetraDetailFakeState;
/* Where a fake's record keeps its counters, histories and settings (what
 * the reset zeroes: result, sequence and custom). */
typedef struct VetraDetailFake_ {
  /* VETRA_FAKE_STORAGE_ fills this struct by position, so a field added, removed or moved here
     must change there in step. */
  const char* name;
  /* Points into the fake's record: the descriptor itself is constant while the state it leads to
     changes. */
  VetraDetailFakeState* state;
  uint32_t* calls;
  uint32_t* dropped;
  /* The first element of the record's args array, which has VETRA_FAKE_HISTORY elements. The type
     is erased, so args_size is the stride: call slot i starts at args + i * args_size bytes. */
  void* args;
  size_t args_size;
  void* returned; /* null for a fake that returns nothing */
  size_t returned_size;
  /* The first setting in the record: result for a fake that returns a value, custom for a void
     one. */
  void* settings;
  /* Bytes from the first setting up to vetra_state_, padding included. A void fake has just the
     custom pointer there, so with 8-byte pointers this is 8. */
  size_t settings_size;
  /* Holds one filler row when the function takes no arguments, so arity and not the table tells
     how many rows count. */
  const VetraDetailFakeArg* arg_table;
  unsigned arity;
} VetraDetailFake;
/* The answer to one call, returned by value so that the fake's body can act on it from its own
   locals. */
typedef struct {
  uint32_t call; /* its number, 0 for the first of the configuration */
  int from;      /* VETRA__FAKE_ZERO, _RESULT, _SEQUENCE or _CUSTOM */
  /* The fake's body indexes the sequence with this without a check of its own, so it must lie
     below the length that was given. It has meaning only when from is VETRA__FAKE_SEQUENCE. */
  size_t at;     /* the element of the sequence */
} VetraDetailFakeCall;
/* Called first by a fake's body, before a custom function runs or a result is read. args points to
   the caller's local argument struct, whose layout is the one the descriptor's arg_table
   describes. */
VETRA_API VetraDetailFakeCall vetra__fake_called(const VetraDetailFake* fake, const void* args);
/* Called last by a body that returns a value. A custom function may have called the same fake
   again in the meantime, so the call number from vetra__fake_called says which call the value
   belongs to. Void fakes do not call it. */
VETRA_API void vetra__fake_returned(const VetraDetailFake* fake, uint32_t call, const void* value);
/* what is one of the VETRA__FAKE_ values above; sequence_length goes with VETRA__FAKE_SEQUENCE,
   whose pointer carries no length. */
VETRA_API void vetra__fake_given(VetraDetailFakeState* state, int what, size_t sequence_length);
/* text is the source spelling of the operands and values holds the same operands evaluated, count
   of them, in the same order. */
VETRA_API void vetra__fake_check_called_with(bool fatal, const char* file, int line, const char* name,
                                             VetraDetailFakeState* state, uint64_t call, const char* text,
                                             const VetraDetailValue* values, size_t count);
/* No state is passed here: the fakes are known by their names in text, and an operand that names a
   function has a null pointer as its value in C++. */
VETRA_API void vetra__fake_check_order(bool fatal, const char* file, int line, const char* text,
                                       const VetraDetailValue* values, size_t count);
/* One object's section of fakes, handed over as it loads and taken back
 * as it unloads. */
typedef struct VetraDetailFakeSection_ {
  /* A half-open range of pointers to descriptors: end is one past the last entry. */
  const VetraDetailFake* const* begin;
  const VetraDetailFake* const* end;
  /* The hand-over runs once for each fake defined in the object. This flag lets the runs after the
     first return at once, and lets the take-back do the same. */
  bool handed;
  /* The link is part of the section object, so listing a section needs no allocation, but the
     object must stay in place until it is taken back. */
  struct VetraDetailFakeSection_* next;
} VetraDetailFakeSection;
VETRA_API void vetra__fakes_hand(VetraDetailFakeSection* section);
VETRA_API void vetra__fakes_take_back(VetraDetailFakeSection* section);
#if defined(__GNUC__) || defined(__clang__)
/* A wrapper acts as the fake only while the test has given it something. */
static inline bool vetra__fake_wrapping(const VetraDetailFakeState* state) {
  /* An acquire load: when given is stored with release order after the settings are written, a
     thread that sees it non-zero also sees those settings. */
  return __atomic_load_n(&state->given, __ATOMIC_ACQUIRE) != 0;
}
/* The linker defines __start_ and __stop_ symbols for a section whose name is a valid C
   identifier, which is why the section is called vetra_fakes, without a dot. Weak lets an object
   that has no fakes link, with both symbols null. Hidden makes each program or shared library see
   the bounds of its own section and not those of another. */
extern const VetraDetailFake* const __start_vetra_fakes[] __attribute__((weak, visibility("hidden")));
extern const VetraDetailFake* const __stop_vetra_fakes[] __attribute__((weak, visibility("hidden")));
extern VetraDetailFakeSection vetra__fakes_section __attribute__((weak, visibility("hidden")));
/* Each source that includes this header defines the variable. Weak lets the linker keep one of
   them per program or shared library, and hidden stops them being shared across libraries. It
   starts zeroed, so handed begins as false. */
VetraDetailFakeSection vetra__fakes_section __attribute__((weak, visibility("hidden")));
/* Run from .init_array as the object loads. The first run hands over the whole section, not just
   the fake whose entry started it, so three fakes in a library mean three runs and one hand-over. */
static inline void vetra__hand_fakes(void) {
  if (vetra__fakes_section.handed)
    return;
  /* The bounds are set before the call because vetra__fakes_hand receives nothing but the section
     object. */
  vetra__fakes_section.begin = __start_vetra_fakes;
  vetra__fakes_section.end = __stop_vetra_fakes;
  vetra__fakes_hand(&vetra__fakes_section);
}
/* The counterpart in .fini_array, run at exit or when a library is unloaded. After unloading, the
   descriptors' memory is gone, so the framework must have let go of the section by then. */
static inline void vetra__take_fakes_back(void) {
  if (vetra__fakes_section.handed)
    vetra__fakes_take_back(&vetra__fakes_section);
}
/* Nothing refers to the entry by name, so without the used attribute the compiler could drop the
   static pointer and the fake would be absent from the section. */
#define VETRA_FAKE_ENTRY_ __attribute__((used, section("vetra_fakes"))) VETRA_RETAIN_
/* Places a function pointer in each array, which the loader calls with no further registration.
   The fake's name is part of both variable names, so several fakes in one source do not clash. */
#define VETRA_FAKE_HAND_(name)                                                                              \
  __attribute__((used, section(".init_array"))) static void (*VETRA_NAME_(name, _vetra_hand_))(void) =     \
      vetra__hand_fakes;                                                                                    \
  __attribute__((used, section(".fini_array"))) static void (*VETRA_NAME_(name, _vetra_take_back_))(void) = \
      vetra__take_fakes_back;
#endif
#ifdef __cplusplus
}
#endif

/* How an argument's type is read back (C11 and C++; in C99 every
 * argument is of another kind, and the checks that read them need C11). */
#ifdef __cplusplus
extern "C++" {
/* Templates cannot have C linkage, hence the extern "C++" around them, which holds even if the
   header is included inside an extern "C" block. This primary template catches what no
   specialisation below names, such as structs and enums. */
template <typename T>
struct VetraDetailFakeKind {
  enum { value = VETRA__FAKE_ARG_OTHER };
};
/* Qualifiers on the value itself do not change how it is read, so they are peeled off and the kind
   is inherited: char* const ends up at char*, a string. */
template <typename T>
struct VetraDetailFakeKind<const T> : VetraDetailFakeKind<T> {};
template <typename T>
struct VetraDetailFakeKind<volatile T> : VetraDetailFakeKind<T> {};
/* Needed although const and volatile each have a form above: const volatile int matches both
   equally well, and without this one the choice would be ambiguous. */
template <typename T>
struct VetraDetailFakeKind<const volatile T> : VetraDetailFakeKind<T> {};
/* Covers object, void and function pointers. The character pointers below are full specialisations
   and win over this one; a volatile char* has none and stays a plain pointer. */
template <typename T>
struct VetraDetailFakeKind<T*> {
  enum { value = VETRA__FAKE_ARG_POINTER };
};
template <>
struct VetraDetailFakeKind<bool> {
  enum { value = VETRA__FAKE_ARG_UNSIGNED };
};
/* Plain char counts as signed here and in the C11 form below, whatever the platform's own choice
   is. */
template <>
struct VetraDetailFakeKind<char> {
  enum { value = VETRA__FAKE_ARG_SIGNED };
};
/* char, signed char and unsigned char are three distinct types in C++, so each needs its own
   specialisation. Matching is exact, with no promotion to int. */
template <>
struct VetraDetailFakeKind<signed char> {
  enum { value = VETRA__FAKE_ARG_SIGNED };
};
template <>
struct VetraDetailFakeKind<unsigned char> {
  enum { value = VETRA__FAKE_ARG_UNSIGNED };
};
template <>
struct VetraDetailFakeKind<short> {
  enum { value = VETRA__FAKE_ARG_SIGNED };
};
template <>
struct VetraDetailFakeKind<unsigned short> {
  enum { value = VETRA__FAKE_ARG_UNSIGNED };
};
template <>
struct VetraDetailFakeKind<int> {
  enum { value = VETRA__FAKE_ARG_SIGNED };
};
template <>
struct VetraDetailFakeKind<unsigned> {
  enum { value = VETRA__FAKE_ARG_UNSIGNED };
};
template <>
struct VetraDetailFakeKind<long> {
  enum { value = VETRA__FAKE_ARG_SIGNED };
};
template <>
struct VetraDetailFakeKind<unsigned long> {
  enum { value = VETRA__FAKE_ARG_UNSIGNED };
};
/* long long is distinct from long even where the two have the same size; without its own entry it
   would fall to VETRA__FAKE_ARG_OTHER. */
template <>
struct VetraDetailFakeKind<long long> {
  enum { value = VETRA__FAKE_ARG_SIGNED };
};
template <>
struct VetraDetailFakeKind<unsigned long long> {
  enum { value = VETRA__FAKE_ARG_UNSIGNED };
};
/* float, double and long double share a kind, so the recorded size is what separates them. */
template <>
struct VetraDetailFakeKind<float> {
  enum { value = VETRA__FAKE_ARG_FLOAT };
};
template <>
struct VetraDetailFakeKind<double> {
  enum { value = VETRA__FAKE_ARG_FLOAT };
};
template <>
struct VetraDetailFakeKind<long double> {
  enum { value = VETRA__FAKE_ARG_FLOAT };
};
/* Marks the argument as text and not as a mere address. Pointers to the signed and unsigned
   character types are treated alike below. */
template <>
struct VetraDetailFakeKind<char*> {
  enum { value = VETRA__FAKE_ARG_STRING };
};
template <>
struct VetraDetailFakeKind<const char*> {
  enum { value = VETRA__FAKE_ARG_STRING };
};
/* Where uint8_t is unsigned char, a uint8_t* argument lands here too and is classed as a string,
   even if it points to raw bytes. */
template <>
struct VetraDetailFakeKind<unsigned char*> {
  enum { value = VETRA__FAKE_ARG_STRING };
};
template <>
struct VetraDetailFakeKind<const unsigned char*> {
  enum { value = VETRA__FAKE_ARG_STRING };
};
template <>
struct VetraDetailFakeKind<signed char*> {
  enum { value = VETRA__FAKE_ARG_STRING };
};
template <>
struct VetraDetailFakeKind<const signed char*> {
  enum { value = VETRA__FAKE_ARG_STRING };
};
/* The operands of the fakes' checks: a function, as the call order names
 * it, is no value. */
template <typename T>
struct VetraDetailIsFunction {
  /* The answer for ordinary operands, pointers to functions included: those are values, unlike the
     function itself. */
  enum { value = 0 };
};
template <typename R, typename... A>
struct VetraDetailIsFunction<R(A...)> {
  enum { value = 1 };
};
/* C-style variadic functions such as printf have a type of their own, which the form above does
   not match. */
template <typename R, typename... A>
struct VetraDetailIsFunction<R(A..., ...)> {
  enum { value = 1 };
};
/* Since C++17 noexcept is part of a function's type, so a noexcept function would miss the two
   forms above and be taken for a value. */
template <typename R, typename... A>
struct VetraDetailIsFunction<R(A...) noexcept> {
  enum { value = 1 };
};
template <typename R, typename... A>
struct VetraDetailIsFunction<R(A..., ...) noexcept> {
  enum { value = 1 };
};
/* Taking the operand by reference keeps it from decaying: a function name gives T a function type,
   which the test below can recognise, and the literal "abc" gives char[4]. */
template <typename T>
inline VetraDetailValue vetra__fake_value_of(const T& v) {
  /* if constexpr discards the branch not taken, so vetra__value_of is not instantiated for a
     function type. The null pointer just fills the operand's place, which keeps values and text in
     step. */
  if constexpr (VetraDetailIsFunction<T>::value)
    return vetra__value_pointer(nullptr);
  else
    return vetra__value_of(v);
}
/* C++ has no standard compound literals, so a temporary of this struct carries the array to a
   check. It lives to the end of the full expression, which covers the call. The 24 must match the
   limit of VETRA_FAKE_COUNT_ and the VETRA_VMAP macros. */
struct VetraDetailValueList {
  VetraDetailValue v[24];
};
}
/* decltype does not evaluate x. For a member access it yields the member's declared type, with no
   reference added, so the specialisations match. */
#define VETRA_FAKE_KIND_(x) VetraDetailFakeKind<decltype(x)>::value
#define VETRA_FAKE_VALUE_(x) vetra__fake_value_of(x)
/* The outer braces are for the struct and the inner ones for its array. Elements beyond the
   operands are value-initialised, and the count passed separately says how many are in use. */
#define VETRA_FAKE_VALUES_(...) VetraDetailValueList{{VETRA_VMAP_(VETRA_FAKE_VALUE_, __VA_ARGS__)}}.v
/* Works on scalars, pointers and structs alike, and clears the padding between members as well. */
#define VETRA_FAKE_ZERO_(x) memset(static_cast<void*>(&(x)), 0, sizeof(x))
/* C linkage gives the fake the unmangled name of the C function it stands in for, and keeps the
   __wrap_ and __real_ names as the linker spells them. */
#define VETRA_FAKE_C_BEGIN_ extern "C" {
#define VETRA_FAKE_C_END_ }
#define VETRA_FAKE_EXTERN_ extern "C"
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
/* The C11 counterpart of the templates. _Generic does not evaluate x, so the null-based member
   access given to it is harmless. Two differences from C++: an int* reaches default and is OTHER,
   not POINTER, and an enum matches the integer type it is compatible with. The listed types must
   be distinct, so a typedef such as size_t cannot be added beside unsigned long. */
#define VETRA_FAKE_KIND_(x)                                                                                  \
  _Generic((x), _Bool: VETRA__FAKE_ARG_UNSIGNED, char: VETRA__FAKE_ARG_SIGNED, signed char: VETRA__FAKE_ARG_SIGNED, \
           unsigned char: VETRA__FAKE_ARG_UNSIGNED, short: VETRA__FAKE_ARG_SIGNED,                              \
           unsigned short: VETRA__FAKE_ARG_UNSIGNED, int: VETRA__FAKE_ARG_SIGNED, unsigned: VETRA__FAKE_ARG_UNSIGNED, \
           long: VETRA__FAKE_ARG_SIGNED, unsigned long: VETRA__FAKE_ARG_UNSIGNED, long long: VETRA__FAKE_ARG_SIGNED, \
           unsigned long long: VETRA__FAKE_ARG_UNSIGNED, float: VETRA__FAKE_ARG_FLOAT, double: VETRA__FAKE_ARG_FLOAT, \
           long double: VETRA__FAKE_ARG_FLOAT, char*: VETRA__FAKE_ARG_STRING, const char*: VETRA__FAKE_ARG_STRING,  \
           unsigned char*: VETRA__FAKE_ARG_STRING, const unsigned char*: VETRA__FAKE_ARG_STRING,                    \
           signed char*: VETRA__FAKE_ARG_STRING, const signed char*: VETRA__FAKE_ARG_STRING,                        \
           void*: VETRA__FAKE_ARG_POINTER, const void*: VETRA__FAKE_ARG_POINTER, default: VETRA__FAKE_ARG_OTHER)
/* __extension__: a function named in the call order converts to a pointer
 * without the pedantic warning, and is no value there. */
#define VETRA_FAKE_VALUE_(x) __extension__ VETRA__VALUE_OF(x)
/* A compound literal sized to its operands. Inside a function it lives until the enclosing block
   ends, so it outlasts the check's call. */
#define VETRA_FAKE_VALUES_(...) ((const VetraDetailValue[]){VETRA_VMAP_(VETRA_FAKE_VALUE_, __VA_ARGS__)})
#else
/* C99 has no _Generic, so the type is not known here; the size and offset in the table still are. */
#define VETRA_FAKE_KIND_(x) VETRA__FAKE_ARG_OTHER
#endif
#ifndef __cplusplus
#define VETRA_FAKE_ZERO_(x) memset(&(x), 0, sizeof(x))
#define VETRA_FAKE_C_BEGIN_
#define VETRA_FAKE_C_END_
#define VETRA_FAKE_EXTERN_ extern
#endif

/* How many argument types follow the return type and the name (0 to 10). */
#define VETRA_FAKE_ARITY_(...) VETRA_FAKE_PICK_(__VA_ARGS__, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, ~)
/* The arguments push the descending numbers to the right, and n is what lands in the 13th place.
   For (int, add, int, int), four arguments fill _1 to _4, the numbers 10 to 3 fill _5 to _12, and
   n is 2. The closing ~ leaves something for the dots when n is 0. */
#define VETRA_FAKE_PICK_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, n, ...) n
/* How many operands a fake check takes after its fixed ones (1 to 24). */
#define VETRA_FAKE_COUNT_(...) VETRA_FAKE_COUNT_PICK_(__VA_ARGS__, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, ~)
/* The same trick with 24 places: three operands fill _1 to _3, the numbers 24 to 4 fill the rest,
   and n is 3. */
#define VETRA_FAKE_COUNT_PICK_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, _21, _22, _23, _24, n, ...) n
/* The operands of ## are pasted as written, without expansion, so this is reached through
   VETRA_NAME3_, which lets them expand first. */
#define VETRA_CAT3_(a, b, c) a##b##c
/* With two operands, VETRA_NAME3_(VETRA_VMAP, VETRA_FAKE_COUNT_(x, y), _) first turns the count
   into 2 and then pastes VETRA_VMAP2_. */
#define VETRA_NAME3_(a, b, c) VETRA_CAT3_(a, b, c)
/* Callers add a ~ after the list so that the dots receive an argument even when the list has
   nothing beyond the one picked; older C and C++ standards require that. */
#define VETRA_FIRST_(a, ...) a
#define VETRA_SECOND_(a, b, ...) b
/* The extra step expands x before # turns it into text. */
#define VETRA_STRING_(x) VETRA_STRING2_(x)
#define VETRA_STRING2_(x) #x
/* VETRA_COMMA_ (a comma) is the checks' own, in vetra_detail.h. */
#define VETRA_NOTHING_()
/* Gives (void) for an empty parameter list, since in C before C23 empty parentheses would declare
   a function with unspecified parameters. */
#define VETRA_VOID_() void
/* m(k, type, name) for each argument type, s() between two; z() for none. */
#define VETRA_FMAP_(n, m, s, z, ...) VETRA_NAME3_(VETRA_FMAP, n, _)(m, s, z, __VA_ARGS__)
/* r and f are the return type and the name at the head of the list. The map macros accept r but do
   not use it, and hand f to m so that m can build names from it. */
#define VETRA_FMAP0_(m, s, z, r, f) z()
#define VETRA_FMAP1_(m, s, z, r, f, t0) m(0, t0, f)
/* m, s and z arrive as bare macro names and expand only where the parentheses follow them. For
   (int, add, int, long), with VETRA_FPARAM_ and a comma between, this yields: int a0, long a1. */
#define VETRA_FMAP2_(m, s, z, r, f, t0, t1) m(0, t0, f) s() m(1, t1, f)
#define VETRA_FMAP3_(m, s, z, r, f, t0, t1, t2) m(0, t0, f) s() m(1, t1, f) s() m(2, t2, f)
#define VETRA_FMAP4_(m, s, z, r, f, t0, t1, t2, t3) m(0, t0, f) s() m(1, t1, f) s() m(2, t2, f) s() m(3, t3, f)
#define VETRA_FMAP5_(m, s, z, r, f, t0, t1, t2, t3, t4) m(0, t0, f) s() m(1, t1, f) s() m(2, t2, f) s() m(3, t3, f) s() m(4, t4, f)
#define VETRA_FMAP6_(m, s, z, r, f, t0, t1, t2, t3, t4, t5) m(0, t0, f) s() m(1, t1, f) s() m(2, t2, f) s() m(3, t3, f) s() m(4, t4, f) s() m(5, t5, f)
#define VETRA_FMAP7_(m, s, z, r, f, t0, t1, t2, t3, t4, t5, t6) m(0, t0, f) s() m(1, t1, f) s() m(2, t2, f) s() m(3, t3, f) s() m(4, t4, f) s() m(5, t5, f) s() m(6, t6, f)
#define VETRA_FMAP8_(m, s, z, r, f, t0, t1, t2, t3, t4, t5, t6, t7) m(0, t0, f) s() m(1, t1, f) s() m(2, t2, f) s() m(3, t3, f) s() m(4, t4, f) s() m(5, t5, f) s() m(6, t6, f) s() m(7, t7, f)
#define VETRA_FMAP9_(m, s, z, r, f, t0, t1, t2, t3, t4, t5, t6, t7, t8) m(0, t0, f) s() m(1, t1, f) s() m(2, t2, f) s() m(3, t3, f) s() m(4, t4, f) s() m(5, t5, f) s() m(6, t6, f) s() m(7, t7, f) s() m(8, t8, f)
/* Ten types is the limit. Raising it takes a further VETRA_FMAP and VETRA_FLAST macro and a longer
   VETRA_FAKE_ARITY_ list and VETRA_FAKE_PICK_. */
#define VETRA_FMAP10_(m, s, z, r, f, t0, t1, t2, t3, t4, t5, t6, t7, t8, t9) m(0, t0, f) s() m(1, t1, f) s() m(2, t2, f) s() m(3, t3, f) s() m(4, t4, f) s() m(5, t5, f) s() m(6, t6, f) s() m(7, t7, f) s() m(8, t8, f) s() m(9, t9, f)
/* The name of the last named parameter, which va_start needs. The numbering starts at 1, so a
   variadic fake must have at least one named parameter. */
#define VETRA_FLAST1_ a0
#define VETRA_FLAST2_ a1
#define VETRA_FLAST3_ a2
#define VETRA_FLAST4_ a3
#define VETRA_FLAST5_ a4
#define VETRA_FLAST6_ a5
#define VETRA_FLAST7_ a6
#define VETRA_FLAST8_ a7
#define VETRA_FLAST9_ a8
#define VETRA_FLAST10_ a9
/* m(x) for each operand, separated by commas. */
#define VETRA_VMAP_(m, ...) VETRA_NAME3_(VETRA_VMAP, VETRA_FAKE_COUNT_(__VA_ARGS__), _)(m, __VA_ARGS__)
/* The commas are written into the bodies here, as the result is an initialiser list; VETRA_FMAP_
   takes its separator as a macro because its uses differ. */
#define VETRA_VMAP1_(m, x0) m(x0)
#define VETRA_VMAP2_(m, x0, x1) m(x0), m(x1)
#define VETRA_VMAP3_(m, x0, x1, x2) m(x0), m(x1), m(x2)
#define VETRA_VMAP4_(m, x0, x1, x2, x3) m(x0), m(x1), m(x2), m(x3)
#define VETRA_VMAP5_(m, x0, x1, x2, x3, x4) m(x0), m(x1), m(x2), m(x3), m(x4)
#define VETRA_VMAP6_(m, x0, x1, x2, x3, x4, x5) m(x0), m(x1), m(x2), m(x3), m(x4), m(x5)
#define VETRA_VMAP7_(m, x0, x1, x2, x3, x4, x5, x6) m(x0), m(x1), m(x2), m(x3), m(x4), m(x5), m(x6)
#define VETRA_VMAP8_(m, x0, x1, x2, x3, x4, x5, x6, x7) m(x0), m(x1), m(x2), m(x3), m(x4), m(x5), m(x6), m(x7)
#define VETRA_VMAP9_(m, x0, x1, x2, x3, x4, x5, x6, x7, x8) m(x0), m(x1), m(x2), m(x3), m(x4), m(x5), m(x6), m(x7), m(x8)
#define VETRA_VMAP10_(m, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9) m(x0), m(x1), m(x2), m(x3), m(x4), m(x5), m(x6), m(x7), m(x8), m(x9)
#define VETRA_VMAP11_(m, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10) m(x0), m(x1), m(x2), m(x3), m(x4), m(x5), m(x6), m(x7), m(x8), m(x9), m(x10)
#define VETRA_VMAP12_(m, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11) m(x0), m(x1), m(x2), m(x3), m(x4), m(x5), m(x6), m(x7), m(x8), m(x9), m(x10), m(x11)
#define VETRA_VMAP13_(m, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12) m(x0), m(x1), m(x2), m(x3), m(x4), m(x5), m(x6), m(x7), m(x8), m(x9), m(x10), m(x11), m(x12)
#define VETRA_VMAP14_(m, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13) m(x0), m(x1), m(x2), m(x3), m(x4), m(x5), m(x6), m(x7), m(x8), m(x9), m(x10), m(x11), m(x12), m(x13)
#define VETRA_VMAP15_(m, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14) m(x0), m(x1), m(x2), m(x3), m(x4), m(x5), m(x6), m(x7), m(x8), m(x9), m(x10), m(x11), m(x12), m(x13), m(x14)
#define VETRA_VMAP16_(m, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15) m(x0), m(x1), m(x2), m(x3), m(x4), m(x5), m(x6), m(x7), m(x8), m(x9), m(x10), m(x11), m(x12), m(x13), m(x14), m(x15)
#define VETRA_VMAP17_(m, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16) m(x0), m(x1), m(x2), m(x3), m(x4), m(x5), m(x6), m(x7), m(x8), m(x9), m(x10), m(x11), m(x12), m(x13), m(x14), m(x15), m(x16)
#define VETRA_VMAP18_(m, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, x17) m(x0), m(x1), m(x2), m(x3), m(x4), m(x5), m(x6), m(x7), m(x8), m(x9), m(x10), m(x11), m(x12), m(x13), m(x14), m(x15), m(x16), m(x17)
#define VETRA_VMAP19_(m, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, x17, x18) m(x0), m(x1), m(x2), m(x3), m(x4), m(x5), m(x6), m(x7), m(x8), m(x9), m(x10), m(x11), m(x12), m(x13), m(x14), m(x15), m(x16), m(x17), m(x18)
#define VETRA_VMAP20_(m, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, x17, x18, x19) m(x0), m(x1), m(x2), m(x3), m(x4), m(x5), m(x6), m(x7), m(x8), m(x9), m(x10), m(x11), m(x12), m(x13), m(x14), m(x15), m(x16), m(x17), m(x18), m(x19)
#define VETRA_VMAP21_(m, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, x17, x18, x19, x20) m(x0), m(x1), m(x2), m(x3), m(x4), m(x5), m(x6), m(x7), m(x8), m(x9), m(x10), m(x11), m(x12), m(x13), m(x14), m(x15), m(x16), m(x17), m(x18), m(x19), m(x20)
#define VETRA_VMAP22_(m, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, x17, x18, x19, x20, x21) m(x0), m(x1), m(x2), m(x3), m(x4), m(x5), m(x6), m(x7), m(x8), m(x9), m(x10), m(x11), m(x12), m(x13), m(x14), m(x15), m(x16), m(x17), m(x18), m(x19), m(x20), m(x21)
#define VETRA_VMAP23_(m, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, x17, x18, x19, x20, x21, x22) m(x0), m(x1), m(x2), m(x3), m(x4), m(x5), m(x6), m(x7), m(x8), m(x9), m(x10), m(x11), m(x12), m(x13), m(x14), m(x15), m(x16), m(x17), m(x18), m(x19), m(x20), m(x21), m(x22)
/* The largest form. Going beyond it means extending the counting macros and the array in
   VetraDetailValueList as well. */
#define VETRA_VMAP24_(m, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, x17, x18, x19, x20, x21, x22, x23) m(x0), m(x1), m(x2), m(x3), m(x4), m(x5), m(x6), m(x7), m(x8), m(x9), m(x10), m(x11), m(x12), m(x13), m(x14), m(x15), m(x16), m(x17), m(x18), m(x19), m(x20), m(x21), m(x22), m(x23)
/* The pieces of a fake, each argument type as m(k, type, name) sees it. */
#define VETRA_FMEMBER_(k, t, f) t a##k;
/* ISO C does not allow a struct without members, and C++ and GNU C disagree on its size. One char
   makes it a byte in both, so the history of a function without arguments is still an ordinary
   array. */
#define VETRA_FNO_MEMBER_() char vetra_none_;
/* The names a0, a1 and so on serve as parameters, as struct members and as the arguments passed
   on, which is what lets these pieces fit together. */
#define VETRA_FPARAM_(k, t, f) t a##k
#define VETRA_FTYPE_(k, t, f) t
#define VETRA_FARG_(k, t, f) a##k
/* Brings its own semicolon, so it is mapped with an empty separator. */
#define VETRA_FSTORE_(k, t, f) vetra_args_.a##k = a##k;
/* The null pointer is named only inside sizeof and the kind macro, neither of which evaluates it,
   so no object is needed to measure the member. */
#define VETRA_FTABLE_(k, t, f)                                                                 \
  {offsetof(struct VETRA_NAME_(f, _vetra_args_), a##k), sizeof(((struct VETRA_NAME_(f, _vetra_args_)*)0)->a##k), \
   VETRA_FAKE_KIND_(((struct VETRA_NAME_(f, _vetra_args_)*)0)->a##k)}
/* One filler row, because ISO C has no arrays of zero length. The descriptor's arity is 0 in that
   case. */
#define VETRA_FNO_TABLE_() {0, 0, VETRA__FAKE_ARG_OTHER}
#define VETRA_FAKE_PARAMS_(n, ...) VETRA_FMAP_(n, VETRA_FPARAM_, VETRA_COMMA_, VETRA_VOID_, __VA_ARGS__)
/* Builds the parameter list of the custom function's type, so a custom function must have the same
   parameters as the faked one. */
#define VETRA_FAKE_TYPES_OF_(n, ...) VETRA_FMAP_(n, VETRA_FTYPE_, VETRA_COMMA_, VETRA_VOID_, __VA_ARGS__)
#define VETRA_FAKE_ARGS_(n, ...) VETRA_FMAP_(n, VETRA_FARG_, VETRA_COMMA_, VETRA_NOTHING_, __VA_ARGS__)
/* The object a test reads and sets: for a function add it is add_fake. VETRA_CALLED_WITH_ spells
   the same suffix by hand, so the two must agree. */
#define VETRA_FAKE_REC_(name) VETRA_NAME_(name, _fake)
/* Repeating struct and its tag is a valid declaration on its own, which is why the forms below can
   end with it and take the user's semicolon. */
#define VETRA_FAKE_RECT_(name) struct VETRA_NAME_(name, _vetra_fake_)
/* A typedef lets the return type be used in arrays and pointers whatever its spelling, and makes
   const apply to the whole type: for char* the sequence is a char* const*, not a const char**. */
#define VETRA_FAKE_RET_(name) VETRA_NAME_(name, _vetra_ret_)
#define VETRA_FAKE_INFO_NAME_(name) VETRA_NAME_(name, _vetra_info_)

/* The record's type, as a header declares it; custom is the type of the
 * custom function, declared as the member's declarator would be. */
#define VETRA_FAKE_RECORD_(n, name, result_members, custom_declarator, ...)                        \
  struct VETRA_NAME_(name, _vetra_args_) {                                                     \
    VETRA_FMAP_(n, VETRA_FMEMBER_, VETRA_NOTHING_, VETRA_FNO_MEMBER_, __VA_ARGS__)             \
  };                                                                                          \
  VETRA_FAKE_RECT_(name) {                                                                     \
    uint32_t calls;                                                                           \
    uint32_t dropped;                                                                         \
    struct VETRA_NAME_(name, _vetra_args_) args[VETRA_FAKE_HISTORY];                           \
    result_members custom_declarator;                                                         \
    VetraDetailFakeState vetra_state_;                                                        \
  };                                                                                          \
  extern VETRA_FAKE_RECT_(name) VETRA_FAKE_REC_(name);
/* The order matters. Everything from result up to vetra_state_ counts as settings and is zeroed by
   the reset, while returned is a history and has its own pointer in the descriptor. A new member
   must go on the proper side of result. */
#define VETRA_FAKE_RESULTS_(name)                                                              \
  VETRA_FAKE_RET_(name) returned[VETRA_FAKE_HISTORY];                                          \
  VETRA_FAKE_RET_(name) result;                                                                \
  const VETRA_FAKE_RET_(name)* sequence;
#define VETRA_FAKE_TYPES_(n, ret, name, ...)                                                    \
  typedef ret VETRA_FAKE_RET_(name);                                                           \
  VETRA_FAKE_RECORD_(n, name, VETRA_FAKE_RESULTS_(name),                                        \
                     VETRA_FAKE_RET_(name) (*custom)(VETRA_FAKE_TYPES_OF_(n, __VA_ARGS__)), __VA_ARGS__)
/* The empty argument leaves out the result members, so a void fake's record has no returned,
   result or sequence, and custom follows args directly. */
#define VETRA_FAKE_VOID_TYPES_(n, ret, name, ...) \
  VETRA_FAKE_RECORD_(n, name, , void (*custom)(VETRA_FAKE_TYPES_OF_(n, __VA_ARGS__)), __VA_ARGS__)
/* A function cannot pass its own dots on to another, so the custom function takes a va_list after
   the named parameters. */
#define VETRA_FAKE_VARARG_TYPES_(n, ret, name, ...)                                             \
  typedef ret VETRA_FAKE_RET_(name);                                                           \
  VETRA_FAKE_RECORD_(n, name, VETRA_FAKE_RESULTS_(name),                                        \
                     VETRA_FAKE_RET_(name) (*custom)(VETRA_FAKE_TYPES_OF_(n, __VA_ARGS__), va_list), __VA_ARGS__)
#define VETRA_FAKE_VOID_VARARG_TYPES_(n, ret, name, ...) \
  VETRA_FAKE_RECORD_(n, name, , void (*custom)(VETRA_FAKE_TYPES_OF_(n, __VA_ARGS__), va_list), __VA_ARGS__)

/* The record's definition and its descriptor in the section. */
#define VETRA_FAKE_STORAGE_(n, name, returned, returned_size, first_setting, ...)                          \
  VETRA_FAKE_RECT_(name) VETRA_FAKE_REC_(name);                                                             \
  static const VetraDetailFakeArg VETRA_NAME_(name, _vetra_arg_table_)[] = {                              \
      VETRA_FMAP_(n, VETRA_FTABLE_, VETRA_COMMA_, VETRA_FNO_TABLE_, __VA_ARGS__)};                         \
  static const VetraDetailFake VETRA_FAKE_INFO_NAME_(name) = {                                             \
      VETRA_STRING_(name),                                                                                 \
      &VETRA_FAKE_REC_(name).vetra_state_,                                                                 \
      &VETRA_FAKE_REC_(name).calls,                                                                        \
      &VETRA_FAKE_REC_(name).dropped,                                                                      \
      VETRA_FAKE_REC_(name).args,                                                                          \
      sizeof(VETRA_FAKE_REC_(name).args[0]),                                                               \
      returned,                                                                                            \
      returned_size,                                                                                       \
      &VETRA_FAKE_REC_(name).first_setting,                                                                \
      offsetof(VETRA_FAKE_RECT_(name), vetra_state_) - offsetof(VETRA_FAKE_RECT_(name), first_setting),    \
      VETRA_NAME_(name, _vetra_arg_table_),                                                                \
      n};                                                                                                  \
  VETRA_FAKE_ENTRY_ static const VetraDetailFake* const VETRA_NAME_(name, _vetra_entry_) =                   \
      &VETRA_FAKE_INFO_NAME_(name);                                                                        \
  VETRA_FAKE_HAND_(name)
/* The settings start at result here, so sequence and custom, which follow it, are covered too. */
#define VETRA_FAKE_RESULT_STORAGE_(n, name, ...) \
  VETRA_FAKE_STORAGE_(n, name, VETRA_FAKE_REC_(name).returned, sizeof(VETRA_FAKE_REC_(name).returned[0]), result, __VA_ARGS__)
/* With no result members, the settings start at custom, and the null returned pointer tells the
   framework that there is no history of results. */
#define VETRA_FAKE_VOID_STORAGE_(n, name, ...) VETRA_FAKE_STORAGE_(n, name, NULL, 0, custom, __VA_ARGS__)

/* A call: recorded, then answered from where vetra__fake_called says. */
#define VETRA_FAKE_RECORD_CALL_(n, name, ...)                                                  \
  struct VETRA_NAME_(name, _vetra_args_) vetra_args_;                                          \
  VetraDetailFakeCall vetra_call_;                                                            \
  VETRA_FAKE_ZERO_(vetra_args_);                                                              \
  VETRA_FMAP_(n, VETRA_FSTORE_, VETRA_NOTHING_, VETRA_NOTHING_, __VA_ARGS__)                   \
  vetra_call_ = vetra__fake_called(&VETRA_FAKE_INFO_NAME_(name), &vetra_args_);
/* vetra_result_ is declared before the call is recorded because the recording macro ends in
   statements. It is zeroed so that VETRA__FAKE_ZERO, which has no branch, returns zero. With the
   sequence {3, 5} and at equal to 1, the call returns 5. The result is recorded last, once a
   custom function has had its say. */
#define VETRA_FAKE_BODY_(n, name, custom_call, ...)                                            \
  VETRA_FAKE_RET_(name) vetra_result_;                                                         \
  VETRA_FAKE_RECORD_CALL_(n, name, __VA_ARGS__)                                                \
  VETRA_FAKE_ZERO_(vetra_result_);                                                            \
  if (vetra_call_.from == VETRA__FAKE_CUSTOM) {                                               \
    custom_call                                                                               \
  } else if (vetra_call_.from == VETRA__FAKE_SEQUENCE) {                                      \
    vetra_result_ = VETRA_FAKE_REC_(name).sequence[vetra_call_.at];                            \
  } else if (vetra_call_.from == VETRA__FAKE_RESULT) {                                        \
    vetra_result_ = VETRA_FAKE_REC_(name).result;                                              \
  }                                                                                           \
  vetra__fake_returned(&VETRA_FAKE_INFO_NAME_(name), vetra_call_.call, &vetra_result_);        \
  return vetra_result_;
/* With no value to hand back, a custom function is the one source that needs action, and there is
   no result to record. */
#define VETRA_FAKE_VOID_BODY_(n, name, custom_call, ...)                                       \
  VETRA_FAKE_RECORD_CALL_(n, name, __VA_ARGS__)                                                \
  if (vetra_call_.from == VETRA__FAKE_CUSTOM) {                                               \
    custom_call                                                                               \
  }
/* Expands to a whole statement, which VETRA_FAKE_BODY_ places in its custom branch, where the
   parameters and vetra_result_ are in scope. */
#define VETRA_FAKE_CUSTOM_(n, name, ...) \
  vetra_result_ = VETRA_FAKE_REC_(name).custom(VETRA_FAKE_ARGS_(n, __VA_ARGS__));
#define VETRA_FAKE_VOID_CUSTOM_(n, name, ...) VETRA_FAKE_REC_(name).custom(VETRA_FAKE_ARGS_(n, __VA_ARGS__));
/* target is either the start of an assignment or empty. The list is started and ended within the
   custom branch, so the other branches leave the variable arguments untouched. With three named
   parameters, va_start gets a2. */
#define VETRA_FAKE_VARARG_CUSTOM_(n, name, target, ...)                                        \
  va_list vetra_list_;                                                                        \
  va_start(vetra_list_, VETRA_NAME3_(VETRA_FLAST, n, _));                                          \
  target VETRA_FAKE_REC_(name).custom(VETRA_FAKE_ARGS_(n, __VA_ARGS__), vetra_list_);          \
  va_end(vetra_list_);
/* The left half of an assignment, passed as target by the variadic fakes that return a value; void
   ones pass nothing. */
#define VETRA_FAKE_RESULT_TO_ vetra_result_ =

/* The forms: the return type and the name taken from the list, which
 * goes on whole to the maps. Each ends with the record's tag, which the
 * use's semicolon closes. */
#define VETRA_FAKE_DECLARE_(n, ...) VETRA_FAKE_DECLARATIONS_(n, __VA_ARGS__) VETRA_FAKE_RECT_(VETRA_SECOND_(__VA_ARGS__, ~))
/* Uses the record's type without declaring it, so VETRA_FAKE_DECLARE_ for the same function must
   come first. It defines external symbols, so it belongs in one source file of a program. */
#define VETRA_FAKE_DEFINE_(n, ...) VETRA_FAKE_DEFINITIONS_(n, __VA_ARGS__) VETRA_FAKE_RECT_(VETRA_SECOND_(__VA_ARGS__, ~))
/* Declares and defines in one go, for a fake that a single source uses. */
#define VETRA_FAKE_WHOLE_(n, ...) \
  VETRA_FAKE_DECLARATIONS_(n, __VA_ARGS__) VETRA_FAKE_DEFINITIONS_(n, __VA_ARGS__) VETRA_FAKE_RECT_(VETRA_SECOND_(__VA_ARGS__, ~))
#define VETRA_FAKE_DECLARE_VOID_(n, ...) \
  VETRA_FAKE_VOID_DECLARATIONS_(n, __VA_ARGS__) VETRA_FAKE_RECT_(VETRA_SECOND_(__VA_ARGS__, ~))
#define VETRA_FAKE_DEFINE_VOID_(n, ...) VETRA_FAKE_VOID_DEFINITIONS_(n, __VA_ARGS__) VETRA_FAKE_RECT_(VETRA_SECOND_(__VA_ARGS__, ~))
#define VETRA_FAKE_WHOLE_VOID_(n, ...)                                                       \
  VETRA_FAKE_VOID_DECLARATIONS_(n, __VA_ARGS__) VETRA_FAKE_VOID_DEFINITIONS_(n, __VA_ARGS__) \
  VETRA_FAKE_RECT_(VETRA_SECOND_(__VA_ARGS__, ~))
/* Picks out the return type and name here so that the next macro has them as parameters of their
   own, ready to be pasted into names. The whole list still travels along, since the maps expect
   both at its head. */
#define VETRA_FAKE_DECLARATIONS_(n, ...) \
  VETRA_FAKE_DECLARATIONS_N_(n, VETRA_FIRST_(__VA_ARGS__, ~), VETRA_SECOND_(__VA_ARGS__, ~), __VA_ARGS__)
#define VETRA_FAKE_DECLARATIONS_N_(n, ret, name, ...)                                   \
  VETRA_FAKE_C_BEGIN_ VETRA_FAKE_TYPES_(n, ret, name, __VA_ARGS__)                       \
  ret name(VETRA_FAKE_PARAMS_(n, __VA_ARGS__));                                          \
  VETRA_FAKE_C_END_
/* The name is still the second item, so the list must keep something in the return type's place,
   though the void forms do not read it. */
#define VETRA_FAKE_VOID_DECLARATIONS_(n, ...) \
  VETRA_FAKE_VOID_DECLARATIONS_N_(n, VETRA_SECOND_(__VA_ARGS__, ~), __VA_ARGS__)
#define VETRA_FAKE_VOID_DECLARATIONS_N_(n, name, ...)                                   \
  VETRA_FAKE_C_BEGIN_ VETRA_FAKE_VOID_TYPES_(n, void, name, __VA_ARGS__)                 \
  void name(VETRA_FAKE_PARAMS_(n, __VA_ARGS__));                                         \
  VETRA_FAKE_C_END_
#define VETRA_FAKE_DEFINITIONS_(n, ...) \
  VETRA_FAKE_DEFINITIONS_N_(n, VETRA_FIRST_(__VA_ARGS__, ~), VETRA_SECOND_(__VA_ARGS__, ~), __VA_ARGS__)
/* The storage comes before the function because the body refers to the record and its descriptor.
   The custom statement is built here, so the same body serves variadic and wrapping fakes too. */
#define VETRA_FAKE_DEFINITIONS_N_(n, ret, name, ...)                                    \
  VETRA_FAKE_C_BEGIN_ VETRA_FAKE_RESULT_STORAGE_(n, name, __VA_ARGS__)                   \
  ret name(VETRA_FAKE_PARAMS_(n, __VA_ARGS__)) {                                         \
    VETRA_FAKE_BODY_(n, name, VETRA_FAKE_CUSTOM_(n, name, __VA_ARGS__), __VA_ARGS__)     \
  }                                                                                     \
  VETRA_FAKE_C_END_
#define VETRA_FAKE_VOID_DEFINITIONS_(n, ...) \
  VETRA_FAKE_VOID_DEFINITIONS_N_(n, VETRA_SECOND_(__VA_ARGS__, ~), __VA_ARGS__)
#define VETRA_FAKE_VOID_DEFINITIONS_N_(n, name, ...)                                         \
  VETRA_FAKE_C_BEGIN_ VETRA_FAKE_VOID_STORAGE_(n, name, __VA_ARGS__)                        \
  void name(VETRA_FAKE_PARAMS_(n, __VA_ARGS__)) {                                            \
    VETRA_FAKE_VOID_BODY_(n, name, VETRA_FAKE_VOID_CUSTOM_(n, name, __VA_ARGS__), __VA_ARGS__) \
  }                                                                                         \
  VETRA_FAKE_C_END_
#define VETRA_FAKE_VARARG_(n, ...) VETRA_FAKE_VARARG_N_(n, VETRA_FIRST_(__VA_ARGS__, ~), VETRA_SECOND_(__VA_ARGS__, ~), __VA_ARGS__)
/* Variadic fakes have no separate declare and define forms: the types, the storage and the
   function come out together. */
#define VETRA_FAKE_VARARG_N_(n, ret, name, ...)                                                          \
  VETRA_FAKE_C_BEGIN_ VETRA_FAKE_VARARG_TYPES_(n, ret, name, __VA_ARGS__)                                           \
  VETRA_FAKE_RESULT_STORAGE_(n, name, __VA_ARGS__)                                                       \
  ret name(VETRA_FAKE_PARAMS_(n, __VA_ARGS__), ...) {                                                    \
    VETRA_FAKE_BODY_(n, name, VETRA_FAKE_VARARG_CUSTOM_(n, name, VETRA_FAKE_RESULT_TO_, __VA_ARGS__), __VA_ARGS__) \
  }                                                                                                     \
  VETRA_FAKE_C_END_ VETRA_FAKE_RECT_(name)
#define VETRA_FAKE_VOID_VARARG_(n, ...) VETRA_FAKE_VOID_VARARG_N_(n, VETRA_SECOND_(__VA_ARGS__, ~), __VA_ARGS__)
#define VETRA_FAKE_VOID_VARARG_N_(n, name, ...)                                                      \
  VETRA_FAKE_C_BEGIN_ VETRA_FAKE_VOID_VARARG_TYPES_(n, void, name, __VA_ARGS__)                                  \
  VETRA_FAKE_VOID_STORAGE_(n, name, __VA_ARGS__)                                                     \
  void name(VETRA_FAKE_PARAMS_(n, __VA_ARGS__), ...) {                                               \
    VETRA_FAKE_VOID_BODY_(n, name, VETRA_FAKE_VARARG_CUSTOM_(n, name, , __VA_ARGS__), __VA_ARGS__)   \
  }                                                                                                 \
  VETRA_FAKE_C_END_ VETRA_FAKE_RECT_(name)
/* Relies on the linker's --wrap option, which sends undefined references to name to __wrap_name
   and resolves __real_name to the original function. Calls within the object file that defines the
   function are not redirected. */
#define VETRA_FAKE_WRAP_(n, ...) VETRA_FAKE_WRAP_N_(n, VETRA_FIRST_(__VA_ARGS__, ~), VETRA_SECOND_(__VA_ARGS__, ~), __VA_ARGS__)
/* While nothing is given, the call goes straight to the real function and is not recorded, so
   calls counts just those the fake answered. The inner block gives the body's declarations a scope
   of their own after the if statement. */
#define VETRA_FAKE_WRAP_N_(n, ret, name, ...)                                                     \
  VETRA_FAKE_C_BEGIN_ VETRA_FAKE_TYPES_(n, ret, name, __VA_ARGS__)                                           \
  ret VETRA_NAME_(__real_, name)(VETRA_FAKE_PARAMS_(n, __VA_ARGS__));                             \
  VETRA_FAKE_RESULT_STORAGE_(n, name, __VA_ARGS__)                                                \
  ret VETRA_NAME_(__wrap_, name)(VETRA_FAKE_PARAMS_(n, __VA_ARGS__)) {                            \
    if (!vetra__fake_wrapping(&VETRA_FAKE_REC_(name).vetra_state_))                               \
      return VETRA_NAME_(__real_, name)(VETRA_FAKE_ARGS_(n, __VA_ARGS__));                        \
    {                                                                                            \
      VETRA_FAKE_BODY_(n, name, VETRA_FAKE_CUSTOM_(n, name, __VA_ARGS__), __VA_ARGS__)            \
    }                                                                                            \
  }                                                                                              \
  VETRA_FAKE_C_END_ VETRA_FAKE_RECT_(name)
#define VETRA_FAKE_WRAP_VOID_(n, ...) VETRA_FAKE_WRAP_VOID_N_(n, VETRA_SECOND_(__VA_ARGS__, ~), __VA_ARGS__)
/* The real call and the return are separate statements here because ISO C does not let a void
   function return an expression. */
#define VETRA_FAKE_WRAP_VOID_N_(n, name, ...)                                                     \
  VETRA_FAKE_C_BEGIN_ VETRA_FAKE_VOID_TYPES_(n, void, name, __VA_ARGS__)                                      \
  void VETRA_NAME_(__real_, name)(VETRA_FAKE_PARAMS_(n, __VA_ARGS__));                            \
  VETRA_FAKE_VOID_STORAGE_(n, name, __VA_ARGS__)                                                  \
  void VETRA_NAME_(__wrap_, name)(VETRA_FAKE_PARAMS_(n, __VA_ARGS__)) {                           \
    if (!vetra__fake_wrapping(&VETRA_FAKE_REC_(name).vetra_state_)) {                             \
      VETRA_NAME_(__real_, name)(VETRA_FAKE_ARGS_(n, __VA_ARGS__));                               \
      return;                                                                                    \
    }                                                                                            \
    {                                                                                            \
      VETRA_FAKE_VOID_BODY_(n, name, VETRA_FAKE_VOID_CUSTOM_(n, name, __VA_ARGS__), __VA_ARGS__)  \
    }                                                                                            \
  }                                                                                              \
  VETRA_FAKE_C_END_ VETRA_FAKE_RECT_(name)

/* The checks: every operand after the fixed ones as a value, with the text
 * of them all, from which the framework takes the fakes' names and where
 * a message begins. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#define VETRA_CALLED_WITH_(fatal, name, i, ...)                                                   \
  vetra__fake_check_called_with(fatal, VETRA_FILE_NAME, __LINE__, #name, &name##_fake.vetra_state_, \
                                (uint64_t)(i), #__VA_ARGS__, VETRA_FAKE_VALUES_(__VA_ARGS__),      \
                                VETRA_FAKE_COUNT_(__VA_ARGS__))
/* # takes the operands as they are spelled, before macro expansion. VETRA_CALL_ORDER_(true, open,
   close) passes the text "open, close" along with two values and the count 2. */
#define VETRA_CALL_ORDER_(fatal, ...)                                                              \
  vetra__fake_check_order(fatal, VETRA_FILE_NAME, __LINE__, #__VA_ARGS__, VETRA_FAKE_VALUES_(__VA_ARGS__), \
                          VETRA_FAKE_COUNT_(__VA_ARGS__))
#else
/* The array of negative size stops compilation where the check is used, and the typedef's name
   shows the reason in the diagnostic. A C99 source that includes the header without using these
   checks still compiles. */
#define VETRA_CALLED_WITH_(fatal, name, i, ...)     \
  do {                                              \
    typedef char vetra_check_needs_C11_or_later[-1]; \
  } while (0)
/* The ~ arguments are placeholders that the macro above discards, so this check fails to compile
   in the same way. */
#define VETRA_CALL_ORDER_(fatal, ...) VETRA_CALLED_WITH_(fatal, ~, ~, ~)
#endif

#endif
