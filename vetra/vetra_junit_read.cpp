// vetra: the reader of JUnit XML reports. A byte-at-a-time tokenizer over
// the whole file in one pass, which keeps only the name and time attributes
// of <testcase> elements (each bounded) and a stack of open elements' name
// hashes, so that no input, however large or malformed, costs more than
// the caps of vetra_junit_read.h; and the table of what it kept.
#include "vetra/vetra_junit_read.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Decoding.

static size_t vetra_utf8_put(char* out, uint32_t c) {
  // The buffer needs room for four bytes, and c must be at most 0x10FFFF, which
  // vetra_reference_value ensures. The lead byte's high bits tell the length and each later byte
  // carries six bits: 0xE9 becomes C3 A9, 0x20AC becomes E2 82 AC.
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// The character a reference [at, at + size) names ("#65", "#x41", "amp"),
// or false when it names none.
static bool vetra_reference_value(const char* at, size_t size, uint32_t* c) {
  static const struct {
    const char* name;
    char value;
  } named[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  if (size >= 2 && at[0] == '#') {
    const bool hex = at[1] == 'x';
    const size_t first = hex ? 2 : 1;
    // A "#" or "#x" without digits names nothing. The limit of eight digits keeps value from
    // wrapping: eight hex digits reach 0xFFFFFFFF at most, which the range check below then
    // refuses.
    if (first == size || size - first > 8)
      return false;
    uint32_t value = 0;
    for (size_t i = first; i < size; ++i) {
      const char d = at[i];
      uint32_t digit;
      if (d >= '0' && d <= '9')
        digit = static_cast<uint32_t>(d - '0');
      else if (hex && d >= 'a' && d <= 'f')
        digit = static_cast<uint32_t>(d - 'a' + 10);
      else if (hex && d >= 'A' && d <= 'F')
        digit = static_cast<uint32_t>(d - 'A' + 10);
      else
        return false;
      value = value * (hex ? 16 : 10) + digit;
    }
    // NUL, the surrogate halves and what lies past the last Unicode code point are no XML
    // characters. Refusing them also keeps a zero byte out of the decoded names.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
      return false;
    *c = value;
    return true;
  }
  for (const auto& n : named) {
    // The lengths must agree first, since the bytes at `at` are not null-terminated and a mere
    // prefix must not match.
    if (strlen(n.name) == size && memcmp(n.name, at, size) == 0) {
      *c = static_cast<unsigned char>(n.value);
      return true;
    }
  }
  return false;
}

// Decodes in place and returns the new length, without adding a terminator. Writing cannot
// overtake reading, as no step writes more bytes than it consumed. Decoded bytes are not scanned
// again: "&amp;lt;" gives "&lt;", and "&#10;" stays a line feed although a raw one becomes a
// space.
size_t vetra_xml_attribute_decode(char* text, size_t length) {
  size_t out = 0;
  for (size_t at = 0; at < length;) {
    const char c = text[at];
    if (c == '\r' || c == '\n' || c == '\t') {
      // A line end of two bytes is one, as XML reads it.
      at += c == '\r' && at + 1 < length && text[at + 1] == '\n' ? 2 : 1;
      text[out++] = ' ';
      continue;
    }
    if (c == '&') {
      // No reference is longer than "&#x10FFFF;": the search stops there.
      const size_t rest = length - at - 1;
      const char* end = static_cast<const char*>(memchr(text + at + 1, ';', rest < 10 ? rest : 10));
      uint32_t value = 0;
      if (end != NULL &&
          vetra_reference_value(text + at + 1, static_cast<size_t>(end - (text + at + 1)), &value)) {
        // No reference is shorter than the bytes it stands for.
        char bytes[4];
        const size_t n = vetra_utf8_put(bytes, value);
        memcpy(text + out, bytes, n);
        out += n;
        at = static_cast<size_t>(end - text) + 1;
        continue;
      }
    }
    // An '&' that begins no readable reference is kept as it stands, so "a&b" decodes to itself
    // instead of failing the report.
    text[out++] = c;
    ++at;
  }
  return out;
}

// ---------------------------------------------------------------------------
// The table.

static uint64_t vetra_name_hash(const char* name, size_t length) {
  // Unsigned arithmetic wraps modulo 2^64 here by design, and the cast below makes the hash the
  // same whether plain char is signed or not.
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < length; ++i)
    h = (h ^ static_cast<unsigned char>(name[i])) * 0x100000001b3ull;
  return h;
}

// Linear probing: gives the slot that holds the name, or the empty one where it belongs. room must
// be a power of two for the mask to work (after slot 63 of 64 comes slot 0), and one slot must be
// empty, or the search for an absent name would not end.
static VetraJunitCase* vetra_slot_of(VetraJunitCase* slots, size_t room, const char* name, size_t length) {
  size_t i = static_cast<size_t>(vetra_name_hash(name, length)) & (room - 1);
  while (slots[i].name != NULL && (slots[i].length != length || memcmp(slots[i].name, name, length) != 0))
    i = (i + 1) & (room - 1);
  return &slots[i];
}

// The name must be in decoded form, as the table stores it. The result points into the slots, so
// it holds only until a testcase is added or the table is freed.
const VetraJunitCase* vetra_junit_find(const VetraJunitCases* cases, const char* name, size_t length) {
  if (cases->room == 0)
    return NULL;
  const VetraJunitCase* slot = vetra_slot_of(cases->slots, cases->room, name, length);
  return slot->name != NULL ? slot : NULL;
}

// Entries are placed anew because their slot depends on room. The names themselves move by
// pointer, so only the old array is freed. When calloc fails the old table is still whole.
static bool vetra_cases_grow(VetraJunitCases* cases) {
  const size_t room = cases->room != 0 ? 2 * cases->room : 64;
  VetraJunitCase* slots = static_cast<VetraJunitCase*>(calloc(room, sizeof *slots));
  if (slots == NULL)
    return false;
  for (size_t i = 0; i < cases->room; ++i)
    if (cases->slots[i].name != NULL)
      *vetra_slot_of(slots, room, cases->slots[i].name, cases->slots[i].length) = cases->slots[i];
  free(cases->slots);
  cases->slots = slots;
  cases->room = room;
  return true;
}

// False when memory ran out; a testcase past the caps is left out, noted.
static bool vetra_cases_add(VetraJunitCases* cases, const char* name, size_t length, bool timed, uint64_t time,
                            bool failed) {
  // Looked up before the caps are checked, so that a repeat of a name already kept still adds its
  // time and its failure once the table is full.
  VetraJunitCase* slot = cases->room != 0 ? vetra_slot_of(cases->slots, cases->room, name, length) : NULL;
  if (slot == NULL || slot->name == NULL) {
    if (cases->count >= VETRA_JUNIT_CASES_MAX || cases->kept + length > VETRA_JUNIT_KEPT_MAX) {
      cases->cut = true;
      return true;
    }
    // Keeps the table at most half full, which leaves vetra_slot_of its empty slot. With 64 slots
    // the 32nd name still fits (2 * 32 = 64), and the 33rd doubles the room to 128.
    if (2 * (cases->count + 1) > cases->room) {
      if (!vetra_cases_grow(cases))
        return false;
    }
    // Searched again, since growing moves every entry and an empty table gave no slot at all.
    slot = vetra_slot_of(cases->slots, cases->room, name, length);
    // A null name is what marks a slot as empty, so a failed allocation leaves the slot unused and
    // the counters true.
    slot->name = static_cast<char*>(malloc(length + 1));
    if (slot->name == NULL)
      return false;
    memcpy(slot->name, name, length);
    slot->name[length] = '\0';
    slot->length = length;
    cases->count++;
    cases->kept += length;
  }
  // Testcases of the same name share one slot: their times add up and timed counts them, so
  // time_sum / timed is their mean. Both stop together at the counter's limit, and a testcase
  // without a readable time changes neither.
  if (timed && slot->timed < UINT32_MAX) {
    slot->time_sum += time;
    slot->timed++;
  }
  // Counts names with a failure, not failures: a name that failed twice adds one, and a later pass
  // does not take it back.
  if (failed && !slot->failed) {
    slot->failed = true;
    cases->failed++;
  }
  return true;
}

// Empty slots hold null names, which free ignores. Zeroing the table afterwards makes a second
// call harmless and lets vetra_junit_find answer null.
void vetra_junit_cases_free(VetraJunitCases* cases) {
  for (size_t i = 0; i < cases->room; ++i)
    free(cases->slots[i].name);
  free(cases->slots);
  memset(cases, 0, sizeof *cases);
}

// A time attribute: a decimal number of seconds ("1", "0.25", "1.5e-3"),
// at most 10^9; anything else (a sign, NaN, a comma) does not read.
static bool vetra_time_value(const char* text, size_t length, uint64_t* nanoseconds) {
  while (length > 0 && text[0] == ' ') {
    ++text;
    --length;
  }
  while (length > 0 && text[length - 1] == ' ')
    --length;
  // The limit of 40 is what copy holds beside its terminator.
  if (length == 0 || length > 40)
    return false;
  char copy[41];
  size_t digits = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    // A sign passes only right after the exponent's letter. Together with the check below this
    // keeps out what strtod would accept by itself, such as "-1", "nan", "inf" and "0x10".
    const bool exponent_sign = (c == '-' || c == '+') && i > 0 && (text[i - 1] == 'e' || text[i - 1] == 'E');
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c != '.' && c != 'e' && c != 'E' && !exponent_sign)
      return false;
    copy[i] = c;
  }
  copy[length] = '\0';
  if (digits == 0)
    return false;
  // Plain decimals are read exactly, to the nanosecond, so that equal
  // times in the file are equal here.
  const size_t whole = strspn(copy, "0123456789");
  // Takes digits with at most one point. Something like "1.2.3" falls through to strtod, which
  // stops at the second point, and the check of end refuses it.
  if (strpbrk(copy, "eE") == NULL && (copy[whole] == '\0' || copy[whole] == '.') &&
      strspn(copy + whole + (copy[whole] == '.'), "0123456789") == strlen(copy + whole + (copy[whole] == '.'))) {
    // Ten whole digits and the nine of the fraction stay below 10^19, which fits in 64 bits; more
    // could wrap before the limit is checked.
    if (whole > 10)
      return false;
    uint64_t ns = 0;
    for (size_t i = 0; i < whole; ++i)
      ns = ns * 10 + static_cast<uint64_t>(copy[i] - '0');
    const char* fraction = copy[whole] == '.' ? copy + whole + 1 : "";
    // Runs nine times whatever the fraction's length, padding with zeros and dropping digits past
    // the ninth: "0.25" ends as 250000000 and "1" as 1000000000.
    for (size_t i = 0; i < 9; ++i) {
      ns = ns * 10 + (*fraction != '\0' ? static_cast<uint64_t>(*fraction - '0') : 0);
      if (*fraction != '\0')
        ++fraction;
    }
    if (ns > 1000000000ull * 1000000000ull)
      return false;
    *nanoseconds = ns;
    return true;
  }
  char* end = NULL;
  // Only forms with an exponent get a value here: "1.5e-3" gives 1500000, rounded to the nearest
  // nanosecond. "1e" is refused because strtod stops before the 'e', and "1e999" because it is
  // above the limit.
  const double seconds = strtod(copy, &end);
  if (digits == 0 || *end != '\0' || !(seconds >= 0) || seconds > 1e9)
    return false;
  *nanoseconds = static_cast<uint64_t>(seconds * 1e9 + 0.5);
  return true;
}

