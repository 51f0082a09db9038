/* ==========================================================================
 * Machinery behind the macros: the C++ part
 *
 * Not to be called or named by test code, as vetra/vetra_detail.h, which
 * includes it in C++: the templates the checks expand to (one small
 * template a check, picking by type with if constexpr what C11 picks with
 * _Generic), and an operand as a value of its own kind. Names as there:
 * vetra__ for functions, VetraDetail for types, VETRA__ for constants.
 * ========================================================================== */
#ifndef VETRA_DETAIL_CPP_H_
#define VETRA_DETAIL_CPP_H_

#ifndef VETRA_DETAIL_H
#error "include vetra/vetra.h: vetra/vetra_detail_cpp.h is its machinery"
#endif

extern "C++" {
/* An operand as a value of its own kind; any type with data() and size()
 * of chars (std::string, std::string_view) counts as a string. */
inline VetraDetailValue vetra__value_of(bool v) { return vetra__value_signed(v ? 1 : 0); }
inline VetraDetailValue vetra__value_of(char v) { return vetra__value_signed(v); }
inline VetraDetailValue vetra__value_of(signed char v) { return vetra__value_signed(v); }
inline VetraDetailValue vetra__value_of(unsigned char v) { return vetra__value_unsigned(v); }
inline VetraDetailValue vetra__value_of(short v) { return vetra__value_signed(v); }
inline VetraDetailValue vetra__value_of(unsigned short v) { return vetra__value_unsigned(v); }
inline VetraDetailValue vetra__value_of(int v) { return vetra__value_signed(v); }
inline VetraDetailValue vetra__value_of(unsigned v) { return vetra__value_unsigned(v); }
inline VetraDetailValue vetra__value_of(long v) { return vetra__value_signed(v); }
inline VetraDetailValue vetra__value_of(unsigned long v) { return vetra__value_unsigned(v); }
inline VetraDetailValue vetra__value_of(long long v) { return vetra__value_signed(v); }
inline VetraDetailValue vetra__value_of(unsigned long long v) { return vetra__value_unsigned(v); }
inline VetraDetailValue vetra__value_of(float v) { return vetra__value_float(static_cast<double>(v)); }
inline VetraDetailValue vetra__value_of(double v) { return vetra__value_float(v); }
inline VetraDetailValue vetra__value_of(long double v) { return vetra__value_float(static_cast<double>(v)); }
inline VetraDetailValue vetra__value_of(decltype(nullptr)) { return vetra__value_pointer(nullptr); }
inline VetraDetailValue vetra__value_of(const char* v) { return vetra__value_c_string(v); }
template <typename T>
inline VetraDetailValue vetra__value_of(T* v) {
  return vetra__value_pointer(v);
}
template <typename S>
inline auto vetra__value_of(const S& v) -> decltype(static_cast<const char*>(v.data()), v.size(), VetraDetailValue()) {
  return vetra__value_string(v.data(), v.size());
}
inline VetraDetailValue vetra__value_of(char* v) { return vetra__value_c_string(v); }
inline VetraDetailValue vetra__value_of(const unsigned char* v) { return vetra__value_c_string(reinterpret_cast<const char*>(v)); }
inline VetraDetailValue vetra__value_of(unsigned char* v) { return vetra__value_c_string(reinterpret_cast<const char*>(v)); }
inline VetraDetailValue vetra__value_of(const signed char* v) { return vetra__value_c_string(reinterpret_cast<const char*>(v)); }
inline VetraDetailValue vetra__value_of(signed char* v) { return vetra__value_c_string(reinterpret_cast<const char*>(v)); }
/* The operand of vetra_check_str: a pointer to char, signed char or
 * unsigned char, const or not, or a null pointer constant. */
template <typename T>
struct VetraDetailCharLike {};
template <>
struct VetraDetailCharLike<unsigned char> {
  typedef int ok;
};
template <>
struct VetraDetailCharLike<const unsigned char> {
  typedef int ok;
};
template <>
struct VetraDetailCharLike<signed char> {
  typedef int ok;
};
template <>
struct VetraDetailCharLike<const signed char> {
  typedef int ok;
};
constexpr const char* vetra__str_arg(const char* s) { return s; }
template <typename T, typename VetraDetailCharLike<T>::ok = 0>
inline const char* vetra__str_arg(T* s) {
  return reinterpret_cast<const char*>(s);
}
/* The C++ checks: each is one call of a small template, which compares by
 * the operator's code (VETRA_OP_CODE_) and picks by type, with if
 * constexpr, what C11 picks with _Generic. The macro holds the left
 * operand in a local first, so that it is evaluated before the right one
 * (a call's arguments are evaluated in no set order). Failures go to the
 * same functions as C11's, so the messages are the same. A check with a
 * message is an overload of its own, whose note makes the message only
 * when the check fails; one without gets no note to construct at each
 * call. The failure function is a template argument of a class (so that
 * the call's template arguments hold no comma a macro would split at):
 * a direct call, with no pointer to pass at every check. */
template <int Code, typename T>
constexpr bool vetra__compares(const T& a, const T& b) {
  static_assert(Code == VETRA__OP_LT || Code == VETRA__OP_EQ || Code == VETRA__OP_LE || Code == VETRA__OP_GT ||
                    Code == VETRA__OP_NE || Code == VETRA__OP_GE,
                "the operator of a typed check is a comparison: ==, !=, <, <=, > or >=");
  if constexpr (Code == VETRA__OP_EQ)
    return a == b;
  else if constexpr (Code == VETRA__OP_NE)
    return a != b;
  else if constexpr (Code == VETRA__OP_LT)
    return a < b;
  else if constexpr (Code == VETRA__OP_LE)
    return a <= b;
  else if constexpr (Code == VETRA__OP_GT)
    return a > b;
  else
    return a >= b;
}
/* How vetra_check_int carries an operand of the type (as promoted). */
template <typename T>
struct VetraDetailIntKind {
  static constexpr int vetra__kind = VETRA__KIND_INT;
};
template <> struct VetraDetailIntKind<long> { static constexpr int vetra__kind = VETRA__KIND_WIDE; };
template <> struct VetraDetailIntKind<long long> { static constexpr int vetra__kind = VETRA__KIND_WIDE; };
template <> struct VetraDetailIntKind<unsigned> { static constexpr int vetra__kind = VETRA__KIND_UNSIGNED; };
template <> struct VetraDetailIntKind<unsigned long> { static constexpr int vetra__kind = VETRA__KIND_UNSIGNED; };
template <> struct VetraDetailIntKind<unsigned long long> { static constexpr int vetra__kind = VETRA__KIND_UNSIGNED; };
template <> struct VetraDetailIntKind<float> { static constexpr int vetra__kind = VETRA__KIND_FLOAT; };
template <> struct VetraDetailIntKind<double> { static constexpr int vetra__kind = VETRA__KIND_FLOAT; };
template <> struct VetraDetailIntKind<long double> { static constexpr int vetra__kind = VETRA__KIND_FLOAT; };
/* An operand of vetra_check_int as 64 bits (a floating one as a double's
 * bits); only arithmetic operands convert, so a pointer does not compile. */
template <int Kind, typename T>
inline uint64_t vetra__int_carry(T v) {
  if constexpr (Kind == VETRA__KIND_FLOAT)
    return vetra__double_bits(static_cast<double>(v));
  else
    return static_cast<uint64_t>(v);
}
template <int Kind>
inline int vetra__int_of(uint64_t bits) {
  if constexpr (Kind == VETRA__KIND_FLOAT)
    return vetra__bits_int(bits);
  else
    return static_cast<int>(static_cast<int64_t>(bits));
}
/* Whether vetra_check_int's operands hold: two ints compare as they are. */
template <int Code, typename A, typename B>
inline bool vetra__int_holds(A a, B b) {
  constexpr int ka = VetraDetailIntKind<decltype(+a)>::vetra__kind;
  constexpr int kb = VetraDetailIntKind<decltype(+b)>::vetra__kind;
  if constexpr (ka == VETRA__KIND_INT && kb == VETRA__KIND_INT) {
    return vetra__compares<Code>(static_cast<int>(a), static_cast<int>(b));
  } else {
    const uint64_t a_bits = vetra__int_carry<ka>(a);
    const uint64_t b_bits = vetra__int_carry<kb>(b);
    return vetra__ints_fit(ka, a_bits, kb, b_bits) &&
           vetra__compares<Code>(vetra__int_of<ka>(a_bits), vetra__int_of<kb>(b_bits));
  }
}
template <auto Failed>
struct VetraDetailIntCheck {
  template <typename A, typename B>
  static void failed(const char* site, int where, A a, B b) {
    constexpr int ka = VetraDetailIntKind<decltype(+a)>::vetra__kind;
    constexpr int kb = VetraDetailIntKind<decltype(+b)>::vetra__kind;
    Failed(site, where + ka + kb * VETRA_WHERE_B_KIND_, vetra__int_carry<ka>(a), vetra__int_carry<kb>(b));
  }
  template <int Code, typename A, typename B>
  static void check(const char* site, int where, A a, B b) {
    if (!vetra__int_holds<Code>(a, b))
      failed(site, where, a, b);
  }
  template <int Code, typename A, typename B, typename Note>
  static void check(const char* site, int where, A a, B b, Note note) {
    if (vetra__int_holds<Code>(a, b))
      return;
    note();
    failed(site, where, a, b);
  }
};
/* vetra_check_int64, _uint64, _size, _double and _ptr: the right operand
 * converts to the left one's type as an initialization does. */
template <typename T>
struct VetraDetailSame {
  typedef T vetra__type;
};
template <auto Failed>
struct VetraDetailTypedCheck {
  template <int Code, typename T>
  static void check(const char* site, int line, T a, typename VetraDetailSame<T>::vetra__type b) {
    if (!vetra__compares<Code>(a, b))
      Failed(site, line, a, b);
  }
  template <int Code, typename T, typename Note>
  static void check(const char* site, int line, T a, typename VetraDetailSame<T>::vetra__type b, Note note) {
    if (vetra__compares<Code>(a, b))
      return;
    note();
    Failed(site, line, a, b);
  }
};
/* An operator that is no comparison is reported as such by
 * vetra__check_str_at. */
template <int Code>
inline void vetra__str_check(int flags, const char* site, int where, const char* a, const char* b) {
  if (!vetra__str_holds(Code, a, b))
    vetra__check_str_at(site, where + flags, a, b);
}
template <int Code, typename Note>
inline void vetra__str_check(int flags, const char* site, int where, const char* a, const char* b, Note note) {
  if (vetra__str_holds(Code, a, b))
    return;
  note();
  vetra__check_str_at(site, where + flags, a, b);
}
/* How the generic check carries an operand of the type: a kind of
 * VETRA__KIND_, or -1 for a type that vetra__value_of makes a value of
 * (an enumeration, a string class, a character type of its own). */
template <typename T>
struct VetraDetailCarried {
  static constexpr int vetra__kind = -1;
};
template <> struct VetraDetailCarried<bool> { static constexpr int vetra__kind = VETRA__KIND_INT; };
template <> struct VetraDetailCarried<char> { static constexpr int vetra__kind = VETRA__KIND_INT; };
template <> struct VetraDetailCarried<signed char> { static constexpr int vetra__kind = VETRA__KIND_INT; };
template <> struct VetraDetailCarried<short> { static constexpr int vetra__kind = VETRA__KIND_INT; };
template <> struct VetraDetailCarried<int> { static constexpr int vetra__kind = VETRA__KIND_INT; };
template <> struct VetraDetailCarried<long> { static constexpr int vetra__kind = VETRA__KIND_INT; };
template <> struct VetraDetailCarried<long long> { static constexpr int vetra__kind = VETRA__KIND_INT; };
template <> struct VetraDetailCarried<unsigned char> { static constexpr int vetra__kind = VETRA__KIND_UNSIGNED; };
template <> struct VetraDetailCarried<unsigned short> { static constexpr int vetra__kind = VETRA__KIND_UNSIGNED; };
template <> struct VetraDetailCarried<unsigned> { static constexpr int vetra__kind = VETRA__KIND_UNSIGNED; };
template <> struct VetraDetailCarried<unsigned long> { static constexpr int vetra__kind = VETRA__KIND_UNSIGNED; };
template <> struct VetraDetailCarried<unsigned long long> { static constexpr int vetra__kind = VETRA__KIND_UNSIGNED; };
template <> struct VetraDetailCarried<float> { static constexpr int vetra__kind = VETRA__KIND_FLOAT; };
template <> struct VetraDetailCarried<double> { static constexpr int vetra__kind = VETRA__KIND_FLOAT; };
template <> struct VetraDetailCarried<long double> { static constexpr int vetra__kind = VETRA__KIND_FLOAT; };
template <> struct VetraDetailCarried<decltype(nullptr)> { static constexpr int vetra__kind = VETRA__KIND_POINTER; };
template <> struct VetraDetailCarried<char*> { static constexpr int vetra__kind = VETRA__KIND_STRING; };
template <> struct VetraDetailCarried<const char*> { static constexpr int vetra__kind = VETRA__KIND_STRING; };
template <> struct VetraDetailCarried<unsigned char*> { static constexpr int vetra__kind = VETRA__KIND_STRING; };
template <> struct VetraDetailCarried<const unsigned char*> { static constexpr int vetra__kind = VETRA__KIND_STRING; };
template <> struct VetraDetailCarried<signed char*> { static constexpr int vetra__kind = VETRA__KIND_STRING; };
template <> struct VetraDetailCarried<const signed char*> { static constexpr int vetra__kind = VETRA__KIND_STRING; };
template <typename T>
struct VetraDetailCarried<T*> {
  static constexpr int vetra__kind = VETRA__KIND_POINTER;
};
template <typename T, size_t N>
struct VetraDetailCarried<T[N]> {
  static constexpr int vetra__kind = VetraDetailCarried<T*>::vetra__kind;
};
template <int Kind, typename T>
inline VetraDetailValue vetra__value_as(const T& v) {
  if constexpr (Kind == VETRA__KIND_INT)
    return vetra__value_signed(static_cast<int64_t>(v));
  else if constexpr (Kind == VETRA__KIND_UNSIGNED)
    return vetra__value_unsigned(static_cast<uint64_t>(v));
  else if constexpr (Kind == VETRA__KIND_FLOAT)
    return vetra__value_float(static_cast<double>(v));
  else if constexpr (Kind == VETRA__KIND_POINTER)
    return vetra__value_pointer(static_cast<const void*>(v));
  else if constexpr (Kind == VETRA__KIND_STRING)
    return vetra__value_c_string(reinterpret_cast<const char*>(static_cast<const void*>(v)));
  else
    return vetra__value_of(v);
}
template <int Kind, typename T>
inline uint64_t vetra__carry(const T& v) {
  if constexpr (Kind == VETRA__KIND_INT)
    return static_cast<uint64_t>(static_cast<int64_t>(v));
  else if constexpr (Kind == VETRA__KIND_UNSIGNED)
    return static_cast<uint64_t>(v);
  else if constexpr (Kind == VETRA__KIND_FLOAT)
    return vetra__double_bits(static_cast<double>(v));
  else
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(static_cast<const void*>(v)));
}
/* Two ints, or two unsigned numbers, compare in line (and fold where their
 * values are known); every other pair compares in vetra__check_carried_at,
 * which also reports an operator that is no comparison. */
