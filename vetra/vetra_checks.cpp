// vetra: the checks' failure paths and the comparisons of the string,
// memory and type-generic checks. Values are printed for their type; a
// failed expectation is counted so that its configuration fails.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <unistd.h>

#include "vetra/vetra_base.h"
#include "vetra/vetra_checks.h"

// ---------------------------------------------------------------------------
// A check's own message: made when the check fails, just before its
// failure line, and appended to that line. The check's last operand comes
// with the message in one text, as written; the operand's own text is
// what stands before the first comma outside brackets and literals.
static thread_local struct {
  // Owned here and freed by vetra_pending_clear. Null means the check has no message of its own,
  // or that none could be made.
  char* note;            // the message, or null
  // Borrowed from the caller and not copied, so the text must stay in place until the check has
  // passed or been reported.
  const char* operands;  // the operand and the message as written
  // Owned here. vetra_last_operand hands out this very pointer, so a failure message has to be
  // built before the pending state is cleared.
  char* operand;         // the operand's own text
} vetra_pending;

// Leaves the three pointers null, so a second call does nothing. It runs before a new note is
// stored, after a report, and when a comparison passes; without that last case the message would
// be appended to a later check's failure on the same thread.
static void vetra_pending_clear(void) {
  free(vetra_pending.note);
  free(vetra_pending.operand);
  vetra_pending.note = NULL;
  vetra_pending.operand = NULL;
  vetra_pending.operands = NULL;
}

char* vetra_first_operand(const char* text) {
  int depth = 0;
  char quote = 0;
  size_t at = 0;
  for (; text[at] != '\0'; ++at) {
    const char c = text[at];
    if (quote != 0) {
      if (c == '\\' && text[at + 1] != '\0')
        ++at;
      else if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      break;
    }
  }
  while (at > 0 && text[at - 1] == ' ')
    --at;
  char* operand = static_cast<char*>(malloc(at + 1));
  if (operand != NULL) {
    memcpy(operand, text, at);
    operand[at] = '\0';
  }
  return operand;
}

extern "C" void vetra__check_note(const char* operands, const char* format, ...) {
  vetra_pending_clear();
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(NULL, 0, format, args);
  va_end(args);
  vetra_pending.note = length >= 0 ? static_cast<char*>(malloc(static_cast<size_t>(length) + 1)) : NULL;
  if (vetra_pending.note != NULL) {
    va_start(args, format);
    vsnprintf(vetra_pending.note, static_cast<size_t>(length) + 1, format, args);
    va_end(args);
  }
  vetra_pending.operands = operands;
  vetra_pending.operand = vetra_first_operand(operands);
}

// The text of a check's last operand: cut from its message when the check
// has one.
static const char* vetra_last_operand(const char* text) {
  // The texts are compared by content, not by address, since a check's operand may lie inside its
  // site string while the note was given a separate copy. A text that does not match belongs to
  // something else and is returned unchanged.
  if (vetra_pending.operands == NULL || vetra_pending.operand == NULL || strcmp(text, vetra_pending.operands) != 0)
    return text;
  // Still owned by the pending state: valid only until vetra_pending_clear, and not to be freed by
  // the caller.
  return vetra_pending.operand;
}

// Writes the message of a failed check, with the check's own message, and
// frees it; a fatal one then leaves the test, an expectation is counted and
// returns. Where the line lands in the capture is noted for the reports.
static void vetra_check_report(bool fatal, const char* file, int line, char* message) {
  // Takes ownership of message and accepts null, so callers can pass the result of vetra_format
  // without testing it.
  const char* text = message != NULL ? message : "assertion failed (no memory for its message)";
  // Text still in the stream's buffer would not be counted in the descriptor's offset, so it goes
  // out before the offset is read.
  fflush(stderr);
  // On a pipe or a terminal lseek returns -1, and vetra_check_line_noted ignores a negative start,
  // so a place is noted only where standard error can seek.
  const off_t start = lseek(STDERR_FILENO, 0, SEEK_CUR);
  if (vetra_pending.note != NULL)
    vetra_log_located(VETRA_LOG_ERROR, file, line, "%s: %s", text, vetra_pending.note);
  else
    vetra_log_located(VETRA_LOG_ERROR, file, line, "%s", text);
  // Pushes the line itself out, so that the second offset lies behind it.
  fflush(stderr);
  vetra_check_line_noted(start, lseek(STDERR_FILENO, 0, SEEK_CUR));
  // Both are released before the error exit, which jumps or aborts and does not come back here.
  free(message);
  vetra_pending_clear();
  // Does not return, so only an expectation reaches the count below.
  if (fatal)
    vetra_error_exit();
  vetra_expectation_failed();
}

// Values as text, in a buffer of the caller's.
static const size_t VETRA_STRING_SHOWN = 120;

static void vetra_double_text(double value, char* out, size_t size) {
  // NaN is unequal to itself, so the loop's comparison below could not succeed for it; it gets one
  // fixed spelling instead.
  if (value != value) {
    snprintf(out, size, "nan");
    return;
  }
  // The shortest form that reads back as the same double.
  for (int precision = 1; precision <= 17; ++precision) {
    // Each try overwrites the last one. Seventeen significant digits identify every IEEE double,
    // so the final try is exact when the shorter ones are not.
    snprintf(out, size, "%.*g", precision, value);
    if (strtod(out, NULL) == value)
      return;
  }
}

// What %p prints for a null pointer depends on the C library, so null is spelled out.
static void vetra_pointer_text(const void* p, char* out, size_t size) {
  if (p == NULL)
    snprintf(out, size, "NULL");
  else
    snprintf(out, size, "%p", p);
}