// ---------------------------------------------------------------------------
// The tokenizer.

typedef enum {
  VETRA_XML_TEXT,
  VETRA_XML_OPEN,         // after '<'
  VETRA_XML_MARKUP,       // after "<!", deciding between a comment, CDATA and a declaration
  VETRA_XML_COMMENT,
  VETRA_XML_CDATA,
  VETRA_XML_DECLARATION,  // <!DOCTYPE ...>, with its internal subset
  VETRA_XML_PI,           // <? ... ?>
  VETRA_XML_START_NAME,
  VETRA_XML_END_NAME,
  VETRA_XML_END_AFTER,    // blanks after an end tag's name
  VETRA_XML_IN_TAG,
  VETRA_XML_EMPTY_CLOSE,  // after '/' in a start tag
  VETRA_XML_ATTR_NAME,
  VETRA_XML_ATTR_EQUALS,  // after an attribute's name
  VETRA_XML_ATTR_QUOTE,   // after '='
  VETRA_XML_ATTR_VALUE,
} VetraXmlState;

// The depth bounds the stack held inside the parser, at eight bytes a level. A word must hold the
// longest text it is compared with, "testcase" for names and "[CDATA[" for markup.
enum { VETRA_XML_DEPTH_MAX = 1024, VETRA_XML_WORD = 16 };