template <int Code, int KindA, int KindB>
constexpr bool vetra__compares_in_line() {
  return KindA == KindB && (KindA == VETRA__KIND_INT || KindA == VETRA__KIND_UNSIGNED) &&
         (Code == VETRA__OP_LT || Code == VETRA__OP_EQ || Code == VETRA__OP_LE || Code == VETRA__OP_GT ||
          Code == VETRA__OP_NE || Code == VETRA__OP_GE);
}
/* The generic check. An operand of a class (a string class, a temporary
 * of the left operand, which the macro's local keeps alive) goes by
 * reference, and the pair is made values of; any other pair goes by value
 * (an array as its first element's address, which is what it is carried
 * as), so that the optimizer has no memory to see through. */
template <bool Plain>
struct VetraDetailPlainIf {};
template <>
struct VetraDetailPlainIf<true> {
  typedef int vetra__ok;
};
template <int Code, typename A, typename B,
          typename VetraDetailPlainIf<__is_class(A) || __is_class(B)>::vetra__ok = 0>
inline void vetra__generic_check(const char* site, int where, const A& a, const B& b) {
  const VetraDetailValue va = vetra__value_as<VetraDetailCarried<A>::vetra__kind>(a);
  const VetraDetailValue vb = vetra__value_as<VetraDetailCarried<B>::vetra__kind>(b);
  vetra__check_value_at(site, where, &va, &vb);
}
template <int Code, typename A, typename B,
          typename VetraDetailPlainIf<!__is_class(A) && !__is_class(B)>::vetra__ok = 0>