// Bytes [from, to) of s with C escapes, at out; returns where they end.
// out has room for 4 bytes per byte.
static char* vetra_escape_bytes(char* out, const char* s, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    // Read as unsigned, so that bytes from 0x80 up compare as large values and take the hex form
    // instead of looking negative.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const char* escape = c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : NULL;
    if (escape != NULL) {
      // Copies the two characters without their terminator; the caller ends the text.
      memcpy(out, escape, 2);
      out += 2;
    } else if (c < 0x20 || c >= 0x7f) {
      // Four characters and a terminator, hence the size 5: byte 7 becomes \x07 and advances out
      // by 4. The terminator is overwritten by what follows, so the buffer needs one byte beyond
      // the escapes.
      out += snprintf(out, 5, "\\x%02X", c);
    } else {
      *out++ = static_cast<char>(c);
    }
  }
  return out;
}

// SIZE_MAX says that no length was given and the string ends at its null byte. With a given size,
// null bytes inside the string count as content.
static size_t vetra_string_size(const char* s, size_t size) { return size == SIZE_MAX ? strlen(s) : size; }

// A string quoted with C escapes, cut after VETRA_STRING_SHOWN bytes; the
// caller frees it.
char* vetra_string_text(const char* s, size_t size) {
  // Printed without quotes, which tells a null pointer from a string holding the word NULL.
  if (s == NULL)
    return vetra_format("NULL");
  size = vetra_string_size(s, size);
  const size_t shown = size < VETRA_STRING_SHOWN ? size : VETRA_STRING_SHOWN;
  // Four bytes for each one shown, and 48 for the two quotes, the tail of at most 40 and the
  // terminator. At the limit of 120 shown bytes this allocates 528.
  char* out = static_cast<char*>(malloc(shown * 4 + 48));
  if (out == NULL)
    return NULL;
  char* end = out;
  *end++ = '"';
  end = vetra_escape_bytes(end, s, 0, shown);
  *end++ = '"';
  // The tail stands outside the closing quote and gives the full size: a string of 200 bytes shows
  // 120 and then ... (200 bytes).
  if (shown < size)
    end += snprintf(end, 40, "... (%zu bytes)", size);
  *end = '\0';
  return out;
}

// Bytes shown either side of the first difference of two long strings.
static const size_t VETRA_WINDOW_SIDE = 24;

// The window of s around offset at: the differing byte in brackets, or
// [end] where s ends there; "..." where the window cuts s. Freed by the caller.
static char* vetra_string_window(const char* s, size_t size, size_t at) {
  // The comparison comes before the subtraction because the sizes are unsigned. An offset of 10
  // starts the window at 0, an offset of 100 at 76.
  const size_t from = at > VETRA_WINDOW_SIDE ? at - VETRA_WINDOW_SIDE : 0;
  // Needs at <= size, or the subtraction would wrap. With size 200 and offset 100 the window ends
  // before 125, which makes 49 bytes: 24 on either side and the differing one.
  const size_t to = size - at > VETRA_WINDOW_SIDE + 1 ? at + 1 + VETRA_WINDOW_SIDE : size;
  // Room for 49 bytes at four characters each, and 32 for the quotes, brackets, dots and
  // terminator.
  char* out = static_cast<char*>(malloc((2 * VETRA_WINDOW_SIDE + 1) * 4 + 32));
  if (out == NULL)
    return NULL;
  char* end = out;
  if (from > 0)
    end += sprintf(end, "...");
  *end++ = '"';
  end = vetra_escape_bytes(end, s, from, at);
  if (at < size) {
    *end++ = '[';
    // The differing byte is escaped too, so a newline there shows as [\n] and the message stays on
    // one line.
    end = vetra_escape_bytes(end, s, at, at + 1);
    *end++ = ']';
    end = vetra_escape_bytes(end, s, at + 1, to);
    *end++ = '"';
  } else {
    // The string ended where the other one goes on, so there is no byte to bracket; the quote
    // closes before the marker to show that it is not content.
    end += sprintf(end, "\"[end]");
  }
  if (to < size)
    end += sprintf(end, "...");
  *end = '\0';
  return out;
}

// When two strings differ and either is too long to be shown whole, where
// they differ: the offset, both lengths, and a window of each around it.
// Null when they are short, equal, or one is NULL.
static char* vetra_strings_difference(VetraDetailValue a, VetraDetailValue b) {
  if (a.kind != VETRA__VALUE_STRING || b.kind != VETRA__VALUE_STRING || a.as.s == NULL || b.as.s == NULL)
    return NULL;
  const size_t a_size = vetra_string_size(a.as.s, a.size), b_size = vetra_string_size(b.as.s, b.size);
  if (a_size <= VETRA_STRING_SHOWN && b_size <= VETRA_STRING_SHOWN)
    return NULL;
  size_t at = 0;
  while (at < a_size && at < b_size && a.as.s[at] == b.as.s[at])
    ++at;
  if (at == a_size && at == b_size)
    return NULL;
  char* a_window = vetra_string_window(a.as.s, a_size, at);
  char* b_window = vetra_string_window(b.as.s, b_size, at);
  char* text = a_window != NULL && b_window != NULL
                   ? vetra_format("first difference at offset %zu, lengths %zu and %zu: %s against %s", at, a_size,
                                  b_size, a_window, b_window)
                   : NULL;
  free(a_window);
  free(b_window);
  return text;
}

static char* vetra_value_text(VetraDetailValue v) {
  char buf[80];
  switch (v.kind) {
    case VETRA__VALUE_SIGNED:
      snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.as.i));
      break;
    case VETRA__VALUE_UNSIGNED:
      snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v.as.u));
      break;
    case VETRA__VALUE_FLOAT:
      vetra_double_text(v.as.d, buf, sizeof buf);
      break;
    case VETRA__VALUE_STRING:
      return vetra_string_text(v.as.s, v.size);
    default:
      vetra_pointer_text(v.as.p, buf, sizeof buf);
      break;
  }
  return vetra_format("%s", buf);
}

char* vetra_value_shown(VetraDetailValue v) { return vetra_value_text(v); }

