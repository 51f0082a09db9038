// vetra: what the JUnit and TAP reports share, from the same outcome records.
//
// Every byte of a name or a capture reaches the report as text that a
// strict parser accepts: markup is escaped, and what XML 1.0 (or a TAP line)
// cannot hold, such as control bytes or invalid UTF-8, is written as a
// visible \xNN escape. A configuration's capture is read once for every
// report, as much of it as the reports keep (2 MiB and a byte); failed
// tries' captures and standard output are streamed from their files. A
// report file is written under a temporary name beside it and
// renamed when complete, so a reader never sees half of one; both happen in
// its folder, held open from the start. What the runner writes between
// forks (stream buffers, the capture's reads) is in memory the children do
// not share, so that it costs no fault per test.
#include "vetra/vetra_report_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vetra/vetra_execute.h"
#include "vetra/vetra_process.h"
#include "vetra/vetra_system.h"

// ---------------------------------------------------------------------------
// Text: UTF-8 validation and the escapes of each format.

// The length of the valid UTF-8 character at s (at most size bytes), or 0
// when the bytes there are not one. XML 1.0 also forbids the surrogates and
// U+FFFE, U+FFFF, so they count as invalid here.
static size_t vetra_utf8_length(const unsigned char* s, size_t size) {
  const unsigned char c = s[0];
  size_t length;
  uint32_t code;
  if (c < 0x80)
    return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    code = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    code = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    code = c & 0x07u;
  } else {
    return 0;
  }
  if (size < length)
    return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80)
      return 0;
    code = (code << 6) | (s[i] & 0x3Fu);
  }
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
      code == 0xFFFF)
    return 0;
  return length;
}

// Bytes that a UTF-8 character might still need when a chunk ends inside it.
static bool vetra_utf8_cut(const unsigned char* s, size_t size) {
  if (size >= 4)
    return false;
  const unsigned char c = s[0];
  const size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return size < want;
}

// The bytes each escape changes besides the control bytes, DEL and the
// bytes past ASCII; in the order of VetraEscape.
static constexpr const char* vetra_escape_specials[VETRA_ESCAPE_NAME + 1] = {
    "&<>\"'",  // XML text
    "&<>\"'",  // XML attribute
    "\\#",     // TAP
    "\\\"",    // YAML, double-quoted
    "",         // YAML, plain block
    "#",        // TAP comment
    "",         // a name in a listing
};

// The bytes each escape writes as they are: printable ASCII less its
// specials; XML text also keeps tab and newline.
typedef struct {
  bool plain[VETRA_ESCAPE_NAME + 1][256];
} VetraPlainBytes;

static constexpr VetraPlainBytes vetra_plain_bytes() {
  VetraPlainBytes t{};
  for (int e = 0; e <= VETRA_ESCAPE_NAME; ++e) {
    for (int c = 0x20; c < 0x7F; ++c)
      t.plain[e][c] = true;
    for (const char* c = vetra_escape_specials[e]; *c != '\0'; ++c)
      t.plain[e][static_cast<unsigned char>(*c)] = false;
  }
  t.plain[VETRA_ESCAPE_XML_TEXT][0x0A] = t.plain[VETRA_ESCAPE_XML_TEXT][0x09] = true;  // newline, tab
  return t;
}

static constexpr VetraPlainBytes vetra_plain = vetra_plain_bytes();

// What the scanner below looks for, sixteen bytes at once: a control byte,
// DEL or a byte past ASCII, and each byte c with (c | bits) == equal for
// one of the escape's marks. A mark may take a plain byte too (XML's first
// takes '#'), which costs a look, never a byte.
typedef struct {
  unsigned char bits;
  unsigned char equal;
} VetraMark;

static constexpr VetraMark vetra_escape_marks[VETRA_ESCAPE_NAME + 1][2] = {
    {{0x05, 0x27}, {0x02, 0x3E}},  // XML text: " # & ' and < >
    {{0x05, 0x27}, {0x02, 0x3E}},  // XML attribute
    {{0x00, '\\'}, {0x00, '#'}},   // TAP
    {{0x00, '\\'}, {0x00, '"'}},   // YAML, double-quoted
    {{0x00, 0x7F}, {0x00, 0x7F}},  // YAML, plain block: none
    {{0x00, '#'}, {0x00, 0x7F}},   // TAP comment
    {{0x00, 0x7F}, {0x00, 0x7F}},  // a name in a listing: none
};
static constexpr int vetra_mark_counts[VETRA_ESCAPE_NAME + 1] = {2, 2, 2, 2, 0, 1, 0};

// Every byte an escape does not write as it is, the scanner finds.
static constexpr bool vetra_marks_cover() {
  for (int e = 0; e <= VETRA_ESCAPE_NAME; ++e)
    for (int c = 0; c < 256; ++c) {
      bool found = c < 0x20 || c >= 0x7F;
      for (int m = 0; m < vetra_mark_counts[e]; ++m)
        found = found || (c | vetra_escape_marks[e][m].bits) == vetra_escape_marks[e][m].equal;
      if (!vetra_plain.plain[e][c] && !found)
        return false;
    }
  return true;
}
static_assert(vetra_marks_cover(), "the scanner finds every byte that an escape changes");