inline void vetra__generic_check(const char* site, int where, A a, B b) {
  constexpr int ka = VetraDetailCarried<A>::vetra__kind;
  constexpr int kb = VetraDetailCarried<B>::vetra__kind;
  if constexpr (ka >= 0 && kb >= 0) {
    const uint64_t a_bits = vetra__carry<ka>(a);
    const uint64_t b_bits = vetra__carry<kb>(b);
    if constexpr (vetra__compares_in_line<Code, ka, kb>()) {
      if constexpr (ka == VETRA__KIND_INT) {
        if (vetra__compares<Code>(static_cast<int64_t>(a_bits), static_cast<int64_t>(b_bits)))
          return;
      } else if (vetra__compares<Code>(a_bits, b_bits)) {
        return;
      }
    }
    vetra__check_carried_at(site, where, ka + kb * VETRA_CARRIED_B_KIND_, a_bits, b_bits);
  } else {
    const VetraDetailValue va = vetra__value_as<ka>(a);
    const VetraDetailValue vb = vetra__value_as<kb>(b);
    vetra__check_value_at(site, where, &va, &vb);
  }
}
/* With a message, made by note only when the check fails. */
template <int Code, typename A, typename B, typename Note>
inline void vetra__generic_check(const char* site, int where, const char* op, const A& a, const B& b, Note note) {
  const VetraDetailValue va = vetra__value_as<VetraDetailCarried<A>::vetra__kind>(a);
  const VetraDetailValue vb = vetra__value_as<VetraDetailCarried<B>::vetra__kind>(b);
  if (vetra__value_holds(op, va, vb))
    return;
  note();
  vetra__check_value_at(site, where, &va, &vb);
}
}

#endif
