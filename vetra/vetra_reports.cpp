// vetra: the report consumers, JUnit XML and TAP version 13, written beside
// the console table from the same outcome records.
//
// Every byte of a name or a capture reaches the report as text that a
// strict parser accepts: markup is escaped, and what XML 1.0 (or a TAP line)
// cannot hold, such as control bytes or invalid UTF-8, is written as a
// visible \xNN escape. Captures are streamed from their files, never held
// in memory. A report file is written under a temporary name beside it and
// renamed when complete, so a reader never sees half of one; both happen in
// its folder, held open from the start. What the runner writes between
// forks (stream buffers, the capture's reads) is in memory the children do
// not share, so that it costs no fault per test.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "vetra/vetra_consumer.h"
#include "vetra/vetra_execute.h"
#include "vetra/vetra_process.h"
#include "vetra/vetra_system.h"

typedef enum { VETRA_REPORT_JUNIT, VETRA_REPORT_TAP } VetraReportKind;

typedef struct {
  char* text;
  off_t begins;
  off_t ends;
} VetraSuiteHead;

// A stream's buffer, for as long as the stream is open.
enum { VETRA_STREAM_BUFFER = 1 << 16 };

typedef struct {
  VetraReportKind kind;
  char* path;       // the report's file, absolute; null for TAP on standard output
  char* shown;      // the file as the user named it, for messages
  int dir;          // the report's folder, resolved and held open as the run starts; -1 for none
  char* name;       // the report's name in it
  char* temp_name;  // where it is written until complete, in the same folder
  FILE* out;
  uint32_t seed;
  int lost_errno;   // why an entry could not be written; 0 while none was lost
  bool in_place;    // the path is no regular file (a device, a pipe): written as it is
  // JUnit: the <testcase>s of every suite, in order, and each finished
  // suite's opening tag with where its cases lie in that file.
  FILE* cases;
  VetraSuiteHead* heads;
  size_t head_count;
  size_t head_room;
  char* suite_name;
  bool suite_open;
  uint32_t suite_counts[4];  // tests, failures, errors, skipped
  uint64_t suite_time;
  char suite_timestamp[32];
  uint32_t total_counts[4];
  uint64_t total_time;
  const char* program;
  char hostname[256];
  // TAP: the number of the last test line.
  uint32_t number;
  void* out_buffer;
  void* cases_buffer;
} VetraReportWriter;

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

typedef enum { VETRA_ESCAPE_XML_TEXT, VETRA_ESCAPE_XML_ATTRIBUTE, VETRA_ESCAPE_TAP, VETRA_ESCAPE_YAML_QUOTED,
               VETRA_ESCAPE_YAML_BLOCK, VETRA_ESCAPE_TAP_COMMENT } VetraEscape;

// Writes one byte or character of data in the given escape; returns how
// many bytes it took, or 0 when a character is cut at the end of a chunk
// that is not the last.
static size_t vetra_escape_one(FILE* out, const unsigned char* s, size_t size, bool last, VetraEscape escape) {
  const unsigned char c = s[0];
  if (c >= 0x80) {
    if (!last && vetra_utf8_cut(s, size))
      return 0;
    const size_t length = vetra_utf8_length(s, size);
    if (length == 0) {
      fprintf(out, escape == VETRA_ESCAPE_YAML_QUOTED ? "\\\\x%02X" : "\\x%02X", c);
      return 1;
    }
    fwrite(s, 1, length, out);
    return length;
  }
  const bool xml = escape == VETRA_ESCAPE_XML_TEXT || escape == VETRA_ESCAPE_XML_ATTRIBUTE;
  if (xml) {
    switch (c) {
      case '&':
        fputs("&amp;", out);
        return 1;
      case '<':
        fputs("&lt;", out);
        return 1;
      case '>':
        fputs("&gt;", out);
        return 1;
      case '"':
        fputs("&quot;", out);
        return 1;
      case '\'':
        fputs("&apos;", out);
        return 1;
      case '\r':
        fputs("&#13;", out);
        return 1;
      case '\t':
      case '\n':
        if (escape == VETRA_ESCAPE_XML_ATTRIBUTE)
          fprintf(out, "&#%d;", c);
        else
          fputc(c, out);
        return 1;
    }
  } else if (escape == VETRA_ESCAPE_TAP && (c == '\\' || c == '#')) {
    fputc('\\', out);
    fputc(c, out);
    return 1;
  } else if (escape == VETRA_ESCAPE_YAML_QUOTED && (c == '\\' || c == '"')) {
    fputc('\\', out);
    fputc(c, out);
    return 1;
  } else if (escape == VETRA_ESCAPE_YAML_BLOCK && c == '\n') {
    fputs("\n    ", out);
    return 1;
  } else if (escape == VETRA_ESCAPE_TAP_COMMENT && c == '\n') {
    fputs("\n# ", out);
    return 1;
  }
  // A YAML double-quoted string would read \xNN as the character itself:
  // there the backslash is doubled, so that readers show the escape.
  if (c < 0x20 || c == 0x7F)
    fprintf(out, escape == VETRA_ESCAPE_YAML_QUOTED ? "\\\\x%02X" : "\\x%02X", c);
  else
    fputc(c, out);
  return 1;
}