// An attribute's value as raw bytes, neither decoded nor null-terminated. given tells an empty
// attribute from an absent one; a too_long value holds just its beginning and is not used.
typedef struct {
  char* text;
  size_t size;
  size_t room;
  bool too_long;
  bool given;
} VetraXmlValue;

// Everything remembered between two bytes is in here, so the input may be cut at any point, even
// inside a tag or a reference. A zeroed parser stands in VETRA_XML_TEXT with no element open.
struct VetraJunitParser_ {
  VetraJunitCases* cases;
  VetraXmlState state;
  uint64_t line;
  bool any_element;
  bool malformed;
  char why[128];
  // The markup being read: how far a terminator is matched, a declaration's
  // bracket depth, and the first bytes after "<!".
  size_t matched;
  uint32_t brackets;
  char word[VETRA_XML_WORD];
  size_t word_size;
  // The tag being read.
  uint64_t name_hash;
  char tag[VETRA_XML_WORD];  // its name's first bytes
  // Counts the whole name, also the bytes that tag had no room for, so a longer name cannot pass
  // for a word that it merely begins with.
  size_t tag_size;
  char attr[VETRA_XML_WORD];
  size_t attr_size;
  char quote;
  VetraXmlValue* value;  // where the attribute's value goes, or null
  VetraXmlValue name;
  VetraXmlValue time;
  // The open elements, and the testcase among them.
  uint64_t stack[VETRA_XML_DEPTH_MAX];
  size_t depth;
  size_t case_depth;  // depth of the open testcase, 0 for none
  bool case_failed;
  VetraXmlValue case_name;
  VetraXmlValue case_time;
};

