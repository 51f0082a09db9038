// The reports' escapes alone: escape_bench ESCAPE TEXT MIB writes MIB
// mebibytes of TEXT through vetra_escape to /dev/null, 64 KiB a call, so
// that bench/run counts the instructions per byte under callgrind (two
// sizes, their difference). TEXT is clean (printable ASCII, nothing to
// escape), lines (99 bytes and a newline, as vetra_many --noisy writes) or
// utf8 (two-byte characters between ASCII words).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vetra/vetra_report_writer.h"

int main(int argc, char** argv) {
  static const char* const names[] = {"xml-text", "xml-attribute", "tap", "yaml-quoted", "yaml-block", "tap-comment"};
  if (argc != 4) {
    fprintf(stderr, "usage: escape_bench ESCAPE TEXT MIB\n");
    return 2;
  }
  int escape = -1;
  for (int i = 0; i < 6; ++i)
    if (strcmp(argv[1], names[i]) == 0)
      escape = i;
  static char text[1 << 16];
  for (size_t i = 0; i < sizeof text; ++i) {
    if (strcmp(argv[2], "clean") == 0)
      text[i] = static_cast<char>('a' + i % 26);
    else if (strcmp(argv[2], "lines") == 0)
      text[i] = i % 100 == 99 ? '\n' : 'x';
    else if (strcmp(argv[2], "utf8") == 0)
      text[i] = i % 8 < 6 ? static_cast<char>('a' + i % 8) : i % 8 == 6 ? '\xC3' : '\xA9';
    else
      escape = -1;
  }
  if (escape < 0) {
    fprintf(stderr, "escape_bench: unknown escape or text\n");
    return 2;
  }
  FILE* out = fopen("/dev/null", "wb");
  if (out == NULL)
    return 1;
  static char buffer[1 << 16];
  setvbuf(out, buffer, _IOFBF, sizeof buffer);
  const long calls = atol(argv[3]) * 16;
  for (long i = 0; i < calls; ++i)
    vetra_escape(out, text, sizeof text, static_cast<VetraEscape>(escape));
  return fclose(out) == 0 ? 0 : 1;
}