// How many bytes from s on each escape writes as they are: output is mostly
// plain text, written a span at a time rather than a byte at a time.
static size_t vetra_plain_span(const unsigned char* s, size_t size, VetraEscape escape) {
  static bool plain[VETRA_ESCAPE_TAP_COMMENT + 1][256];
  static bool made = false;
  if (!made) {
    for (int e = 0; e <= VETRA_ESCAPE_TAP_COMMENT; ++e)
      for (int c = 0x20; c < 0x7F; ++c)
        plain[e][c] = true;
    for (const char* c = "&<>\"'"; *c != '\0'; ++c)
      plain[VETRA_ESCAPE_XML_TEXT][static_cast<unsigned char>(*c)] =
          plain[VETRA_ESCAPE_XML_ATTRIBUTE][static_cast<unsigned char>(*c)] = false;
    plain[VETRA_ESCAPE_XML_TEXT][0x0A] = plain[VETRA_ESCAPE_XML_TEXT][0x09] = true;  // newline, tab
    plain[VETRA_ESCAPE_TAP][0x5C] = plain[VETRA_ESCAPE_TAP][0x23] = false;        // backslash, '#'
    plain[VETRA_ESCAPE_YAML_QUOTED][0x5C] = plain[VETRA_ESCAPE_YAML_QUOTED][0x22] = false;  // backslash, '"' 
    made = true;
  }
  const bool* table = plain[escape];
  size_t n = 0;
  while (n < size && table[s[n]])
    ++n;
  return n;
}

static void vetra_escape(FILE* out, const char* text, size_t size, VetraEscape escape) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t at = 0;
  while (at < size) {
    const size_t span = vetra_plain_span(s + at, size - at, escape);
    fwrite(s + at, 1, span, out);
    at += span;
    if (at < size)
      at += vetra_escape_one(out, s + at, size - at, true, escape);
  }
}

static void vetra_escape_string(FILE* out, const char* text, VetraEscape escape) {
  vetra_escape(out, text != NULL ? text : "", text != NULL ? strlen(text) : 0, escape);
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
  size_t kept = 0;
  while (offset < end || kept > 0) {
    const size_t room = VETRA_STREAM_BUFFER - kept;
    const size_t want = end - offset < static_cast<off_t>(room) ? static_cast<size_t>(end - offset) : room;
    const size_t got = offset < end ? vetra_capture_read(fd, buf + kept, want, offset) : 0;
    offset += static_cast<off_t>(got);
    const bool last = got == 0 || offset >= end;
    const size_t size = kept + got;
    size_t at = 0;
    while (at < size) {
      const size_t span = vetra_plain_span(buf + at, size - at, escape);
      if (span > 0) {
        fwrite(buf + at, 1, span, out);
        at += span;
        continue;
      }
      // A block ends with its last line; the capture's final newline would
      // add an empty one.
      if ((escape == VETRA_ESCAPE_YAML_BLOCK || escape == VETRA_ESCAPE_TAP_COMMENT) && last && at + 1 == size &&
          buf[at] == '\n') {
        at = size;
        break;
      }
      const size_t used = vetra_escape_one(out, buf + at, size - at, last, escape);
      if (used == 0)
        break;
      at += used;
    }
    kept = size - at;
    memmove(buf, buf + at, kept);
    if (last)
      return;
  }
}

