/* Registered tests under Bazel, in two shards: four tests, one of them
 * data-driven with two cases. */
#include <string.h>

#include "vetra/vetra.h"

struct word_case {
  const char* name;
  size_t length;
};
static const struct word_case words[] = {{"a", 1}, {"abc", 3}};

VETRA_TEST("/r/one") {}
VETRA_TEST("/r/two") {}
VETRA_TEST("/r/three") {}
VETRA_TEST_CASES("/r/words", struct word_case, words, name) {
  vetra_check_size(strlen(VETRA_CASE(struct word_case)->name), ==, VETRA_CASE(struct word_case)->length);
}

VETRA_MAIN()