// What one escape writes, gathered in a page of the runner's own memory,
// so that short pieces (a line and its escaped newline) reach the stream
// in one write; a run longer than the page goes to the stream as it is.
// Without the page every piece goes to the stream.
typedef struct {
  FILE* out;
  char* bytes;
  size_t used;
} VetraStage;

enum { VETRA_STAGE_ROOM = 4096 };

// The page lies in the capture's view (below): one mapping for both.
static char* vetra_stage_page(void);

static VetraStage vetra_stage_begin(FILE* out) {
  VetraStage stage = {out, vetra_stage_page(), 0};
  return stage;
}

static void vetra_stage_flush(VetraStage* st) {
  if (st->used > 0)
    fwrite(st->bytes, 1, st->used, st->out);
  st->used = 0;
}

static void vetra_stage_put(VetraStage* st, const void* bytes, size_t size) {
  if (st->bytes == NULL || size > VETRA_STAGE_ROOM - st->used) {
    vetra_stage_flush(st);
    if (st->bytes == NULL || size >= VETRA_STAGE_ROOM) {
      fwrite(bytes, 1, size, st->out);
      return;
    }
  }
  memcpy(st->bytes + st->used, bytes, size);
  st->used += size;
}

// A byte as \xNN; a YAML double-quoted string would read that as the
// character itself, so there the backslash is doubled and readers show the
// escape.
static void vetra_hex_escape(VetraStage* out, unsigned char c, VetraEscape escape) {
  static const char digits[] = "0123456789ABCDEF";
  const char text[] = {'\\', '\\', 'x', digits[c >> 4], digits[c & 0x0F]};
  const bool doubled = escape == VETRA_ESCAPE_YAML_QUOTED;
  vetra_stage_put(out, doubled ? text : text + 1, doubled ? 5 : 4);
}

// Writes one byte or character of data in the given escape; returns how
// many bytes it took, or 0 when a character is cut at the end of a chunk
// that is not the last.
static size_t vetra_escape_one(VetraStage* out, const unsigned char* s, size_t size, bool last, VetraEscape escape) {
  const unsigned char c = s[0];
  if (c >= 0x80) {
    if (!last && vetra_utf8_cut(s, size))
      return 0;
    const size_t length = vetra_utf8_length(s, size);
    if (length == 0) {
      vetra_hex_escape(out, c, escape);
      return 1;
    }
    vetra_stage_put(out, s, length);
    return length;
  }
  const bool xml = escape == VETRA_ESCAPE_XML_TEXT || escape == VETRA_ESCAPE_XML_ATTRIBUTE;
  if (xml) {
    switch (c) {
      case '&':
        vetra_stage_put(out, "&amp;", 5);
        return 1;
      case '<':
        vetra_stage_put(out, "&lt;", 4);
        return 1;
      case '>':
        vetra_stage_put(out, "&gt;", 4);
        return 1;
      case '"':
        vetra_stage_put(out, "&quot;", 6);
        return 1;
      case '\'':
        vetra_stage_put(out, "&apos;", 6);
        return 1;
      case '\r':
        vetra_stage_put(out, "&#13;", 5);
        return 1;
      case '\t':
      case '\n':
        if (escape == VETRA_ESCAPE_XML_ATTRIBUTE)
          vetra_stage_put(out, c == '\t' ? "&#9;" : "&#10;", c == '\t' ? 4 : 5);
        else
          vetra_stage_put(out, &c, 1);
        return 1;
    }
  } else if (escape == VETRA_ESCAPE_TAP && (c == '\\' || c == '#')) {
    const char pair[] = {'\\', static_cast<char>(c)};
    vetra_stage_put(out, pair, 2);
    return 1;
  } else if (escape == VETRA_ESCAPE_YAML_QUOTED && (c == '\\' || c == '"')) {
    const char pair[] = {'\\', static_cast<char>(c)};
    vetra_stage_put(out, pair, 2);
    return 1;
  } else if (escape == VETRA_ESCAPE_YAML_BLOCK && c == '\n') {
    vetra_stage_put(out, "\n    ", 5);
    return 1;
  } else if (escape == VETRA_ESCAPE_TAP_COMMENT && c == '\n') {
    vetra_stage_put(out, "\n# | ", 5);
    return 1;
  } else if (escape == VETRA_ESCAPE_TAP_COMMENT && c == '#') {
    // tap-out reads "# word 12" anywhere in a line as a count of its own.
    vetra_stage_put(out, "\\x23", 4);
    return 1;
  }
  if (c < 0x20 || c == 0x7F)
    vetra_hex_escape(out, c, escape);
  else
    vetra_stage_put(out, &c, 1);
  return 1;
}