// Keeps the first fault's reason and line. It returns false so that callers can return its result
// directly.
static bool vetra_xml_fault(VetraJunitParser* p, const char* what) {
  if (!p->malformed)
    snprintf(p->why, sizeof p->why, "malformed XML at line %llu (%s)", static_cast<unsigned long long>(p->line),
             what);
  p->malformed = true;
  return false;
}

// False means that memory ran out. A value past the limit returns true and its further bytes are
// dropped, so that one huge name does not fail the whole report.
static bool vetra_value_add(VetraJunitParser* p, VetraXmlValue* v, char c) {
  if (v->too_long)
    return true;
  if (v->size == VETRA_JUNIT_NAME_MAX) {
    v->too_long = true;
    return true;
  }
  if (v->size == v->room) {
    const size_t room = v->room != 0 ? 2 * v->room : 256;
    char* text = static_cast<char*>(realloc(v->text, room));
    if (text == NULL) {
      snprintf(p->why, sizeof p->why, "%s", "out of memory");
      p->malformed = true;
      return false;
    }
    v->text = text;
    v->room = room;
  }
  v->text[v->size++] = c;
  return true;
}

// Leaves text and room alone, so the buffer serves the next tag without a new allocation.
static void vetra_value_clear(VetraXmlValue* v) {
  v->size = 0;
  v->too_long = false;
  v->given = false;
}

static bool vetra_word_is(const char* word, size_t size, const char* what) {
  return strlen(what) == size && memcmp(word, what, size) == 0;
}