// ---------------------------------------------------------------------------
// Operands in brackets: an operand's text with an operator at its top level
// that binds less tightly than the check's comparison is shown as "(text)",
// so that "f(x) == a ? 6 : 4 == 6" cannot be misread. The text is read as a
// C lexer would, outside brackets and literals.
enum VetraLooseness {
  VETRA_LOOSE_NEVER,      // binds at least as tightly as any comparison
  VETRA_LOOSE_ALWAYS,     // ^ | && || ?: assignments and the comma
  VETRA_LOOSE_FOR_ORDER,  // == and !=, looser than < <= > >= only
  VETRA_LOOSE_IF_BINARY,  // & and &&, which are also unary (an address)
};

typedef struct {
  const char* text;
  VetraLooseness loose;
} VetraOperator;

// The tokens that decide, longest first. Any other operator reads the same
// as its characters one by one ("+=" as "+" and "=", "->" as "-" and ">"),
// and no single character but these binds less tightly than a comparison.
// A postfix ++ or -- leaves its operand ended ("x++ & m" masks).
static const VetraOperator vetra_operators[] = {
    {"<<=", VETRA_LOOSE_ALWAYS},   {">>=", VETRA_LOOSE_ALWAYS},   {"==", VETRA_LOOSE_FOR_ORDER},
    {"!=", VETRA_LOOSE_FOR_ORDER}, {"<=", VETRA_LOOSE_NEVER},     {">=", VETRA_LOOSE_NEVER},
    {"&&", VETRA_LOOSE_IF_BINARY}, {"++", VETRA_LOOSE_NEVER},     {"--", VETRA_LOOSE_NEVER},
    {"&", VETRA_LOOSE_IF_BINARY},  {"|", VETRA_LOOSE_ALWAYS},     {"^", VETRA_LOOSE_ALWAYS},
    {"?", VETRA_LOOSE_ALWAYS},     {"=", VETRA_LOOSE_ALWAYS},     {",", VETRA_LOOSE_ALWAYS},
};

// The alternative spellings (C++, and C's <iso646.h>); a C program may use
// them as names, so they count only between two operands.
static const VetraOperator vetra_operator_words[] = {
    {"and", VETRA_LOOSE_ALWAYS},    {"or", VETRA_LOOSE_ALWAYS},     {"xor", VETRA_LOOSE_ALWAYS},
    {"bitand", VETRA_LOOSE_ALWAYS}, {"bitor", VETRA_LOOSE_ALWAYS},  {"and_eq", VETRA_LOOSE_ALWAYS},
    {"or_eq", VETRA_LOOSE_ALWAYS},  {"xor_eq", VETRA_LOOSE_ALWAYS}, {"not_eq", VETRA_LOOSE_FOR_ORDER},
};

static bool vetra_is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

static bool vetra_is_digit(char c) { return c >= '0' && c <= '9'; }

static bool vetra_counts(VetraLooseness loose, bool order) {
  return loose == VETRA_LOOSE_ALWAYS || (order && loose == VETRA_LOOSE_FOR_ORDER);
}

// Where the literal that opens at text[at] ends (just past its quote).
static size_t vetra_literal_end(const char* text, size_t at) {
  const char quote = text[at];
  for (++at; text[at] != '\0'; ++at) {
    if (text[at] == '\\' && text[at + 1] != '\0')
      ++at;
    else if (text[at] == quote)
      return at + 1;
  }
  return at;
}

// Where the name or number that starts at text[at] ends; a quote between
// two digits of a number is C++'s digit separator. A number's point reads
// as an operator that binds tightly, and so does the same.
static size_t vetra_word_end(const char* text, size_t at) {
  const bool number = vetra_is_digit(text[at]);
  while (vetra_is_word_byte(text[at]) || (number && text[at] == '\'' && vetra_is_word_byte(text[at + 1])))
    ++at;
  return at;
}

// Whether text[from, to) reads as a type, so that the brackets around it are
// a cast: "(uintptr_t)&x" takes an address, "(a + b) & m" masks.
static bool vetra_is_type_text(const char* text, size_t from, size_t to) {
  if (from == to || vetra_is_digit(text[from]))
    return false;
  for (size_t i = from; i < to; ++i)
    if (!vetra_is_word_byte(text[i]) && text[i] != ' ' && text[i] != '*' && text[i] != ':')
      return false;
  return true;
}

// Whether an operand follows text[at]: a binary operator needs one.
static bool vetra_operand_follows(const char* text, size_t at) {
  while (text[at] == ' ')
    ++at;
  return text[at] != '\0' && strchr(")]}>,;", text[at]) == NULL;
}

static const VetraOperator* vetra_operator_at(const char* text, size_t at) {
  for (const VetraOperator& op : vetra_operators)
    if (strncmp(text + at, op.text, strlen(op.text)) == 0)
      return &op;
  return NULL;
}

static const VetraOperator* vetra_operator_word(const char* text, size_t from, size_t to) {
  for (const VetraOperator& op : vetra_operator_words)
    if (strlen(op.text) == to - from && strncmp(text + from, op.text, to - from) == 0)
      return &op;
  return NULL;
}