#if defined(__SSE2__)
// Which of sixteen bytes the scanner finds: a control byte, DEL or a byte
// past ASCII (each, plus one, is below 0x21 as a signed byte), or a byte
// of one of the Marks marks.
template <int Marks>
static inline unsigned vetra_marked(__m128i v, const __m128i (*marks)[2]) {
  __m128i hit = _mm_cmpgt_epi8(_mm_set1_epi8(0x21), _mm_add_epi8(v, _mm_set1_epi8(1)));
  for (int i = 0; i < Marks; ++i)
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_or_si128(v, marks[i][0]), marks[i][1]));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// How many bytes from s on the escape writes as they are (plain bytes, and
// whole valid UTF-8 characters), so that text is written a run at a time:
// where the processor has SSE2, the next byte that may need escaping is
// found 32 bytes at a time, and only it is looked at on its own.
template <int Marks>
static size_t vetra_plain_span_of(const unsigned char* s, size_t size, VetraEscape escape) {
  const bool* plain = vetra_plain.plain[escape];
#if defined(__SSE2__)
  __m128i marks[Marks > 0 ? Marks : 1][2];
  for (int i = 0; i < Marks; ++i) {
    marks[i][0] = _mm_set1_epi8(static_cast<char>(vetra_escape_marks[escape][i].bits));
    marks[i][1] = _mm_set1_epi8(static_cast<char>(vetra_escape_marks[escape][i].equal));
  }
#endif
  size_t at = 0;
  for (;;) {
    bool marked = false;
#if defined(__SSE2__)
    for (; size - at >= 32; at += 32) {
      const unsigned low = vetra_marked<Marks>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at)), marks);
      const unsigned high = vetra_marked<Marks>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + 16)), marks);
      if ((low | high) != 0) {
        at += low != 0 ? static_cast<size_t>(__builtin_ctz(low)) : 16 + static_cast<size_t>(__builtin_ctz(high));
        marked = true;
        break;
      }
    }
#endif
    // The last bytes (all of them without SSE2), one at a time.
    while (!marked && at < size && plain[s[at]])
      ++at;
    if (at == size)
      return size;
    if (plain[s[at]]) {
      ++at;
      continue;
    }
    const size_t length = s[at] >= 0x80 ? vetra_utf8_length(s + at, size - at) : 0;
    if (length == 0)
      return at;
    at += length;
  }
}

static size_t vetra_plain_span(const unsigned char* s, size_t size, VetraEscape escape) {
  switch (vetra_mark_counts[escape]) {
    case 0:
      return vetra_plain_span_of<0>(s, size, escape);
    case 1:
      return vetra_plain_span_of<1>(s, size, escape);
    default:
      return vetra_plain_span_of<2>(s, size, escape);
  }
}

void vetra_escape(FILE* out, const char* text, size_t size, VetraEscape escape) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  VetraStage stage = vetra_stage_begin(out);
  size_t at = 0;
  while (at < size) {
    const size_t span = vetra_plain_span(s + at, size - at, escape);
    vetra_stage_put(&stage, s + at, span);
    at += span;
    if (at < size)
      at += vetra_escape_one(&stage, s + at, size - at, true, escape);
  }
  vetra_stage_flush(&stage);
}

void vetra_escape_string(FILE* out, const char* text, VetraEscape escape) {
  vetra_escape(out, text != NULL ? text : "", text != NULL ? strlen(text) : 0, escape);
}

// A block ends with its last line: a range's final newline would add an
// empty one.
static size_t vetra_block_size(const unsigned char* s, size_t size, VetraEscape escape) {
  const bool block = escape == VETRA_ESCAPE_YAML_BLOCK || escape == VETRA_ESCAPE_TAP_COMMENT;
  return block && size > 0 && s[size - 1] == '\n' ? size - 1 : size;
}

// Where captures are read into: one buffer, in the runner's own memory.
static unsigned char* vetra_read_buffer(void) {
  static unsigned char* buffer = NULL;
  static unsigned char fallback[VETRA_STREAM_BUFFER];
  if (buffer == NULL) {
    buffer = static_cast<unsigned char*>(vetra_system_runner_memory(VETRA_STREAM_BUFFER));
    if (buffer == NULL)
      buffer = fallback;
  }
  return buffer;
}

// Bytes [offset, end) of the capture, escaped; a character cut between two
// reads is carried over to the next, and one cut at end is escaped.
static void vetra_escape_range(FILE* out, int fd, off_t offset, off_t end, VetraEscape escape) {
  unsigned char* const buf = vetra_read_buffer();
  VetraStage stage = vetra_stage_begin(out);
  size_t kept = 0;
  while (offset < end || kept > 0) {
    const size_t room = VETRA_STREAM_BUFFER - kept;
    const size_t want = end - offset < static_cast<off_t>(room) ? static_cast<size_t>(end - offset) : room;
    const size_t got = offset < end ? vetra_capture_read(fd, buf + kept, want, offset) : 0;
    offset += static_cast<off_t>(got);
    const bool last = got == 0 || offset >= end;
    const size_t size = last ? vetra_block_size(buf, kept + got, escape) : kept + got;
    size_t at = 0;
    while (at < size) {
      const size_t span = vetra_plain_span(buf + at, size - at, escape);
      if (span > 0) {
        vetra_stage_put(&stage, buf + at, span);
        at += span;
        continue;
      }
      const size_t used = vetra_escape_one(&stage, buf + at, size - at, last, escape);
      if (used == 0)
        break;
      at += used;
    }
    vetra_stage_flush(&stage);
    if (last)
      return;
    kept = size - at;
    memmove(buf, buf + at, kept);
  }
}

