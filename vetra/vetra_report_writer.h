// vetra: what the JUnit and TAP reports share: the escapes of each format,
// captures streamed and bounded, and the report's file, written under a
// temporary name in its folder (held open from the start) and renamed
// there when complete.
#ifndef VETRA_REPORT_WRITER_H
#define VETRA_REPORT_WRITER_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "vetra/vetra_consumer.h"
#include "vetra/vetra_execute.h"

// A stream's buffer, for as long as the stream is open.
enum { VETRA_STREAM_BUFFER = 1 << 16 };

typedef enum { VETRA_ESCAPE_XML_TEXT, VETRA_ESCAPE_XML_ATTRIBUTE, VETRA_ESCAPE_TAP, VETRA_ESCAPE_YAML_QUOTED,
               VETRA_ESCAPE_YAML_BLOCK, VETRA_ESCAPE_TAP_COMMENT,
               VETRA_ESCAPE_NAME /* control bytes and what is not UTF-8 as \xNN, all else as it is */ } VetraEscape;

// The file of one report. Each report's own state begins with it, so that
// the consumer's self is also the writer.
typedef struct VetraReportWriter {
  char* path;       // the report's file, absolute; null for TAP on standard output
  char* shown;      // the file as the user named it, for messages
  int dir;          // the report's folder, resolved and held open as the run starts; -1 for none
  char* name;       // the report's name in it
  char* temp_name;  // where it is written until complete, in the same folder
  FILE* out;
  void* out_buffer;
  uint32_t seed;
  int lost_errno;   // why an entry could not be written; 0 while none was lost
  bool in_place;    // the path is no regular file (a device, a pipe): written as it is
  // Frees what the report holds beyond the writer, before the writer is freed.
  void (*release)(struct VetraReportWriter* w);
} VetraReportWriter;

// Text: each byte reaches the report as text a strict parser accepts.
void vetra_escape(FILE* out, const char* text, size_t size, VetraEscape escape);
void vetra_escape_string(FILE* out, const char* text, VetraEscape escape);
// The capture from offset on, escaped and bounded, with the note of a cut.
void vetra_escape_capture(FILE* out, int fd, off_t offset, VetraEscape escape, int cut);
// A configuration's capture from offset on, as vetra_escape_capture writes
// it, and its first byte (false for an empty one; 0 when unreadable) and
// its message (vetra_classified_message's): read once for every report of
// the configuration, and held until the next configuration's.
void vetra_escape_record(FILE* out, const VetraOutcomeRecord* c, off_t offset, VetraEscape escape);
bool vetra_record_capture_begins(const VetraOutcomeRecord* c, unsigned char* first);
void vetra_record_message(const VetraOutcomeRecord* c, char* buf, size_t size);
// A failed try's capture (see VetraTried), escaped, with the note of a cut.
void vetra_escape_tried(FILE* out, int fd, const VetraTried* tried, VetraEscape escape);
void vetra_echo_text(FILE* out, const VetraParameter* params, VetraEscape escape);
void vetra_seconds(FILE* out, uint64_t nanoseconds);

// Files: made, given buffers, finished or given up.
void* vetra_stream_buffer(FILE* stream);
void vetra_report_error(const char* what, const char* path);
void vetra_writer_init(VetraReportWriter* w, const VetraSettings* settings,
                       void (*release)(VetraReportWriter* w));
bool vetra_writer_create(VetraReportWriter* w, const char* path, const char* program, const char* extension);
void vetra_writer_lost(VetraReportWriter* w, int error);
void vetra_writer_flush(VetraReportWriter* w, FILE* stream);
// Finishes the file and frees the report; false after saying what was lost.
bool vetra_writer_close(VetraReportWriter* w);
void vetra_writer_free(VetraReportWriter* w);
const char* vetra_program_name(const VetraSettings* settings);

#endif