// Whether the operand's text has, at its top level, an operator that binds
// less tightly than the comparison: an order (< <= > >=) when order is set,
// else an equality.
static bool vetra_operand_is_loose(const char* text, bool order) {
  int depth = 0;
  bool after_operand = false;  // what came last ends an operand
  size_t group = 0;            // where the open top-level bracket stands
  bool group_leads = false;    // it stands where an operand begins
  for (size_t at = 0; text[at] != '\0';) {
    const char c = text[at];
    if (c == '"' || c == '\'') {
      at = vetra_literal_end(text, at);
      after_operand = true;
    } else if (c == '(' || c == '[' || c == '{') {
      if (depth++ == 0) {
        group = at;
        group_leads = !after_operand;
      }
      ++at;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth > 0 && --depth == 0)
        after_operand = !(c == ')' && text[group] == '(' && group_leads && vetra_is_type_text(text, group + 1, at));
      ++at;
    } else if (depth > 0 || c == ' ') {
      ++at;
    } else if (vetra_is_word_byte(c)) {
      const size_t end = vetra_word_end(text, at);
      const VetraOperator* word = vetra_operator_word(text, at, end);
      const bool binary = word != NULL && after_operand && vetra_operand_follows(text, end);
      if (binary && vetra_counts(word->loose, order))
        return true;
      after_operand = !binary;
      at = end;
    } else {
      const VetraOperator* op = vetra_operator_at(text, at);
      const size_t size = op != NULL ? strlen(op->text) : 1;
      if (op != NULL && op->loose == VETRA_LOOSE_IF_BINARY) {
        if (after_operand && vetra_operand_follows(text, at + size))
          return true;
      } else if (op != NULL && vetra_counts(op->loose, order)) {
        return true;
      }
      if (op == NULL || (strcmp(op->text, "++") != 0 && strcmp(op->text, "--") != 0))
        after_operand = false;
      at += size;
    }
  }
  return false;
}

static bool vetra_is_order(const char* op) {
  return strcmp(op, "<") == 0 || strcmp(op, "<=") == 0 || strcmp(op, ">") == 0 || strcmp(op, ">=") == 0;
}

// An operand's text as a failure line beside the comparison op shows it.
static char* vetra_operand_text(const char* text, const char* op) {
  return vetra_format(vetra_operand_is_loose(text, vetra_is_order(op)) ? "(%s)" : "%s", text);
}

// "A op B" as the failure line shows it; the caller frees it.
static char* vetra_expression_text(const char* a_text, const char* op, const char* b_text) {
  char* a = vetra_operand_text(a_text, op);
  char* b = vetra_operand_text(b_text, op);
  char* text = a != NULL && b != NULL ? vetra_format("%s %s %s", a, op, b) : NULL;
  free(a);
  free(b);
  return text;
}

// "assertion failed: A op B (values)", the values already as text.
static char* vetra_comparison_line(const char* a_text, const char* op, const char* b_text, const char* values) {
  char* expression = vetra_expression_text(a_text, op, b_text);
  char* line = expression != NULL ? vetra_format("assertion failed: %s (%s)", expression, values) : NULL;
  free(expression);
  return line;
}

// "assertion failed: A OP B (VA OP VB)" with the values already as text.
static char* vetra_comparison_message(const char* a_text, const char* op, const char* b_text, const char* a,
                                      const char* b) {
  char* values = vetra_format("%s %s %s", a != NULL ? a : "?", op, b != NULL ? b : "?");
  char* line = values != NULL ? vetra_comparison_line(a_text, op, b_text, values) : NULL;
  free(values);
  return line;
}

static char* vetra_values_message(const char* a_text, const char* op, const char* b_text, VetraDetailValue a,
                                  VetraDetailValue b) {
  b_text = vetra_last_operand(b_text);
  char* difference = vetra_strings_difference(a, b);
  if (difference != NULL) {
    char* message = vetra_comparison_line(a_text, op, b_text, difference);
    free(difference);
    return message;
  }
  char* a_value = vetra_value_text(a);
  char* b_value = vetra_value_text(b);
  char* message = vetra_comparison_message(a_text, op, b_text, a_value, b_value);
  free(a_value);
  free(b_value);
  return message;
}

// The values of vetra_check_int: while both are ints, the message it has
// always printed, "A op B (X op Y)", byte for byte; otherwise the true value
// and the check that can hold it.
static char* vetra_int_message(const char* a_text, const char* op, const char* b_text, VetraDetailValue a, VetraDetailValue b) {
  b_text = vetra_last_operand(b_text);
  if (vetra__value_is_int(a) && vetra__value_is_int(b)) {
    char* values = vetra_format("%d %s %d", vetra__value_int(a), op, vetra__value_int(b));
    char* line = values != NULL ? vetra_comparison_line(a_text, op, b_text, values) : NULL;
    free(values);
    return line;
  }
  const VetraDetailValue wide = vetra__value_is_int(a) ? b : a;
  const char* typed = wide.kind == VETRA__VALUE_FLOAT      ? "vetra_check_double"
                      : wide.kind == VETRA__VALUE_UNSIGNED ? "vetra_check_uint64"
                                                          : "vetra_check_int64";
  char* values = vetra_values_message(a_text, op, b_text, a, b);
  char* wide_text = vetra_value_text(wide);
  char* message = vetra_format("%s: %s does not fit an int, use %s", values != NULL ? values : "assertion failed",
                               wide_text != NULL ? wide_text : "?", typed);
  free(values);
  free(wide_text);
  return message;
}

extern "C" void vetra__check_failed_int(const char* file, int line, const char* a_text, const char* op,
                                        const char* b_text, VetraDetailValue a, VetraDetailValue b) {
  vetra_check_report(true, file, line, vetra_int_message(a_text, op, b_text, a, b));
  abort();  // not reached
}
extern "C" void vetra__expect_failed_int(const char* file, int line, const char* a_text, const char* op,
                                         const char* b_text, VetraDetailValue a, VetraDetailValue b) {
  vetra_check_report(false, file, line, vetra_int_message(a_text, op, b_text, a, b));
}

// A check's site as its parts: the file as the message shows it, and the
// texts; and its operands as values.
typedef struct {
  // The four pointers lead into the site string, so nothing is copied or freed, and the parts are
  // valid as long as the site is.
  const char* file;
  const char* a_text;
  const char* op;
  const char* b_text;
} VetraSite;