// What a report keeps of each end of a long capture: XML readers refuse
// text nodes past about 10 MB, and the console's replay stays whole anyway.
static const off_t VETRA_REPORT_KEEPS = 1 << 20;


// ---------------------------------------------------------------------------
// A configuration's capture, read once for every report: what the reports
// keep of it (all of it up to 2 MiB and a byte, else its first mebibyte and
// a byte, which TAP may start one byte in, and its last mebibyte), in the
// runner's own memory, until the next configuration's.

static const size_t VETRA_VIEW_ROOM = 2 * static_cast<size_t>(VETRA_REPORT_KEEPS) + 1;
// The view lies wholly in one mapping of the runner's own memory, which
// forks leave out: what it says of the capture first, then the escapes'
// page, the bytes, and the configuration's message, made once for the
// reports.
enum { VETRA_VIEW_HEADER = 128, VETRA_VIEW_MESSAGE = 4096 };
static const size_t VETRA_VIEW_MAPPING = static_cast<size_t>(VETRA_VIEW_HEADER) + static_cast<size_t>(VETRA_STAGE_ROOM) +
                                         VETRA_VIEW_ROOM + static_cast<size_t>(VETRA_VIEW_MESSAGE);

typedef struct {
  uint64_t serial;      // the record it was read for (see VetraOutcomeRecord)
  int fd;
  bool held;            // read as the reports need it
  off_t size;           // the capture's size
  size_t head;          // bytes [0, head) lie at bytes
  off_t tail_begins;    // bytes [tail_begins, size) lie at bytes + head
  unsigned char* bytes;
  char* message;
  char* stage;          // the escapes' page (VetraStage)
  size_t message_for;   // the size of the buffer the message was made for; 0 while none is
} VetraCaptureView;

static_assert(sizeof(VetraCaptureView) <= VETRA_VIEW_HEADER, "the view's header fits before its bytes");

// The view, made at its first use; null when no memory can be had.
static VetraCaptureView* vetra_view_memory(void) {
  static VetraCaptureView* view = NULL;
  static bool tried = false;
  if (tried)
    return view;
  tried = true;
  unsigned char* memory = static_cast<unsigned char*>(vetra_system_runner_memory(VETRA_VIEW_MAPPING));
  if (memory == NULL)
    return NULL;
  view = reinterpret_cast<VetraCaptureView*>(memory);
  view->serial = 0;
  view->fd = -1;
  view->held = false;
  view->stage = reinterpret_cast<char*>(memory + VETRA_VIEW_HEADER);
  view->bytes = memory + VETRA_VIEW_HEADER + VETRA_STAGE_ROOM;
  view->message = reinterpret_cast<char*>(view->bytes + VETRA_VIEW_ROOM);
  view->message_for = 0;
  return view;
}

static char* vetra_stage_page(void) {
  VetraCaptureView* v = vetra_view_memory();
  return v != NULL ? v->stage : NULL;
}

static bool vetra_view_read(int fd, unsigned char* to, size_t size, off_t offset) {
  while (size > 0) {
    const size_t got = vetra_capture_read(fd, to, size, offset);
    if (got == 0)
      return false;
    to += got;
    size -= got;
    offset += static_cast<off_t>(got);
  }
  return true;
}

// The record's capture, read now or for an earlier report of the same
// record; null when it cannot be held (the reports then read the file).
static VetraCaptureView* vetra_view_of(const VetraOutcomeRecord* c) {
  VetraCaptureView* v = c->capture_fd >= 0 && c->serial != 0 ? vetra_view_memory() : NULL;
  if (v == NULL)
    return NULL;
  if (v->serial == c->serial && v->fd == c->capture_fd)
    return v->held ? v : NULL;
  v->serial = c->serial;
  v->fd = c->capture_fd;
  v->held = false;
  v->message_for = 0;
  v->size = vetra_capture_size(c->capture_fd);
  const bool whole = v->size <= static_cast<off_t>(VETRA_VIEW_ROOM);
  v->head = whole ? static_cast<size_t>(v->size) : static_cast<size_t>(VETRA_REPORT_KEEPS) + 1;
  v->tail_begins = whole ? v->size : v->size - VETRA_REPORT_KEEPS;
  v->held = vetra_view_read(c->capture_fd, v->bytes, v->head, 0) &&
            vetra_view_read(c->capture_fd, v->bytes + v->head, static_cast<size_t>(v->size - v->tail_begins),
                            v->tail_begins);
  return v->held ? v : NULL;
}

