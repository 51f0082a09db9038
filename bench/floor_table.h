/* The table that vetra_many builds for N tests, built the same way in each
 * floor program: every fork copies the page tables of what the process
 * holds, so a floor without it would not be like for like. */
#ifndef FLOOR_TABLE_H
#define FLOOR_TABLE_H

#include <stdio.h>
#include <stdlib.h>

/* One row as large as a VetraTest: six pointer-sized fields. */
typedef struct {
  const char* name;
  void* fields[5];
} FloorRow;

static FloorRow* volatile floor_rows;
static char* volatile floor_texts;

static void floor_table_make(unsigned long n) {
  FloorRow* rows = (FloorRow*)calloc(n + 1, sizeof *rows);
  char* texts = (char*)malloc(n * 8 + 1);
  if (rows == NULL || texts == NULL)
    exit(1);
  for (unsigned long i = 0; i < n; ++i) {
    snprintf(texts + 8 * i, 8, "t%06u", (unsigned)(i % 1000000));
    rows[i].name = texts + 8 * i;
  }
  floor_rows = rows;
  floor_texts = texts;
}

static void floor_table_free(void) {
  free(floor_rows);
  free(floor_texts);
}

#endif