// A site is four texts in a row, each ended by a null byte: path, left operand, operator, right
// operand. From src/t.c, n, == and 3 the parts are t.c, n, == and 3. All four must be there, as
// each start is found by stepping over the text before it.
static VetraSite vetra_site(const char* site) {
  VetraSite parts;
  // The search stops at the first null byte, so a slash in an operand such as a / b is not taken
  // for part of the path.
  const char* slash = strrchr(site, '/');
  parts.file = slash != NULL ? slash + 1 : site;
  parts.a_text = site + strlen(site) + 1;
  parts.op = parts.a_text + strlen(parts.a_text) + 1;
  parts.b_text = parts.op + strlen(parts.op) + 1;
  return parts;
}

// An operand carried as 64 bits with its kind (VETRA__KIND_); where and the
// carried kinds are unpacked as vetra_detail.h packs them (VETRA_WHERE_LINE_,
// VETRA_WHERE_B_KIND_, VETRA_CARRIED_B_KIND_).
static VetraDetailValue vetra_carried(int kind, uint64_t bits) {
  switch (kind) {
    case VETRA__KIND_UNSIGNED:
      return vetra__value_unsigned(bits);
    case VETRA__KIND_FLOAT:
      return vetra__value_float(vetra__bits_double(bits));
    case VETRA__KIND_POINTER:
      return vetra__value_pointer(reinterpret_cast<const void*>(static_cast<uintptr_t>(bits)));
    case VETRA__KIND_STRING:
      return vetra__value_c_string(reinterpret_cast<const char*>(static_cast<uintptr_t>(bits)));
    default:
      return vetra__value_signed(static_cast<int64_t>(bits));
  }
}

extern "C" void vetra__check_failed_int_at(const char* site, int where, uint64_t a, uint64_t b) {
  const VetraSite at = vetra_site(site);
  vetra__check_failed_int(at.file, where / VETRA_WHERE_LINE_, at.a_text, at.op, at.b_text,
                          vetra_carried(where % VETRA_WHERE_B_KIND_, a),
                          vetra_carried(where / VETRA_WHERE_B_KIND_ % VETRA_WHERE_B_KIND_, b));
}
extern "C" void vetra__expect_failed_int_at(const char* site, int where, uint64_t a, uint64_t b) {
  const VetraSite at = vetra_site(site);
  vetra__expect_failed_int(at.file, where / VETRA_WHERE_LINE_, at.a_text, at.op, at.b_text,
                           vetra_carried(where % VETRA_WHERE_B_KIND_, a),
                           vetra_carried(where / VETRA_WHERE_B_KIND_ % VETRA_WHERE_B_KIND_, b));
}

// The typed checks' failures from a site.
extern "C" void vetra__check_failed_int64_at(const char* site, int line, int64_t a, int64_t b) {
  const VetraSite at = vetra_site(site);
  vetra__check_failed_int64(at.file, line, at.a_text, at.op, at.b_text, a, b);
}
extern "C" void vetra__expect_failed_int64_at(const char* site, int line, int64_t a, int64_t b) {
  const VetraSite at = vetra_site(site);
  vetra__expect_failed_int64(at.file, line, at.a_text, at.op, at.b_text, a, b);
}
extern "C" void vetra__check_failed_uint64_at(const char* site, int line, uint64_t a, uint64_t b) {
  const VetraSite at = vetra_site(site);
  vetra__check_failed_uint64(at.file, line, at.a_text, at.op, at.b_text, a, b);
}
extern "C" void vetra__expect_failed_uint64_at(const char* site, int line, uint64_t a, uint64_t b) {
  const VetraSite at = vetra_site(site);
  vetra__expect_failed_uint64(at.file, line, at.a_text, at.op, at.b_text, a, b);
}
extern "C" void vetra__check_failed_double_at(const char* site, int line, double a, double b) {
  const VetraSite at = vetra_site(site);
  vetra__check_failed_double(at.file, line, at.a_text, at.op, at.b_text, a, b);
}
extern "C" void vetra__expect_failed_double_at(const char* site, int line, double a, double b) {
  const VetraSite at = vetra_site(site);
  vetra__expect_failed_double(at.file, line, at.a_text, at.op, at.b_text, a, b);
}
extern "C" void vetra__check_failed_ptr_at(const char* site, int line, const void* a, const void* b) {
  const VetraSite at = vetra_site(site);
  vetra__check_failed_ptr(at.file, line, at.a_text, at.op, at.b_text, a, b);
}
extern "C" void vetra__expect_failed_ptr_at(const char* site, int line, const void* a, const void* b) {
  const VetraSite at = vetra_site(site);
  vetra__expect_failed_ptr(at.file, line, at.a_text, at.op, at.b_text, a, b);
}

extern "C" void vetra__check_failed_int64(const char* file, int line, const char* a_text, const char* op,
                                          const char* b_text, int64_t a, int64_t b) {
  vetra_check_report(true, file, line,
                     vetra_values_message(a_text, op, b_text, vetra__value_signed(a), vetra__value_signed(b)));
  abort();  // not reached
}
extern "C" void vetra__expect_failed_int64(const char* file, int line, const char* a_text, const char* op,
                                           const char* b_text, int64_t a, int64_t b) {
  vetra_check_report(false, file, line,
                     vetra_values_message(a_text, op, b_text, vetra__value_signed(a), vetra__value_signed(b)));
}

extern "C" void vetra__check_failed_uint64(const char* file, int line, const char* a_text, const char* op,
                                           const char* b_text, uint64_t a, uint64_t b) {
  vetra_check_report(true, file, line,
                     vetra_values_message(a_text, op, b_text, vetra__value_unsigned(a), vetra__value_unsigned(b)));
  abort();  // not reached
}
extern "C" void vetra__expect_failed_uint64(const char* file, int line, const char* a_text, const char* op,
                                            const char* b_text, uint64_t a, uint64_t b) {
  vetra_check_report(false, file, line,
                     vetra_values_message(a_text, op, b_text, vetra__value_unsigned(a), vetra__value_unsigned(b)));
}