// Where bytes [from, to) of the capture lie in the view; null when it does
// not hold them all.
static const unsigned char* vetra_view_bytes(const VetraCaptureView* v, off_t from, off_t to) {
  if (from < 0 || to < from || to > v->size)
    return NULL;
  if (to <= static_cast<off_t>(v->head))
    return v->bytes + from;
  if (from >= v->tail_begins)
    return v->bytes + v->head + (from - v->tail_begins);
  return NULL;
}

// Bytes [from, to) escaped as vetra_escape_range writes them.
static void vetra_escape_view_range(FILE* out, const VetraCaptureView* v, off_t from, off_t to, VetraEscape escape) {
  const unsigned char* s = vetra_view_bytes(v, from, to);
  if (s == NULL) {
    vetra_escape_range(out, v->fd, from, to, escape);
    return;
  }
  const size_t size = vetra_block_size(s, static_cast<size_t>(to - from), escape);
  vetra_escape(out, reinterpret_cast<const char*>(s), size, escape);
}

// Bytes [from, to) from the view where there is one, else from the file.
static void vetra_escape_part(FILE* out, const VetraCaptureView* v, int fd, off_t from, off_t to, VetraEscape escape) {
  if (v != NULL)
    vetra_escape_view_range(out, v, from, to, escape);
  else
    vetra_escape_range(out, fd, from, to, escape);
}

// Bytes [offset, end): a long run as its first and last mebibyte with a
// line saying how much was left out between them.
static void vetra_escape_ends(FILE* out, const VetraCaptureView* v, int fd, off_t offset, off_t end,
                              VetraEscape escape) {
  if (end - offset <= 2 * VETRA_REPORT_KEEPS) {
    vetra_escape_part(out, v, fd, offset, end, escape);
    return;
  }
  vetra_escape_part(out, v, fd, offset, offset + VETRA_REPORT_KEEPS, escape);
  char note[96];
  snprintf(note, sizeof note, "\n[vetra: %lld bytes left out]\n",
           static_cast<long long>(end - offset - 2 * VETRA_REPORT_KEEPS));
  vetra_escape_string(out, note, escape);
  vetra_escape_part(out, v, fd, end - VETRA_REPORT_KEEPS, end, escape);
}

// The capture from offset on, escaped.
void vetra_escape_capture(FILE* out, int fd, off_t offset, VetraEscape escape, int cut) {
  if (cut != 0) {
    char note[160];
    vetra_escape_capture(out, fd, offset, escape, 0);
    vetra_capture_cut_note(note, sizeof note, fd, cut);
    vetra_escape_string(out, note, escape);
    return;
  }
  vetra_escape_ends(out, NULL, fd, offset, vetra_capture_size(fd), escape);
}

void vetra_escape_record(FILE* out, const VetraOutcomeRecord* c, off_t offset, VetraEscape escape) {
  const VetraCaptureView* v = vetra_view_of(c);
  if (v == NULL) {
    vetra_escape_capture(out, c->capture_fd, offset, escape, c->capture_cut);
    return;
  }
  vetra_escape_ends(out, v, c->capture_fd, offset, v->size, escape);
  if (c->capture_cut != 0) {
    char note[160];
    vetra_capture_cut_note(note, sizeof note, c->capture_fd, c->capture_cut);
    vetra_escape_string(out, note, escape);
  }
}

bool vetra_record_capture_begins(const VetraOutcomeRecord* c, unsigned char* first) {
  *first = 0;
  const VetraCaptureView* v = vetra_view_of(c);
  if (v == NULL) {
    if (vetra_capture_size(c->capture_fd) <= 0)
      return false;
    if (pread(c->capture_fd, first, 1, 0) != 1)
      *first = 0;
    return true;
  }
  if (v->size == 0)
    return false;
  *first = v->bytes[0];
  return true;
}

// From the bytes held when they are the whole capture, else (a long one)
// from the file; once for all the reports.
void vetra_record_message(const VetraOutcomeRecord* c, char* buf, size_t size) {
  const VetraClassified* k = &c->classified;
  VetraCaptureView* v = k->message_read ? vetra_view_of(c) : NULL;
  if (v != NULL && v->message_for == size) {
    memcpy(buf, v->message, strlen(v->message) + 1);
    return;
  }
  if (v == NULL || v->tail_begins != v->size)
    vetra_classified_message(k, c->capture_fd, c->check_line, buf, size);
  else if (!vetra_capture_message_in(v->bytes, v->head, c->check_line, buf, size))
    snprintf(buf, size, "%s", k->message != NULL ? k->message : "");
  if (v != NULL && size <= VETRA_VIEW_MESSAGE) {
    memcpy(v->message, buf, strlen(buf) + 1);
    v->message_for = size;
  }
}

