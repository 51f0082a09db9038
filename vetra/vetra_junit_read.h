// vetra's reader of JUnit XML reports (its own or another tool's): the
// testcases' names, their times and whether they failed, for --rerun-failed
// and --shard-times. One pass over the file, with a bounded memory.
#ifndef VETRA_JUNIT_READ_H
#define VETRA_JUNIT_READ_H

#include <stddef.h>
#include <stdint.h>

#include "vetra/vetra_base.h"

// One name, however often the file holds it: a configuration failed when
// any of its testcases shows a <failure> or an <error>; its time is the
// mean of the times that read as a number of seconds.
typedef struct {
  char* name;  // decoded from the XML; null for an empty slot
  size_t length;
  uint64_t time_sum;  // nanoseconds
  uint32_t timed;     // testcases with a time that reads
  bool failed;
} VetraJunitCase;

typedef struct {
  VetraJunitCase* slots;  // open addressing; room is a power of two
  size_t room;
  size_t count;
  size_t failed;  // names that failed
  size_t kept;    // bytes of names kept
  bool cut;       // testcases were left out past the caps
} VetraJunitCases;

// What the reader keeps at most: a longer name is left out, and so is
// every testcase past either total.
enum {
  VETRA_JUNIT_NAME_MAX = 1 << 20,
  VETRA_JUNIT_KEPT_MAX = 64 << 20,
  VETRA_JUNIT_CASES_MAX = 1 << 22,
};

// The parser, fed the file in any pieces; opaque but for its size.
typedef struct VetraJunitParser_ VetraJunitParser;
VetraJunitParser* vetra_junit_parser_new(VetraJunitCases* into);
// False once the input is known to be malformed (or memory ran out); why
// then says it.
bool vetra_junit_parser_feed(VetraJunitParser* parser, const char* data, size_t size);
bool vetra_junit_parser_end(VetraJunitParser* parser);
const char* vetra_junit_parser_why(const VetraJunitParser* parser);
void vetra_junit_parser_free(VetraJunitParser* parser);

// Reads the file; false after an Error line that names it and says why.
bool vetra_junit_read(const char* path, VetraJunitCases* cases);
const VetraJunitCase* vetra_junit_find(const VetraJunitCases* cases, const char* name, size_t length);
void vetra_junit_cases_free(VetraJunitCases* cases);
// An attribute value as XML reads it, in place: entities and character
// references decoded (an unknown one stays as written), and a literal tab,
// newline or carriage return read as a blank. Returns the new length.
size_t vetra_xml_attribute_decode(char* text, size_t length);

#endif