extern "C" void vetra__check_failed_double(const char* file, int line, const char* a_text, const char* op,
                                           const char* b_text, double a, double b) {
  vetra_check_report(true, file, line,
                     vetra_values_message(a_text, op, b_text, vetra__value_float(a), vetra__value_float(b)));
  abort();  // not reached
}
extern "C" void vetra__expect_failed_double(const char* file, int line, const char* a_text, const char* op,
                                            const char* b_text, double a, double b) {
  vetra_check_report(false, file, line,
                     vetra_values_message(a_text, op, b_text, vetra__value_float(a), vetra__value_float(b)));
}

static char* vetra_near_message(const char* a_text, const char* b_text, const char* tolerance_text, double a,
                                double b, double tolerance) {
  tolerance_text = vetra_last_operand(tolerance_text);
  char va[80], vb[80], vt[80], vd[80];
  vetra_double_text(a, va, sizeof va);
  vetra_double_text(b, vb, sizeof vb);
  vetra_double_text(tolerance, vt, sizeof vt);
  vetra_double_text(a > b ? a - b : b - a, vd, sizeof vd);
  // A tolerance that no difference can be within is the check's fault.
  const char* reason = tolerance != tolerance ? "the tolerance is not a number"
                       : tolerance < 0        ? "the tolerance is negative"
                                              : NULL;
  char* expression = vetra_expression_text(a_text, "==", b_text);
  char* within = vetra_operand_text(tolerance_text, "==");
  char* message = expression == NULL || within == NULL ? NULL
                  : reason != NULL
                      ? vetra_format("assertion failed: %s within %s (%s == %s within %s: %s)", expression, within, va,
                                     vb, vt, reason)
                      : vetra_format("assertion failed: %s within %s (%s == %s within %s: the difference is %s)",
                                     expression, within, va, vb, vt, vd);
  free(expression);
  free(within);
  return message;
}

extern "C" void vetra__check_failed_near(const char* file, int line, const char* a_text, const char* b_text,
                                         const char* tolerance_text, double a, double b, double tolerance) {
  vetra_check_report(true, file, line, vetra_near_message(a_text, b_text, tolerance_text, a, b, tolerance));
  abort();  // not reached
}
extern "C" void vetra__expect_failed_near(const char* file, int line, const char* a_text, const char* b_text,
                                          const char* tolerance_text, double a, double b, double tolerance) {
  vetra_check_report(false, file, line, vetra_near_message(a_text, b_text, tolerance_text, a, b, tolerance));
}

extern "C" void vetra__check_failed_ptr(const char* file, int line, const char* a_text, const char* op,
                                        const char* b_text, const void* a, const void* b) {
  vetra_check_report(true, file, line,
                     vetra_values_message(a_text, op, b_text, vetra__value_pointer(a), vetra__value_pointer(b)));
  abort();  // not reached
}
extern "C" void vetra__expect_failed_ptr(const char* file, int line, const char* a_text, const char* op,
                                         const char* b_text, const void* a, const void* b) {
  vetra_check_report(false, file, line,
                     vetra_values_message(a_text, op, b_text, vetra__value_pointer(a), vetra__value_pointer(b)));
}

// want_null tells which check failed. If the pointer should not have been null, its value is
// already known and only the operand is named; otherwise the unexpected address is shown as well.
static char* vetra_null_message(const char* text, const void* p, bool want_null) {
  text = vetra_last_operand(text);
  if (!want_null)
    return vetra_format("assertion failed: %s is NULL", text);
  char value[80];
  vetra_pointer_text(p, value, sizeof value);
  return vetra_format("assertion failed: %s is not NULL (%s)", text, value);
}

extern "C" void vetra__check_failed_null(const char* file, int line, const char* text, const void* p, bool want_null) {
  vetra_check_report(true, file, line, vetra_null_message(text, p, want_null));
  abort();  // not reached
}
extern "C" void vetra__expect_failed_null(const char* file, int line, const char* text, const void* p,
                                          bool want_null) {
  vetra_check_report(false, file, line, vetra_null_message(text, p, want_null));
}

extern "C" void vetra__check_failed_truth(bool fatal, const char* file, int line, const char* text, bool wanted) {
  vetra_check_report(fatal, file, line,
                     vetra_format("assertion failed: %s is not %s", vetra_last_operand(text), wanted ? "true" : "false"));
}

extern "C" void vetra__check_failed_message(const char* file, int line, const char* message) {
  vetra_check_report(true, file, line, vetra_format("%s", message));
  abort();  // not reached
}
extern "C" void vetra__expect_failed_message(const char* file, int line, const char* message) {
  vetra_check_report(false, file, line, vetra_format("%s", message));
}

// Orders two values: -1, 0 or 1, or 2 when they have no order (NaN, a null
// string against a string), which only "!=" accepts.
static int vetra_sign(long double a, long double b) { return a < b ? -1 : a > b ? 1 : 0; }

static int vetra_compare_strings(VetraDetailValue a, VetraDetailValue b) {
  if (a.as.s == NULL || b.as.s == NULL)
    return a.as.s == b.as.s ? 0 : 2;
  const size_t a_size = a.size == SIZE_MAX ? strlen(a.as.s) : a.size;
  const size_t b_size = b.size == SIZE_MAX ? strlen(b.as.s) : b.size;
  const int order = memcmp(a.as.s, b.as.s, a_size < b_size ? a_size : b_size);
  if (order != 0)
    return order < 0 ? -1 : 1;
  return a_size < b_size ? -1 : a_size > b_size ? 1 : 0;
}

static bool vetra_is_number(VetraDetailValue v) { return v.kind <= VETRA__VALUE_FLOAT; }

