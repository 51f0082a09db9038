/* Registered tests as an outside project writes them, built with -O2 -flto
 * -Wl,--gc-sections: every one must still be registered and run. The file
 * is C and C++ alike. */
#include <string.h>

#include <vetra/vetra.h>

struct word_case {
  const char* name;
  const char* word;
  size_t length;
};
static const struct word_case words[] = {{"empty", "", 0}, {"one", "a", 1}, {"three", "abc", 3}};

VETRA_TEST("/a/first") {}
VETRA_TEST("/a/second") {}
VETRA_TEST_CASES("/b/length", struct word_case, words, name) {
  vetra_check_size(strlen(VETRA_CASE(struct word_case)->word), ==, VETRA_CASE(struct word_case)->length);
}

VETRA_MAIN()