// A failed try's capture as the file of tries keeps it (bounded there),
// with the line that says it may lack some of the output.
void vetra_escape_tried(FILE* out, int fd, const VetraTried* tried, VetraEscape escape) {
  const off_t end = tried->capture_begins + static_cast<off_t>(tried->head.capture_size);
  vetra_escape_range(out, fd, tried->capture_begins, end, escape);
  if (tried->head.capture_cut == 0)
    return;
  unsigned char last = '\n';
  if (end > tried->capture_begins && vetra_capture_read(fd, &last, 1, end - 1) != 1)
    last = '\n';
  char* note = vetra_format("%s[vetra: the capture may lack some of the output: %s (%d)]\n", last == '\n' ? "" : "\n",
                            strerror(tried->head.capture_cut), tried->head.capture_cut);
  vetra_escape_string(out, note, escape);
  free(note);
}

// A value that a reader could not tell from another as it stands (empty,
// a blank at either end, or a quote first) is quoted, with its quotes and
// backslashes escaped: "1" and "1 " are two names.
static bool vetra_value_quoted(const char* value) {
  const size_t length = strlen(value);
  if (length == 0 || value[0] == '"')
    return true;
  const unsigned char first = static_cast<unsigned char>(value[0]);
  const unsigned char last = static_cast<unsigned char>(value[length - 1]);
  return first == ' ' || first == '\t' || last == ' ' || last == '\t' || first < 0x20 || last < 0x20;
}

static void vetra_echo_value(FILE* out, const char* value, VetraEscape escape) {
  if (!vetra_value_quoted(value)) {
    vetra_escape_string(out, value, escape);
    return;
  }
  vetra_escape_string(out, "\"", escape);
  for (const char* at = value; *at != '\0';) {
    const size_t span = strcspn(at, "\"\\");
    vetra_escape(out, at, span, escape);
    at += span;
    if (*at != '\0') {
      const char pair[] = {'\\', *at};
      vetra_escape(out, pair, sizeof pair, escape);
      ++at;
    }
  }
  vetra_escape_string(out, "\"", escape);
}

void vetra_echo_text(FILE* out, const VetraParameter* params, VetraEscape escape) {
  if (params == NULL || params[0].name == NULL)
    return;
  fputs(" [", out);
  for (const VetraParameter* p = params; p->name != NULL; ++p) {
    if (p != params)
      fputs(", ", out);
    vetra_escape_string(out, p->name, escape);
    fputc('=', out);
    vetra_echo_value(out, p->value != NULL ? p->value : "", escape);
  }
  fputc(']', out);
}

void vetra_seconds(FILE* out, uint64_t nanoseconds) {
  fprintf(out, "%llu.%09llu", static_cast<unsigned long long>(nanoseconds / 1000000000u),
          static_cast<unsigned long long>(nanoseconds % 1000000000u));
}


// ---------------------------------------------------------------------------
// Opening and closing: a temporary file beside the report, renamed at the end.

// Frees the report: its own state first, then its file's.
void vetra_writer_free(VetraReportWriter* w) {
  if (w->release != NULL)
    w->release(w);
  vetra_system_runner_memory_free(w->out_buffer, VETRA_STREAM_BUFFER);
  if (w->dir >= 0)
    close(w->dir);
  free(w->temp_name);
  free(w->name);
  free(w->path);
  free(w->shown);
  free(w);
}

void vetra_report_error(const char* what, const char* path) {
  const int saved = errno;
  char* message = vetra_format("%s '%s'", what, path);
  errno = saved;
  vetra_log_errno(VETRA_LOG_ERROR, message != NULL ? message : what);
  free(message);
}

// The report's own file, under a temporary name in the same folder.
// A path as users give it: one that names a folder, or ends in '/', means
// PROGRAM.EXT in that folder.
static char* vetra_report_path(const char* path, const char* program, const char* extension) {
  struct stat st;
  const size_t length = strlen(path);
  const bool folder = (length > 0 && path[length - 1] == '/') || (stat(path, &st) == 0 && S_ISDIR(st.st_mode));
  if (!folder)
    return vetra_copy_string(path);
  return vetra_format("%s%s%s%s", path, path[length - 1] == '/' ? "" : "/", program[0] != '\0' ? program : "vetra",
                      extension);
}

// Makes the folders above path that are missing, as mkdir -p would.
static bool vetra_make_folders(const char* path) {
  char* folder = vetra_copy_string(path);
  if (folder == NULL) {
    errno = ENOMEM;
    return false;
  }
  bool made = true;
  for (char* slash = strchr(folder + 1, '/'); made && slash != NULL; slash = strchr(slash + 1, '/')) {
    *slash = '\0';
    made = mkdir(folder, 0777) == 0 || errno == EEXIST;
    *slash = '/';
  }
  free(folder);
  return made;
}