// Every 64-bit integer is exact in the 64-bit mantissa of long double.
static long double vetra_number(VetraDetailValue v) {
  return v.kind == VETRA__VALUE_SIGNED ? static_cast<long double>(v.as.i)
         : v.kind == VETRA__VALUE_UNSIGNED ? static_cast<long double>(v.as.u)
                                          : static_cast<long double>(v.as.d);
}

static uintptr_t vetra_address(VetraDetailValue v) {
  if (v.kind == VETRA__VALUE_SIGNED)
    return static_cast<uintptr_t>(v.as.i);
  if (v.kind == VETRA__VALUE_UNSIGNED)
    return static_cast<uintptr_t>(v.as.u);
  return reinterpret_cast<uintptr_t>(v.as.p);
}

static int vetra_compare_values(VetraDetailValue a, VetraDetailValue b) {
  if (a.kind == VETRA__VALUE_STRING && b.kind == VETRA__VALUE_STRING)
    return vetra_compare_strings(a, b);
  if (vetra_is_number(a) && vetra_is_number(b)) {
    if ((a.kind == VETRA__VALUE_FLOAT && a.as.d != a.as.d) || (b.kind == VETRA__VALUE_FLOAT && b.as.d != b.as.d))
      return 2;
    if (a.kind == VETRA__VALUE_SIGNED && b.kind == VETRA__VALUE_SIGNED)
      return a.as.i < b.as.i ? -1 : a.as.i > b.as.i;
    if (a.kind == VETRA__VALUE_UNSIGNED && b.kind == VETRA__VALUE_UNSIGNED)
      return a.as.u < b.as.u ? -1 : a.as.u > b.as.u;
    return vetra_sign(vetra_number(a), vetra_number(b));
  }
  if (a.kind == VETRA__VALUE_FLOAT || b.kind == VETRA__VALUE_FLOAT)
    return 2;
  // Addresses: pointers, strings, and integers such as a C++ NULL.
  const uintptr_t x = vetra_address(a), y = vetra_address(b);
  return x < y ? -1 : x > y;
}

// Whether the order satisfies the operator's text; false for an operator
// that is not a comparison.
static bool vetra_order_holds(int order, const char* op, bool* known) {
  *known = true;
  if (strcmp(op, "==") == 0)
    return order == 0;
  // Also true for order 2, which is how NaN != NaN holds.
  if (strcmp(op, "!=") == 0)
    return order != 0;
  if (strcmp(op, "<") == 0)
    return order == -1;
  // The orders are listed one by one so that 2 is left out.
  if (strcmp(op, "<=") == 0)
    return order == -1 || order == 0;
  if (strcmp(op, ">") == 0)
    return order == 1;
  // Testing for order >= 0 would let the unordered 2 through.
  if (strcmp(op, ">=") == 0)
    return order == 1 || order == 0;
  *known = false;
  return false;
}

extern "C" bool vetra__value_holds(const char* op, VetraDetailValue a, VetraDetailValue b) {
  bool known = true;
  return vetra_order_holds(vetra_compare_values(a, b), op, &known);
}

static void vetra_compare_and_report(bool fatal, const char* file, int line, const char* a_text, const char* op,
                                     const char* b_text, VetraDetailValue a, VetraDetailValue b) {
  bool known = true;
  if (vetra_order_holds(vetra_compare_values(a, b), op, &known)) {
    vetra_pending_clear();
    return;
  }
  char* message = vetra_values_message(a_text, op, b_text, a, b);
  if (!known) {
    char* with_reason = vetra_format("%s: %s is not a comparison", message != NULL ? message : "assertion failed", op);
    free(message);
    message = with_reason;
  }
  vetra_check_report(fatal, file, line, message);
}

extern "C" void vetra__check_str(bool fatal, const char* file, int line, const char* a_text, const char* op,
                                 const char* b_text, const char* a, const char* b) {
  vetra_compare_and_report(fatal, file, line, a_text, op, b_text, vetra__value_c_string(a), vetra__value_c_string(b));
}

extern "C" void vetra__check_str_at(const char* site, int where, const char* a, const char* b) {
  const VetraSite at = vetra_site(site);
  vetra_compare_and_report((where & VETRA__SITE_FATAL) != 0, at.file, where / VETRA_WHERE_LINE_, at.a_text, at.op, at.b_text,
                           vetra__value_c_string(a), vetra__value_c_string(b));
}

extern "C" void vetra__check_value_at(const char* site, int where, const VetraDetailValue* a, const VetraDetailValue* b) {
  const VetraSite at = vetra_site(site);
  vetra_compare_and_report((where & VETRA__SITE_FATAL) != 0, at.file, where / VETRA_WHERE_LINE_, at.a_text, at.op, at.b_text, *a, *b);
}

extern "C" void vetra__check_carried_at(const char* site, int where, int kinds, uint64_t a, uint64_t b) {
  const VetraSite at = vetra_site(site);
  vetra_compare_and_report((where & VETRA__SITE_FATAL) != 0, at.file, where / VETRA_WHERE_LINE_, at.a_text, at.op, at.b_text,
                           vetra_carried(kinds % VETRA_CARRIED_B_KIND_, a),
                           vetra_carried(kinds / VETRA_CARRIED_B_KIND_ % VETRA_CARRIED_B_KIND_, b));
}

extern "C" void vetra__check_value(bool fatal, const char* file, int line, const char* a_text, const char* op,
                                   const char* b_text, VetraDetailValue a, VetraDetailValue b) {
  vetra_compare_and_report(fatal, file, line, a_text, op, b_text, a, b);
}

// Up to four bytes either side of the first difference, the differing byte
// in brackets, then the same bytes as a hex dump's text column: printable
// ASCII as itself, any other byte as '.'.
static void vetra_hex_window(const unsigned char* bytes, size_t size, size_t at, char* out) {
  const size_t from = at > 4 ? at - 4 : 0;
  const size_t to = size - at > 5 ? at + 5 : size;
  for (size_t i = from; i < to; ++i)
    out += sprintf(out, i == at ? "%s[%02x]" : "%s%02x", i == from ? "" : " ", bytes[i]);
  out += sprintf(out, " |");
  for (size_t i = from; i < to; ++i)
    *out++ = bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '.';
  sprintf(out, "|");
}

