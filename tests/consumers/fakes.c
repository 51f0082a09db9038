/* A module of real code (the fixtures' fakes/loader.c) that calls fopen,
 * fread and malloc, tested through each of its failure paths with wrapped
 * fakes: built with vetra_fake_wrap through the installed package and
 * with -Wl,--wrap= through pkg-config. */
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include "../fixtures/fakes/loader.h"
#include "vetra/vetra.h"

VETRA_FAKE_WRAP(void*, malloc, size_t);
VETRA_FAKE_WRAP(FILE*, fopen, const char*, const char*);
VETRA_FAKE_WRAP(size_t, fread, void*, size_t, size_t, FILE*);

/* A file of 100 bytes, written through the real fopen (not given anything). */
static const char* sample(void) {
  static char path[64];
  snprintf(path, sizeof path, "vetra_consumer_fakes_%ld.txt", (long)getpid());
  FILE* out = fopen(path, "wb");
  vetra_check_not_null(out);
  for (int i = 0; i < 100; ++i)
    fputc('x', out);
  vetra_check_int(fclose(out), ==, 0);
  return path;
}

VETRA_TEST("/loader/reads") {
  const char* path = sample();
  struct loaded* file = loader_load(path);
  vetra_check_not_null(file);
  vetra_check_size(file->size, ==, 100);
  loader_free(file);
  remove(path);
}

/* Each of the module's three allocations fails in a case of its own. */
struct allocation {
  const char* name;
  uint32_t failing;
};
static const struct allocation allocations[] = {{"record", 1}, {"path", 2}, {"data", 3}};
static uint32_t failing;
/* As the C library's malloc does, the failing call sets errno. */
static void* fail_one(size_t size) {
  if (malloc_fake.calls != failing)
    return __real_malloc(size);
  errno = ENOMEM;
  return NULL;
}
VETRA_TEST_CASES("/loader/malloc_fails", struct allocation, allocations, name) {
  const char* path = sample();
  failing = VETRA_CASE(struct allocation)->failing;
  vetra_fake_custom(malloc, fail_one);
  errno = 0;
  vetra_check_null(loader_load(path));
  vetra_check(errno, ==, ENOMEM);
  vetra_check_calls(malloc, ==, failing);
  remove(path);
}

static FILE* enoent(const char* path, const char* mode) {
  (void)path;
  (void)mode;
  errno = ENOENT;
  return NULL;
}
VETRA_TEST("/loader/fopen_fails") {
  vetra_fake_custom(fopen, enoent);
  vetra_check_null(loader_load("any.txt"));
  vetra_check(errno, ==, ENOENT);
  vetra_check_called_with(fopen, 0, "any.txt", "rb");
}

VETRA_TEST("/loader/fread_fails") {
  const char* path = sample();
  vetra_fake_result(fread, 0);
  vetra_check_null(loader_load(path));
  vetra_check(errno, ==, EIO);
  vetra_check_calls(fread, ==, 1);
  remove(path);
}

VETRA_MAIN()