// The report's file, absolute (a test that changes the folder cannot move
// it), a link followed to its target.
static char* vetra_report_target(const char* path) {
  char* real = realpath(path, NULL);
  if (real != NULL || path[0] == '/')
    return real != NULL ? real : vetra_copy_string(path);
  char* here = getcwd(NULL, 0);
  char* absolute = here != NULL ? vetra_format("%s/%s", here, path) : vetra_copy_string(path);
  free(here);
  return absolute;
}

// Gives a stream opened just now its buffer in the runner's own memory; a
// stream keeps the C library's where none can be had.
void* vetra_stream_buffer(FILE* stream) {
  void* buffer = vetra_system_runner_memory(VETRA_STREAM_BUFFER);
  if (buffer != NULL && setvbuf(stream, static_cast<char*>(buffer), _IOFBF, VETRA_STREAM_BUFFER) != 0) {
    vetra_system_runner_memory_free(buffer, VETRA_STREAM_BUFFER);
    buffer = NULL;
  }
  return buffer;
}

// A path that exists and is no regular file (/dev/null, /dev/stdout, a pipe
// from >(reader)) is written in place, never renamed over.
static bool vetra_writer_in_place(VetraReportWriter* w) {
  const int fd = open(w->path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    vetra_report_error("unable to create report", w->shown);
    return false;
  }
  w->out = fdopen(fd, "wb");
  if (w->out == NULL) {
    vetra_report_error("unable to create report", w->shown);
    close(fd);
    return false;
  }
  w->in_place = true;
  w->out_buffer = vetra_stream_buffer(w->out);
  return true;
}

// Whether the file st describes is mapped for execution into this process
// (a shared library of the program): /proc/self/maps gives each mapping's
// device and inode, and its path, which settles a device that the file
// system shows otherwise there (overlayfs).
static bool vetra_mapped_here(const struct stat* st) {
  FILE* maps = fopen("/proc/self/maps", "re");
  if (maps == NULL)
    return false;
  bool mapped = false;
  char line[4096 + 256];
  while (!mapped && fgets(line, sizeof line, maps) != NULL) {
    char perms[8];
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    int at = 0;
    if (sscanf(line, "%*s %7s %*s %x:%x %llu %n", perms, &major, &minor, &inode, &at) < 4 ||
        strchr(perms, 'x') == NULL || inode != static_cast<unsigned long long>(st->st_ino))
      continue;
    char* path = line + at;
    path[strcspn(path, "\n")] = '\0';
    struct stat there;
    mapped = makedev(major, minor) == st->st_dev ||
             (path[0] == '/' && stat(path, &there) == 0 && there.st_dev == st->st_dev && there.st_ino == st->st_ino);
  }
  fclose(maps);
  return mapped;
}

// A report renamed over a program that runs would destroy its file: over
// this one (the same file as /proc/self/exe) or a library it runs, or over
// any program that the kernel keeps from writers while it runs (ETXTBSY).
// The open for writing only asks: it changes nothing, and never waits for
// a lease.
static bool vetra_report_refused(const char* path, const struct stat* st) {
  if (!S_ISREG(st->st_mode))
    return false;
  struct stat self;
  if ((stat("/proc/self/exe", &self) == 0 && self.st_dev == st->st_dev && self.st_ino == st->st_ino) ||
      vetra_mapped_here(st)) {
    errno = ETXTBSY;
    return true;
  }
  const int fd = open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  return errno == ETXTBSY;
}

// The folder of path, opened to hold it (O_PATH), and the name in it.
static bool vetra_writer_folder(VetraReportWriter* w) {
  const char* slash = strrchr(w->path, '/');
  if (slash == NULL) {
    errno = ENOENT;
    return false;
  }
  w->name = vetra_copy_string(slash + 1);
  char* folder = slash == w->path ? vetra_copy_string("/")
                                  : vetra_format("%.*s", static_cast<int>(slash - w->path), w->path);
  if (w->name == NULL || folder == NULL) {
    free(folder);
    errno = ENOMEM;
    return false;
  }
  w->dir = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  free(folder);
  return w->dir >= 0;
}

// A new file NAME.XXXXXX in the folder, as mkostemp makes one.
static int vetra_writer_temp(VetraReportWriter* w) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
      const unsigned long mix = static_cast<unsigned long>(getpid()) * 2654435761u + ++counter * 40503u;
      for (size_t i = 0; i < sizeof random; ++i)
        random[i] = static_cast<unsigned char>(mix >> (i * 5));
    }
    char suffix[sizeof random + 1];
    for (size_t i = 0; i < sizeof random; ++i)
      suffix[i] = letters[random[i] % (sizeof letters - 1)];
    suffix[sizeof random] = '\0';
    free(w->temp_name);
    w->temp_name = vetra_format("%s.%s", w->name, suffix);
    if (w->temp_name == NULL) {
      errno = ENOMEM;
      return -1;
    }
    const int fd = openat(w->dir, w->temp_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0 || errno != EEXIST) {
      if (fd < 0) {
        free(w->temp_name);
        w->temp_name = NULL;
      }
      return fd;
    }
  }
  free(w->temp_name);
  w->temp_name = NULL;
  errno = EEXIST;
  return -1;
}