// What a report keeps of each end of a long capture: XML readers refuse
// text nodes past about 10 MB, and the console's replay stays whole anyway.
static const off_t VETRA_REPORT_KEEPS = 1 << 20;

// The capture from offset on, escaped; a long one as its first and last
// mebibyte with a line saying how much was left out between them.
static void vetra_escape_capture(FILE* out, int fd, off_t offset, VetraEscape escape, int cut) {
  const off_t end = vetra_capture_size(fd);
  if (cut != 0) {
    char note[160];
    vetra_escape_capture(out, fd, offset, escape, 0);
    vetra_capture_cut_note(note, sizeof note, fd, cut);
    vetra_escape_string(out, note, escape);
    return;
  }
  if (end - offset <= 2 * VETRA_REPORT_KEEPS) {
    vetra_escape_range(out, fd, offset, end, escape);
    return;
  }
  vetra_escape_range(out, fd, offset, offset + VETRA_REPORT_KEEPS, escape);
  char note[96];
  snprintf(note, sizeof note, "\n[vetra: %lld bytes left out]\n",
           static_cast<long long>(end - offset - 2 * VETRA_REPORT_KEEPS));
  vetra_escape_string(out, note, escape);
  vetra_escape_range(out, fd, end - VETRA_REPORT_KEEPS, end, escape);
}

// The message of a failed configuration: the line of the check that failed
// it, else the capture's first line that starts "Error: ", without that word.
static bool vetra_failure_message(const VetraOutcomeRecord* c, char* buf, size_t size) {
  return vetra_capture_message(c->capture_fd, c->check_line, buf, size);
}

// How the reports count a configuration: one that a failed check ended is
// a failure, though the console shows how its process died.
static VetraOutcome vetra_reported_outcome(const VetraOutcomeRecord* c) {
  return c->outcome == VETRA_OUTCOME_ERROR && c->check_line[0] >= 0 ? VETRA_OUTCOME_FAIL : c->outcome;
}

static void vetra_echo_text(FILE* out, const VetraParameter* params, VetraEscape escape) {
  if (params == NULL || params[0].name == NULL)
    return;
  fputs(" [", out);
  for (const VetraParameter* p = params; p->name != NULL; ++p) {
    if (p != params)
      fputs(", ", out);
    vetra_escape_string(out, p->name, escape);
    fputc('=', out);
    vetra_escape_string(out, p->value, escape);
  }
  fputc(']', out);
}

static void vetra_seconds(FILE* out, uint64_t nanoseconds) {
  fprintf(out, "%llu.%09llu", static_cast<unsigned long long>(nanoseconds / 1000000000u),
          static_cast<unsigned long long>(nanoseconds % 1000000000u));
}

// ---------------------------------------------------------------------------
// Opening and closing: a temporary file beside the report, renamed at the end.

static void vetra_writer_free(VetraReportWriter* w) {
  if (w->cases != NULL)
    fclose(w->cases);
  for (size_t i = 0; i < w->head_count; ++i)
    free(w->heads[i].text);
  free(w->heads);
  vetra_system_runner_memory_free(w->cases_buffer, VETRA_STREAM_BUFFER);
  vetra_system_runner_memory_free(w->out_buffer, VETRA_STREAM_BUFFER);
  free(w->suite_name);
  if (w->dir >= 0)
    close(w->dir);
  free(w->temp_name);
  free(w->name);
  free(w->path);
  free(w->shown);
  free(w);
}