// Names are split at delimiters and not checked against XML's own rules: any other byte passes,
// including those of UTF-8 sequences.
static bool vetra_name_byte(char c) {
  return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '>' && c != '/' && c != '=' && c != '<' &&
         c != '"' && c != '\'' && c != '\0';
}

static bool vetra_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Exchanges the buffers along with the sizes, so each buffer keeps exactly one owner and
// vetra_junit_parser_free frees it once.
static void vetra_swap_values(VetraXmlValue* a, VetraXmlValue* b) {
  const VetraXmlValue kept = *a;
  *a = *b;
  *b = kept;
}

// A testcase that ended: kept when it has a name that is not too long.
static bool vetra_case_commit(VetraJunitParser* p, VetraXmlValue* name, const VetraXmlValue* time, bool failed) {
  // A testcase without a name is dropped silently, while one with an overlong name sets cut, which
  // vetra_junit_read turns into a warning.
  if (!name->given || name->too_long) {
    if (name->too_long)
      p->cases->cut = true;
    return true;
  }
  // Decoding overwrites the raw bytes while size keeps the raw length, so a value must not be
  // committed twice.
  const size_t length = vetra_xml_attribute_decode(name->text, name->size);
  uint64_t ns = 0;
  bool timed = false;
  if (time->given && !time->too_long) {
    char* text = time->text;
    timed = vetra_time_value(text, vetra_xml_attribute_decode(text, time->size), &ns);
  }
  if (!vetra_cases_add(p->cases, name->text != NULL ? name->text : "", length, timed, ns, failed)) {
    snprintf(p->why, sizeof p->why, "%s", "out of memory");
    p->malformed = true;
    return false;
  }
  return true;
}

// A start tag that ended, empty (<x/>) or not.
static bool vetra_start_tag(VetraJunitParser* p, bool empty) {
  p->any_element = true;
  const bool testcase = vetra_word_is(p->tag, p->tag_size, "testcase");
  // A failure or an error directly in the open testcase fails it.
  if (p->case_depth != 0 && p->depth == p->case_depth &&
      (vetra_word_is(p->tag, p->tag_size, "failure") || vetra_word_is(p->tag, p->tag_size, "error")))
    p->case_failed = true;
  // A testcase inside an open testcase is treated as an ordinary element. An empty one has no
  // children that could fail it, so it is committed at once as passed.
  if (testcase && p->case_depth == 0) {
    if (empty)
      return vetra_case_commit(p, &p->name, &p->time, false);
    // The start tags of the testcase's children clear name and time, so its own values are set
    // aside until its end tag.
    vetra_swap_values(&p->case_name, &p->name);
    vetra_swap_values(&p->case_time, &p->time);
    // This is the depth once the push below is done. Under <testsuites><testsuite> a testcase gets
    // 3, so a <failure> that arrives at depth 3 is its direct child, and one inside its
    // <system-out> arrives at 4 and does not count.
    p->case_depth = p->depth + 1;
    p->case_failed = false;
  }
  if (empty)
    return true;
  if (p->depth == VETRA_XML_DEPTH_MAX)
    return vetra_xml_fault(p, "elements nested deeper than 1024");
  p->stack[p->depth++] = p->name_hash;
  return true;
}

static bool vetra_end_tag(VetraJunitParser* p) {
  if (p->depth == 0 || p->stack[p->depth - 1] != p->name_hash)
    return vetra_xml_fault(p, "an end tag that closes no open element");
  // Compared before depth drops, while it still counts the element being closed. A depth of 0 was
  // refused above, so a case_depth of 0 (none open) cannot match.
  if (p->depth == p->case_depth) {
    p->case_depth = 0;
    if (!vetra_case_commit(p, &p->case_name, &p->case_time, p->case_failed))
      return false;
  }
  --p->depth;
  return true;
}

static void vetra_tag_begins(VetraJunitParser* p) {
  p->name_hash = 0xcbf29ce484222325ull;
  p->tag_size = 0;
}