// "assertion failed: A == B in SIZE bytes (values)".
static char* vetra_memory_message(const char* a_text, const char* b_text, const char* size_text, const char* values) {
  char* expression = vetra_expression_text(a_text, "==", b_text);
  char* size = vetra_operand_text(vetra_last_operand(size_text), "==");
  char* message = expression != NULL && size != NULL
                      ? vetra_format("assertion failed: %s in %s bytes (%s)", expression, size, values)
                      : NULL;
  free(expression);
  free(size);
  return message;
}

extern "C" bool vetra__memory_holds(const void* a, const void* b, size_t size) {
  return size == 0 || a == b || (a != NULL && b != NULL && memcmp(a, b, size) == 0);
}

extern "C" void vetra__check_memory(bool fatal, const char* file, int line, const char* a_text, const char* b_text,
                                    const char* size_text, const void* a, const void* b, size_t size) {
  if (size == 0 || a == b) {
    vetra_pending_clear();
    return;
  }
  if (a == NULL || b == NULL) {
    char values[32];
    snprintf(values, sizeof values, "%s == %s", a == NULL ? "NULL" : "memory", b == NULL ? "NULL" : "memory");
    vetra_check_report(fatal, file, line, vetra_memory_message(a_text, b_text, size_text, values));
    return;
  }
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  size_t at = 0;
  while (at < size && x[at] == y[at])
    ++at;
  if (at == size) {
    vetra_pending_clear();
    return;
  }
  char x_window[64], y_window[64];
  vetra_hex_window(x, size, at, x_window);
  vetra_hex_window(y, size, at, y_window);
  // On the stack: a failed check leaves by a jump, past any free.
  char values[2 * sizeof x_window + 96];
  snprintf(values, sizeof values, "first difference at offset %zu of %zu: %s against %s", at, size, x_window, y_window);
  vetra_check_report(fatal, file, line, vetra_memory_message(a_text, b_text, size_text, values));
}

// ---------------------------------------------------------------------------
// The names the 0.4.1 header's macros called.
VETRA_FORMER_NAME(vetra_check_failed_int, vetra__check_failed_int)
VETRA_FORMER_NAME(vetra_expect_failed_int, vetra__expect_failed_int)
VETRA_FORMER_NAME(vetra_check_failed_int64, vetra__check_failed_int64)
VETRA_FORMER_NAME(vetra_expect_failed_int64, vetra__expect_failed_int64)
VETRA_FORMER_NAME(vetra_check_failed_uint64, vetra__check_failed_uint64)
VETRA_FORMER_NAME(vetra_expect_failed_uint64, vetra__expect_failed_uint64)
VETRA_FORMER_NAME(vetra_check_failed_double, vetra__check_failed_double)
VETRA_FORMER_NAME(vetra_expect_failed_double, vetra__expect_failed_double)
VETRA_FORMER_NAME(vetra_check_failed_near, vetra__check_failed_near)
VETRA_FORMER_NAME(vetra_expect_failed_near, vetra__expect_failed_near)
VETRA_FORMER_NAME(vetra_check_failed_ptr, vetra__check_failed_ptr)
VETRA_FORMER_NAME(vetra_expect_failed_ptr, vetra__expect_failed_ptr)
VETRA_FORMER_NAME(vetra_check_failed_null, vetra__check_failed_null)
VETRA_FORMER_NAME(vetra_expect_failed_null, vetra__expect_failed_null)
VETRA_FORMER_NAME(vetra_check_failed_message, vetra__check_failed_message)
VETRA_FORMER_NAME(vetra_expect_failed_message, vetra__expect_failed_message)
VETRA_FORMER_NAME(vetra_check_failed_int_at, vetra__check_failed_int_at)
VETRA_FORMER_NAME(vetra_expect_failed_int_at, vetra__expect_failed_int_at)
VETRA_FORMER_NAME(vetra_check_failed_int64_at, vetra__check_failed_int64_at)
VETRA_FORMER_NAME(vetra_expect_failed_int64_at, vetra__expect_failed_int64_at)
VETRA_FORMER_NAME(vetra_check_failed_uint64_at, vetra__check_failed_uint64_at)
VETRA_FORMER_NAME(vetra_expect_failed_uint64_at, vetra__expect_failed_uint64_at)
VETRA_FORMER_NAME(vetra_check_failed_double_at, vetra__check_failed_double_at)
VETRA_FORMER_NAME(vetra_expect_failed_double_at, vetra__expect_failed_double_at)
VETRA_FORMER_NAME(vetra_check_failed_ptr_at, vetra__check_failed_ptr_at)
VETRA_FORMER_NAME(vetra_expect_failed_ptr_at, vetra__expect_failed_ptr_at)
VETRA_FORMER_NAME(vetra_check_str_ex, vetra__check_str)
VETRA_FORMER_NAME(vetra_check_memory_ex, vetra__check_memory)
VETRA_FORMER_NAME(vetra_check_value_ex, vetra__check_value)
VETRA_FORMER_NAME(vetra_check_value_at, vetra__check_value_at)
VETRA_FORMER_NAME(vetra_check_carried_at, vetra__check_carried_at)
VETRA_FORMER_NAME(vetra_check_str_at, vetra__check_str_at)
VETRA_FORMER_NAME(vetra_check_failed_truth, vetra__check_failed_truth)
VETRA_FORMER_NAME(vetra_value_holds, vetra__value_holds)
VETRA_FORMER_NAME(vetra_memory_holds, vetra__memory_holds)
VETRA_FORMER_NAME(vetra_check_note, vetra__check_note)