static void vetra_report_error(const char* what, const char* path) {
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
static void* vetra_stream_buffer(FILE* stream) {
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
static bool vetra_writer_create(VetraReportWriter* w, const char* path, const char* program, const char* extension) {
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

// ---------------------------------------------------------------------------
// JUnit XML: one <testsuite> for each suite that ran tests, named by its full
// prefix (the program's name for an empty one), with the seed as a property.

enum { VETRA_COUNT_TESTS, VETRA_COUNT_FAILURES, VETRA_COUNT_ERRORS, VETRA_COUNT_SKIPPED };

static void vetra_writer_lost(VetraReportWriter* w, int error) {
  if (w->lost_errno == 0)
    w->lost_errno = error != 0 ? error : EIO;
}

// A suite's opening tag, made when the suite has ended and its counts are known.
static char* vetra_junit_suite_head(const VetraReportWriter* w) {
  char* text = NULL;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (out == NULL)
    return NULL;
  fputs("  <testsuite name=\"", out);
  vetra_escape_string(out, w->suite_name[0] != '\0' ? w->suite_name : w->program, VETRA_ESCAPE_XML_ATTRIBUTE);
  fprintf(out, "\" tests=\"%u\" failures=\"%u\" errors=\"%u\" skipped=\"%u\" time=\"", w->suite_counts[0],
          w->suite_counts[1], w->suite_counts[2], w->suite_counts[3]);
  vetra_seconds(out, w->suite_time);
  fprintf(out, "\" timestamp=\"%s\" hostname=\"", w->suite_timestamp);
  vetra_escape_string(out, w->hostname, VETRA_ESCAPE_XML_ATTRIBUTE);
  fprintf(out, "\">\n    <properties>\n      <property name=\"seed\" value=\"0x%08x\"/>\n    </properties>\n", w->seed);
  const bool made = !ferror(out);
  if (fclose(out) != 0 || !made) {
    free(text);
    return NULL;
  }
  return text;
}

static void vetra_junit_close_suite(VetraReportWriter* w) {
  if (!w->suite_open)
    return;
  w->suite_open = false;
  const off_t ends = ftello(w->cases);
  if (ends < 0) {
    vetra_writer_lost(w, errno);
    return;
  }
  if (w->head_count == w->head_room) {
    const size_t room = w->head_room != 0 ? 2 * w->head_room : 16;
    VetraSuiteHead* heads = static_cast<VetraSuiteHead*>(realloc(w->heads, room * sizeof *heads));
    if (heads == NULL) {
      vetra_writer_lost(w, ENOMEM);
      return;
    }
    w->heads = heads;
    w->head_room = room;
  }
  VetraSuiteHead* head = &w->heads[w->head_count];
  head->text = vetra_junit_suite_head(w);
  if (head->text == NULL) {
    vetra_writer_lost(w, ENOMEM);
    return;
  }
  // Suites follow each other in the file: one begins where the last ended.
  head->begins = w->head_count > 0 ? w->heads[w->head_count - 1].ends : 0;
  head->ends = ends;
  w->head_count++;
}

static bool vetra_junit_open_suite(VetraReportWriter* w, const char* suite) {
  if (w->suite_open && strcmp(w->suite_name, suite) == 0)
    return true;
  vetra_junit_close_suite(w);
  free(w->suite_name);
  w->suite_name = vetra_copy_string(suite);
  if (w->suite_name == NULL) {
    vetra_writer_lost(w, ENOMEM);
    return false;
  }
  if (w->cases == NULL) {
    w->cases = vetra_temp_stream();
    if (w->cases == NULL) {
      vetra_writer_lost(w, errno);
      return false;
    }
    w->cases_buffer = vetra_stream_buffer(w->cases);
  }
  w->suite_open = true;
  memset(w->suite_counts, 0, sizeof w->suite_counts);
  w->suite_time = 0;
  const time_t now = time(NULL);
  struct tm utc;
  gmtime_r(&now, &utc);
  strftime(w->suite_timestamp, sizeof w->suite_timestamp, "%Y-%m-%dT%H:%M:%S", &utc);
  return true;
}

static void vetra_junit_capture(FILE* out, const VetraOutcomeRecord* c) {
  if (c->capture_fd < 0)
    return;
  vetra_escape_capture(out, c->capture_fd, 0, VETRA_ESCAPE_XML_TEXT, c->capture_cut);
}

static void vetra_junit_config(VetraReportWriter* w, const VetraOutcomeRecord* c) {
  if (!vetra_junit_open_suite(w, c->suite != NULL ? c->suite : ""))
    return;
  FILE* out = w->cases;
  fputs("    <testcase name=\"", out);
  vetra_escape_string(out, c->name, VETRA_ESCAPE_XML_ATTRIBUTE);
  vetra_echo_text(out, c->params, VETRA_ESCAPE_XML_ATTRIBUTE);
  fputs("\" classname=\"", out);
  vetra_escape_string(out, c->suite, VETRA_ESCAPE_XML_ATTRIBUTE);
  fputs("\" time=\"", out);
  vetra_seconds(out, c->elapsed);
  fputs("\">\n", out);
  // Each byte of the capture is written once: a failure or an error carries
  // it (Jenkins shows it as the stack trace, GitLab as the system output),
  // and <system-err> holds it only for a configuration that passed or was
  // skipped and replayed it all the same (--show-stderr).
  char message[4096];
  int counted = -1;
  bool carried = false;
  switch (vetra_reported_outcome(c)) {
    case VETRA_OUTCOME_FAIL:
    case VETRA_OUTCOME_ERROR:
    case VETRA_OUTCOME_INVALID: {
      const bool failure = vetra_reported_outcome(c) == VETRA_OUTCOME_FAIL;
      if (!vetra_failure_message(c, message, sizeof message))
        strcpy(message, failure ? "the test failed" : "the test ended in an error");
      fputs(failure ? "      <failure message=\"" : "      <error message=\"", out);
      vetra_escape_string(out, message, VETRA_ESCAPE_XML_ATTRIBUTE);
      fputs("\">", out);
      vetra_junit_capture(out, c);
      fputs(failure ? "</failure>\n" : "</error>\n", out);
      counted = failure ? VETRA_COUNT_FAILURES : VETRA_COUNT_ERRORS;
      carried = true;
      break;
    }
    case VETRA_OUTCOME_SKIP:
      fputs("      <skipped/>\n", out);
      counted = VETRA_COUNT_SKIPPED;
      break;
    case VETRA_OUTCOME_TODO:
      fputs("      <skipped message=\"expected failure\"/>\n", out);
      counted = VETRA_COUNT_SKIPPED;
      break;
    case VETRA_OUTCOME_TODO_PASSED:
      fputs("      <failure message=\"Test marked TODO, but was successful.\">", out);
      vetra_junit_capture(out, c);
      fputs("</failure>\n", out);
      counted = VETRA_COUNT_FAILURES;
      carried = true;
      break;
    case VETRA_OUTCOME_OK:
      // Maven Surefire's mark for a test that passed on a rerun.
      if (c->flaky) {
        fputs(c->flaky_error ? "      <flakyError message=\"" : "      <flakyFailure message=\"", out);
        vetra_escape_string(out, c->flaky_message, VETRA_ESCAPE_XML_ATTRIBUTE);
        fputs(c->flaky_error ? "\" type=\"error\"/>\n" : "\" type=\"failure\"/>\n", out);
      }
      break;
  }
  if (c->replayed && !carried) {
    fputs("      <system-err>", out);
    vetra_junit_capture(out, c);
    fputs("</system-err>\n", out);
  }
  fputs("    </testcase>\n", out);
  // A write that failed here (its buffer flushed to a full disk) still has
  // its cause in errno.
  if (ferror(out))
    vetra_writer_lost(w, errno);
  w->suite_counts[VETRA_COUNT_TESTS]++;
  w->total_counts[VETRA_COUNT_TESTS]++;
  if (counted >= 0) {
    w->suite_counts[counted]++;
    w->total_counts[counted]++;
  }
  w->suite_time += c->elapsed;
  w->total_time += c->elapsed;
}

static void vetra_junit_finish(VetraReportWriter* w) {
  vetra_junit_close_suite(w);
  FILE* out = w->out;
  fprintf(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"");
  vetra_escape_string(out, w->program, VETRA_ESCAPE_XML_ATTRIBUTE);
  fprintf(out, "\" tests=\"%u\" failures=\"%u\" errors=\"%u\" time=\"", w->total_counts[0], w->total_counts[1],
          w->total_counts[2]);
  vetra_seconds(out, w->total_time);
  fputs("\">\n", out);
  if (w->head_count > 0 && fflush(w->cases) != 0)
    vetra_writer_lost(w, errno);
  for (size_t i = 0; i < w->head_count && w->lost_errno == 0; ++i) {
    const VetraSuiteHead* head = &w->heads[i];
    fputs(head->text, out);
    if (fflush(out) != 0 || !vetra_system_copy(fileno(w->cases), head->begins, head->ends - head->begins, fileno(out)))
      vetra_writer_lost(w, errno);
    fputs("  </testsuite>\n", out);
  }
  fputs("</testsuites>\n", out);
}

// ---------------------------------------------------------------------------
// TAP version 13: a test line per configuration, the plan at the end (a run
// that stops early under --fatal-failures does not know its count first),
// and a YAML block with the message and the capture for each failure.

static void vetra_tap_yaml(FILE* out, const VetraOutcomeRecord* c, const char* severity) {
  char message[4096];
  if (c->outcome == VETRA_OUTCOME_TODO_PASSED)
    strcpy(message, "Test marked TODO, but was successful.");
  else if (!vetra_failure_message(c, message, sizeof message))
    strcpy(message, vetra_reported_outcome(c) == VETRA_OUTCOME_FAIL ? "the test failed" : "the test ended in an error");
  // message and severity as TAP 13 shows them; error for the readers of
  // node's tap (tap-mocha-reporter shows it as the message). The capture
  // comes last, as the block named stack: tap-out takes every line after
  // that key as text, where it would stop at a line without ": ".
  fputs("  ---\n  message: \"", out);
  vetra_escape_string(out, message, VETRA_ESCAPE_YAML_QUOTED);
  fprintf(out, "\"\n  severity: %s\n  error: \"", severity);
  vetra_escape_string(out, message, VETRA_ESCAPE_YAML_QUOTED);
  fputs("\"\n", out);
  // A plain block. Its first line may not start with a blank, which the
  // block would take for its indentation, so such a blank is escaped.
  if (vetra_capture_size(c->capture_fd) > 0) {
    char first = 0;
    const bool blank = pread(c->capture_fd, &first, 1, 0) == 1 && first == ' ';
    fputs(blank ? "  stack: |\n    \\x20" : "  stack: |\n    ", out);
    vetra_escape_capture(out, c->capture_fd, blank ? 1 : 0, VETRA_ESCAPE_YAML_BLOCK, c->capture_cut);
    fputc('\n', out);
  }
  fputs("  ...\n", out);
}

static void vetra_tap_config(VetraReportWriter* w, const VetraOutcomeRecord* c) {
  FILE* out = w->out;
  const VetraOutcome outcome = vetra_reported_outcome(c);
  const bool ok = outcome == VETRA_OUTCOME_OK || outcome == VETRA_OUTCOME_SKIP;
  fprintf(out, "%s %u - ", ok ? "ok" : "not ok", ++w->number);
  vetra_escape_string(out, c->name, VETRA_ESCAPE_TAP);
  vetra_echo_text(out, c->params, VETRA_ESCAPE_TAP);
  switch (outcome) {
    case VETRA_OUTCOME_SKIP:
      fputs(" # SKIP\n", out);
      break;
    case VETRA_OUTCOME_TODO:
      fputs(" # TODO expected failure\n", out);
      break;
    case VETRA_OUTCOME_FAIL:
      fputc('\n', out);
      vetra_tap_yaml(out, c, "fail");
      break;
    case VETRA_OUTCOME_ERROR:
    case VETRA_OUTCOME_INVALID:
    case VETRA_OUTCOME_TODO_PASSED:
      fputc('\n', out);
      vetra_tap_yaml(out, c, "error");
      break;
    case VETRA_OUTCOME_OK:
      fputc('\n', out);
      if (c->flaky) {
        fprintf(out, "# flaky: passed on try %u after %s: ", c->tries, c->flaky_error ? "an error" : "a failure");
        vetra_escape_string(out, c->flaky_message, VETRA_ESCAPE_TAP_COMMENT);
        fputc('\n', out);
      }
      break;
  }
  // On standard output, what the test wrote there follows as comments.
  if (w->out == stdout && c->out_fd >= 0 && vetra_capture_size(c->out_fd) > 0) {
    fputs("# ", out);
    vetra_escape_capture(out, c->out_fd, 0, VETRA_ESCAPE_TAP_COMMENT, 0);
    fputc('\n', out);
  }
}

// ---------------------------------------------------------------------------
// The consumer tables.

static void vetra_report_run_begins(void*) {}
static void vetra_report_test_begins(void*, const char*) {}
static void vetra_report_params_begin(void*) {}
static void vetra_report_config_begins(void*, const VetraParameter*) {}
static void vetra_report_run_error(void*, const char*) {}

static void vetra_report_config_ends(void* self, const VetraOutcomeRecord* record) {
  VetraReportWriter* w = static_cast<VetraReportWriter*>(self);
  if (w->kind == VETRA_REPORT_JUNIT)
    vetra_junit_config(w, record);
  else
    vetra_tap_config(w, record);
}

static void vetra_report_flush(void* self) {
  VetraReportWriter* w = static_cast<VetraReportWriter*>(self);
  // A flush that fails keeps its cause: errno is another call's by the time
  // the next entry finds the stream's error.
  FILE* const streams[] = {w->out, w->cases};
  for (FILE* stream : streams)
    if (stream != NULL && fflush(stream) != 0 && w->path != NULL)
      vetra_writer_lost(w, errno);
}

static bool vetra_report_finish(void* self, const VetraReport*) {
  VetraReportWriter* w = static_cast<VetraReportWriter*>(self);
  if (w->kind == VETRA_REPORT_JUNIT)
    vetra_junit_finish(w);
  else
    fprintf(w->out, "1..%u\n", w->number);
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

// The program's file name, which names the report and a suite without a prefix.
static const char* vetra_program_name(const VetraSettings* settings) {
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

static void vetra_report_consumer(VetraConsumer* consumer, VetraReportWriter* w) {
  consumer->self = w;
  consumer->run_begins = vetra_report_run_begins;
  consumer->test_begins = vetra_report_test_begins;
  consumer->params_begin = vetra_report_params_begin;
  consumer->config_begins = vetra_report_config_begins;
  consumer->config_ends = vetra_report_config_ends;
  consumer->run_error = vetra_report_run_error;
  consumer->flush = vetra_report_flush;
  consumer->finish = vetra_report_finish;
}

bool vetra_junit_open(VetraConsumer* consumer, const VetraSettings* settings, const char* path) {
  VetraReportWriter* w = static_cast<VetraReportWriter*>(calloc(1, sizeof *w));
  if (w == NULL) {
    errno = ENOMEM;
    vetra_report_error("unable to create report", path);
    return false;
  }
  w->kind = VETRA_REPORT_JUNIT;
  w->dir = -1;
  w->seed = settings->seed;
  w->program = vetra_program_name(settings);
  if (gethostname(w->hostname, sizeof w->hostname - 1) != 0)
    strcpy(w->hostname, "localhost");
  if (!vetra_writer_create(w, path, w->program, ".xml")) {
    vetra_writer_free(w);
    return false;
  }
  vetra_report_consumer(consumer, w);
  return true;
}

bool vetra_tap_open(VetraConsumer* consumer, const VetraSettings* settings, const char* path) {
  VetraReportWriter* w = static_cast<VetraReportWriter*>(calloc(1, sizeof *w));
  if (w == NULL) {
    errno = ENOMEM;
    vetra_report_error("unable to create report", path);
    return false;
  }
  w->kind = VETRA_REPORT_TAP;
  w->dir = -1;
  w->seed = settings->seed;
  if (strcmp(path, "-") == 0) {
    w->out = stdout;
  } else if (!vetra_writer_create(w, path, vetra_program_name(settings), ".tap")) {
    vetra_writer_free(w);
    return false;
  }
  fprintf(w->out, "TAP version 13\n# seed 0x%08x\n", w->seed);
  vetra_report_consumer(consumer, w);
  return true;
}