static void vetra_tag_byte(VetraJunitParser* p, char c) {
  p->name_hash = (p->name_hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  if (p->tag_size < VETRA_XML_WORD)
    p->tag[p->tag_size] = c;
  ++p->tag_size;
}

// A terminator ("-->", "]]>", "?>") matched one byte at a time.
static bool vetra_terminated(VetraJunitParser* p, char c, const char* terminator) {
  const size_t n = strlen(terminator);
  // A repeated first byte must not lose the match: in "--->" the third '-' leaves matched at 2,
  // and the '>' then ends the comment.
  if (c == terminator[p->matched]) {
    if (++p->matched == n) {
      p->matched = 0;
      return true;
    }
    return false;
  }
  // Every terminator here repeats only its first byte ("--", "]]").
  p->matched = c == terminator[0] ? (p->matched > 0 && terminator[1] == terminator[0] ? p->matched : 1) : 0;
  return false;
}

static bool vetra_markup_byte(VetraJunitParser* p, char c) {
  p->word[p->word_size++] = c;
  if (p->word_size == 2 && memcmp(p->word, "--", 2) == 0) {
    p->state = VETRA_XML_COMMENT;
    p->matched = 0;
    return true;
  }
  if (p->word_size == 7 && memcmp(p->word, "[CDATA[", 7) == 0) {
    p->state = VETRA_XML_CDATA;
    p->matched = 0;
    return true;
  }
  // Waits while the bytes so far could still begin a comment or CDATA, so word never holds more
  // than seven. "<!DOCTYPE" is decided at its 'D', and "<!-x" at the 'x'.
  const bool comment_so_far = memcmp(p->word, "--", p->word_size < 2 ? p->word_size : 2) == 0;
  const bool cdata_so_far = memcmp(p->word, "[CDATA[", p->word_size < 7 ? p->word_size : 7) == 0;
  if (!comment_so_far && !cdata_so_far) {
    p->state = VETRA_XML_DECLARATION;
    p->brackets = 0;
    // The bytes in word do not pass through the declaration state, so a bracket among them is
    // counted here: "<![I" enters it with brackets at 1.
    for (size_t i = 0; i < p->word_size; ++i)
      if (p->word[i] == '[')
        ++p->brackets;
    if (c == '>' && p->brackets == 0)
      p->state = VETRA_XML_TEXT;
  }
  return true;
}

static bool vetra_attribute_ends(VetraJunitParser* p) {
  p->value = NULL;
  p->state = VETRA_XML_IN_TAG;
  return true;
}

// One byte in the state it finds; a byte that ends a name is read again in
// the state that follows.
static bool vetra_xml_state(VetraJunitParser* p, char c) {
  switch (p->state) {
    case VETRA_XML_TEXT:
      if (c == '<')
        p->state = VETRA_XML_OPEN;
      return true;
    case VETRA_XML_OPEN:
      if (c == '!') {
        p->state = VETRA_XML_MARKUP;
        p->word_size = 0;
      } else if (c == '?') {
        p->state = VETRA_XML_PI;
        p->matched = 0;
      } else if (c == '/') {
        p->state = VETRA_XML_END_NAME;
        vetra_tag_begins(p);
      } else if (vetra_name_byte(c)) {
        p->state = VETRA_XML_START_NAME;
        vetra_tag_begins(p);
        vetra_tag_byte(p, c);
        // Without this, a testcase lacking a time attribute would take over the one of an earlier
        // tag.
        vetra_value_clear(&p->name);
        vetra_value_clear(&p->time);
      } else {
        return vetra_xml_fault(p, "a '<' that begins no markup");
      }
      return true;
    case VETRA_XML_MARKUP:
      return vetra_markup_byte(p, c);
    case VETRA_XML_COMMENT:
      if (vetra_terminated(p, c, "-->"))
        p->state = VETRA_XML_TEXT;
      return true;
    case VETRA_XML_CDATA:
      if (vetra_terminated(p, c, "]]>"))
        p->state = VETRA_XML_TEXT;
      return true;
    case VETRA_XML_PI:
      if (vetra_terminated(p, c, "?>"))
        p->state = VETRA_XML_TEXT;
      return true;
    case VETRA_XML_DECLARATION:
      // A '>' inside the internal subset's brackets closes an inner declaration, not the DOCTYPE
      // itself.
      if (c == '[')
        ++p->brackets;
      else if (c == ']' && p->brackets > 0)
        --p->brackets;
      else if (c == '>' && p->brackets == 0)
        p->state = VETRA_XML_TEXT;
      return true;
    case VETRA_XML_START_NAME:
      if (vetra_name_byte(c)) {
        vetra_tag_byte(p, c);
        return true;
      }
      // The byte that ended the name has a meaning of its own: in "<testcase>" the '>' also ends
      // the tag. The state set here does not hand the byte on again, so the call goes one level
      // deep.
      p->state = VETRA_XML_IN_TAG;
      return vetra_xml_state(p, c);
    case VETRA_XML_IN_TAG:
      if (vetra_blank(c))
        return true;
      if (c == '>') {
        p->state = VETRA_XML_TEXT;
        return vetra_start_tag(p, false);
      }
      if (c == '/') {
        p->state = VETRA_XML_EMPTY_CLOSE;
        return true;
      }
      if (!vetra_name_byte(c))
        return vetra_xml_fault(p, "a stray character in a tag");
      p->state = VETRA_XML_ATTR_NAME;
      p->attr[0] = c;
      p->attr_size = 1;
      return true;
    case VETRA_XML_EMPTY_CLOSE:
      if (c != '>')
        return vetra_xml_fault(p, "a '/' in a tag not followed by '>'");
      p->state = VETRA_XML_TEXT;
      return vetra_start_tag(p, true);
    case VETRA_XML_ATTR_NAME:
      if (vetra_name_byte(c)) {
        if (p->attr_size < VETRA_XML_WORD)
          p->attr[p->attr_size] = c;
        ++p->attr_size;
        return true;
      }
      p->state = VETRA_XML_ATTR_EQUALS;
      return vetra_xml_state(p, c);
    case VETRA_XML_ATTR_EQUALS:
      if (vetra_blank(c))
        return true;
      if (c != '=')
        return vetra_xml_fault(p, "an attribute without a value");
      p->state = VETRA_XML_ATTR_QUOTE;
      return true;
    case VETRA_XML_ATTR_QUOTE: {
      if (vetra_blank(c))
        return true;
      if (c != '"' && c != '\'')
        return vetra_xml_fault(p, "an attribute value without quotes");
      p->quote = c;
      p->state = VETRA_XML_ATTR_VALUE;
      p->value = NULL;
      // Other attributes leave value null: their bytes are still scanned for the closing quote,
      // but nothing is stored.
      if (vetra_word_is(p->tag, p->tag_size, "testcase")) {
        if (vetra_word_is(p->attr, p->attr_size, "name"))
          p->value = &p->name;
        else if (vetra_word_is(p->attr, p->attr_size, "time"))
          p->value = &p->time;
      }
      if (p->value != NULL) {
        // The last of a repeated attribute counts.
        vetra_value_clear(p->value);
        p->value->given = true;
      }
      return true;
    }
    case VETRA_XML_ATTR_VALUE:
      // The other kind of quote is plain data here, as in name="it's".
      if (c == p->quote)
        return vetra_attribute_ends(p);
      if (c == '<')
        return vetra_xml_fault(p, "a '<' in an attribute value");
      return p->value == NULL || vetra_value_add(p, p->value, c);
    case VETRA_XML_END_NAME:
      if (vetra_name_byte(c)) {
        vetra_tag_byte(p, c);
        return true;
      }
      p->state = VETRA_XML_END_AFTER;
      return vetra_xml_state(p, c);
    case VETRA_XML_END_AFTER:
      if (vetra_blank(c))
        return true;
      // The test of tag_size refuses "</>", which has no name.
      if (c != '>' || p->tag_size == 0)
        return vetra_xml_fault(p, "a stray character in an end tag");
      p->state = VETRA_XML_TEXT;
      return vetra_end_tag(p);
  }
  return true;
}

static bool vetra_xml_byte(VetraJunitParser* p, char c) {
  // Counted before the byte is handled, so a fault raised by a line feed names the line after it.
  if (c == '\n')
    ++p->line;
  if (c == '\0')
    return vetra_xml_fault(p, "a NUL byte");
  return vetra_xml_state(p, c);
}

// The table is borrowed: it must outlive the parser, and freeing the parser leaves it to its
// owner.
VetraJunitParser* vetra_junit_parser_new(VetraJunitCases* into) {
  VetraJunitParser* p = static_cast<VetraJunitParser*>(calloc(1, sizeof *p));
  if (p == NULL)
    return NULL;
  p->cases = into;
  p->line = 1;
  return p;
}

// Stops at the first fault, and any later call then consumes nothing and returns false again.
bool vetra_junit_parser_feed(VetraJunitParser* p, const char* data, size_t size) {
  for (size_t i = 0; i < size && !p->malformed; ++i)
    vetra_xml_byte(p, data[i]);
  return !p->malformed;
}

bool vetra_junit_parser_end(VetraJunitParser* p) {
  // The reason is already set, by a fault or by memory running out, and must not be replaced.
  if (p->malformed)
    return false;
  // These checks find what no single byte can show: a report cut off inside a tag, one cut off
  // between tags, and an empty file.
  if (p->state != VETRA_XML_TEXT)
    return vetra_xml_fault(p, "the file ends inside markup");
  if (p->depth != 0)
    return vetra_xml_fault(p, "the file ends before its elements are closed");
  if (!p->any_element)
    return vetra_xml_fault(p, "no element");
  return true;
}

const char* vetra_junit_parser_why(const VetraJunitParser* p) { return p->why; }

void vetra_junit_parser_free(VetraJunitParser* p) {
  if (p == NULL)
    return;
  free(p->name.text);
  free(p->time.text);
  free(p->case_name.text);
  free(p->case_time.text);
  free(p);
}

// ---------------------------------------------------------------------------
// The file.

bool vetra_junit_read(const char* path, VetraJunitCases* cases) {
  // Done before anything can fail, so the caller may free the table whatever the result.
  memset(cases, 0, sizeof *cases);
  const int fd = vetra_retry([&] { return open(path, O_RDONLY | O_CLOEXEC); });
  if (fd < 0) {
    // Saved at once, since the calls that follow may change errno.
    const int error = errno;
    vetra_log_line(VETRA_LOG_ERROR, "unable to read the JUnit report '%s': %s (%d)", path, strerror(error), error);
    return false;
  }
  VetraJunitParser* p = vetra_junit_parser_new(cases);
  char* buffer = static_cast<char*>(malloc(65536));
  int error = p == NULL || buffer == NULL ? ENOMEM : 0;
  bool fed = error == 0;
  while (fed) {
    const ssize_t got = vetra_read(fd, buffer, 65536);
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0)
      break;
    fed = vetra_junit_parser_feed(p, buffer, static_cast<size_t>(got));
  }
  close(fd);
  free(buffer);
  bool read = false;
  // A read or allocation error comes first: the parser may be null then, and input that was cut
  // short would otherwise be reported as malformed.
  if (error != 0)
    vetra_log_line(VETRA_LOG_ERROR, "unable to read the JUnit report '%s': %s (%d)", path, strerror(error), error);
  else if (!vetra_junit_parser_end(p))
    vetra_log_line(VETRA_LOG_ERROR, "unable to read the JUnit report '%s': %s", path, vetra_junit_parser_why(p));
  else
    read = true;
  vetra_junit_parser_free(p);
  // All or nothing: a report that fails midway leaves an empty table, not the testcases read up to
  // there. Names dropped at the caps are no failure and only bring a warning.
  if (!read)
    vetra_junit_cases_free(cases);
  else if (cases->cut)
    vetra_log_line(VETRA_LOG_WARNING, "the JUnit report '%s' holds more than vetra keeps: some testcases are left out",
                   path);
  return read;
}