// The report's folder is resolved once, here, and held open: the temporary
// file is made in it and renamed in it, so that a link on the way that is
// pointed elsewhere during the run cannot lose the report or move a file.
bool vetra_writer_create(VetraReportWriter* w, const char* path, const char* program, const char* extension) {
  w->shown = vetra_report_path(path, program, extension);
  w->path = w->shown != NULL ? vetra_report_target(w->shown) : NULL;
  if (w->path == NULL) {
    errno = ENOMEM;
    vetra_report_error("unable to create report", path);
    return false;
  }
  path = w->shown;
  struct stat st;
  const bool exists = stat(w->path, &st) == 0;
  if (exists && vetra_report_refused(w->path, &st)) {
    vetra_report_error("unable to create report", path);
    return false;
  }
  if (exists && !S_ISREG(st.st_mode))
    return vetra_writer_in_place(w);
  if (!vetra_make_folders(w->path) || !vetra_writer_folder(w)) {
    vetra_report_error("unable to create report", path);
    return false;
  }
  const int fd = vetra_writer_temp(w);
  if (fd < 0) {
    vetra_report_error("unable to create report", path);
    return false;
  }
  // The mode a new file would get (0666 less the umask), or the old file's.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~mask));
  vetra_remove_on_interrupt(w->dir, w->temp_name);
  w->out = fdopen(fd, "wb");
  if (w->out == NULL) {
    vetra_report_error("unable to create report", path);
    close(fd);
    vetra_forget_on_interrupt(w->temp_name);
    unlinkat(w->dir, w->temp_name, 0);
    return false;
  }
  w->out_buffer = vetra_stream_buffer(w->out);
  return true;
}

// A report that lost an entry is no report of the run: it fails with the
// first cause, and the file is not put in place.
static bool vetra_writer_finish(VetraReportWriter* w) {
  if (w->path == NULL)
    return fflush(w->out) == 0 && !ferror(w->out);
  if (w->temp_name != NULL)
    vetra_forget_on_interrupt(w->temp_name);
  bool written = fflush(w->out) == 0 && !ferror(w->out);
  int write_errno = errno;
  if (w->lost_errno != 0) {
    written = false;
    write_errno = w->lost_errno;
  }
  const bool closed = fclose(w->out) == 0;
  w->out = NULL;
  if (!written || !closed) {
    errno = !written ? write_errno : errno;
    vetra_report_error("unable to write report", w->shown);
    if (w->temp_name != NULL)
      unlinkat(w->dir, w->temp_name, 0);
    return false;
  }
  if (w->in_place)
    return true;
  if (renameat(w->dir, w->temp_name, w->dir, w->name) != 0) {
    vetra_report_error("unable to write report", w->shown);
    unlinkat(w->dir, w->temp_name, 0);
    return false;
  }
  return true;
}

void vetra_writer_lost(VetraReportWriter* w, int error) {
  if (w->lost_errno == 0)
    w->lost_errno = error != 0 ? error : EIO;
}

// A flush that fails keeps its cause: errno is another call's by the time
// the next entry finds the stream's error.
void vetra_writer_flush(VetraReportWriter* w, FILE* stream) {
  if (stream != NULL && fflush(stream) != 0 && w->path != NULL)
    vetra_writer_lost(w, errno);
}

bool vetra_writer_close(VetraReportWriter* w) {
  const bool written = vetra_writer_finish(w);
  if (!written && w->path == NULL) {
    vetra_log_errno(VETRA_LOG_ERROR, "unable to write to standard output");
    // Said once, with its cause: the run's last check of the stream would
    // otherwise say it again with none.
    clearerr(stdout);
  }
  vetra_writer_free(w);
  return written;
}

void vetra_writer_init(VetraReportWriter* w, const VetraSettings* settings, void (*release)(VetraReportWriter* w)) {
  w->dir = -1;
  w->seed = settings->seed;
  w->release = release;
}

// The program's file name, which names the report and a suite without a prefix.
const char* vetra_program_name(const VetraSettings* settings) {
  const char* program = settings->program;
  const char* slash = program != NULL ? strrchr(program, '/') : NULL;
  return slash != NULL ? slash + 1 : program != NULL ? program : "vetra";
}

const char* vetra_report_file(const VetraConsumer* consumer) {
  return static_cast<const VetraReportWriter*>(consumer->self)->path;
}

// A report of a run that was refused is none: its file stays as it was.
void vetra_report_abandon(VetraConsumer* consumer) {
  VetraReportWriter* w = static_cast<VetraReportWriter*>(consumer->self);
  if (w->path != NULL && w->out != NULL)
    fclose(w->out);
  if (w->temp_name != NULL) {
    vetra_forget_on_interrupt(w->temp_name);
    unlinkat(w->dir, w->temp_name, 0);
  }
  vetra_writer_free(w);
}
