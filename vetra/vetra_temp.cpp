// vetra: a configuration's temporary folder. Its path lies in one page that
// the runner maps shared before it forks, so that the runner finds a folder
// that a child made even when the child crashed or was killed.
#include "vetra/vetra_temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vetra/vetra_base.h"

// state: 0 no folder, 1 being made, 2 made.
typedef struct {
  int state;
  char root[PATH_MAX];
  char path[PATH_MAX];
} VetraTempSlot;

static VetraTempSlot* vetra_temp_slot;
static bool vetra_temp_mapped;

static const char vetra_temp_name[] = "/vetra-XXXXXX";

// Mapped once, by the first try of the process; a lane, forked from the
// runner, forgets the runner's page and maps its own.
void vetra_temp_lane_begins(void) {
  vetra_temp_slot = NULL;
  vetra_temp_mapped = false;
}

void vetra_temp_try_begins(const char* root) {
  if (!vetra_temp_mapped) {
    void* shared = mmap(NULL, sizeof(VetraTempSlot), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    vetra_temp_slot = shared != MAP_FAILED ? static_cast<VetraTempSlot*>(shared) : NULL;
    vetra_temp_mapped = true;
  }
  if (vetra_temp_slot == NULL)
    return;
  __atomic_store_n(&vetra_temp_slot->state, 0, __ATOMIC_RELEASE);
  snprintf(vetra_temp_slot->root, sizeof vetra_temp_slot->root, "%s", root != NULL ? root : "/tmp");
  vetra_temp_slot->path[0] = '\0';
}

bool vetra_temp_try_folder(char* buf, size_t size) {
  VetraTempSlot* const slot = vetra_temp_slot;
  if (slot == NULL || __atomic_load_n(&slot->state, __ATOMIC_ACQUIRE) == 0)
    return false;
  // The page is the test's to scribble on: only a path of the form vetra
  // gave is taken.
  const size_t root = strnlen(slot->root, sizeof slot->root);
  const size_t length = strnlen(slot->path, sizeof slot->path);
  const size_t name = sizeof vetra_temp_name - 1;
  if (length != root + name || length >= size || memcmp(slot->path, slot->root, root) != 0 ||
      memcmp(slot->path + root, vetra_temp_name, name - 6) != 0 || memchr(slot->path + root + 1, '/', name - 1) != NULL)
    return false;
  memcpy(buf, slot->path, length + 1);
  __atomic_store_n(&slot->state, 0, __ATOMIC_RELEASE);
  return true;
}

extern "C" const char* vetra_temp_dir_ex(const char* filename, int line) {
  VetraTempSlot* const slot = vetra_temp_slot;
  if (!vetra_state.in_config || slot == NULL)
    vetra_errorf_ex(filename, line, "vetra_temp_dir called where no configuration runs");
  for (;;) {
    int none = 0;
    if (__atomic_compare_exchange_n(&slot->state, &none, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      break;
    if (none == 2)
      return slot->path;
    sched_yield();  // another thread makes it
  }
  const int length = snprintf(slot->path, sizeof slot->path, "%s%s", slot->root, vetra_temp_name);
  if (length < 0 || static_cast<size_t>(length) >= sizeof slot->path) {
    __atomic_store_n(&slot->state, 0, __ATOMIC_RELEASE);
    vetra_errorf_ex(filename, line, "vetra_temp_dir: the folder's path under %s is too long", slot->root);
  }
  if (mkdtemp(slot->path) == NULL) {
    const int error = errno;
    __atomic_store_n(&slot->state, 0, __ATOMIC_RELEASE);
    vetra_errorf_ex(filename, line, "vetra_temp_dir: unable to make a folder under %s: %s (%d)", slot->root,
                    strerror(error), error);
  }
  __atomic_store_n(&slot->state, 2, __ATOMIC_RELEASE);
  return slot->path;
}

// ---------------------------------------------------------------------------
// Removal, one folder at a time through its descriptor.

typedef struct {
  char* what;
  size_t size;
  int error;
} VetraRemoval;

static void vetra_removal_failed(VetraRemoval* r, const char* under, const char* name, int error) {
  if (r->error != 0)
    return;
  r->error = error;
  snprintf(r->what, r->size, "%s/%s", under, name);
}

static bool vetra_remove_in(int dir, const char* under, VetraRemoval* r);

// One entry of the folder dir: a folder is emptied first (opened without
// following a link, and made searchable and writable when the test took
// that away), anything else is unlinked as it is.
static void vetra_remove_entry(int dir, const char* under, const char* name, VetraRemoval* r) {
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT)
      vetra_removal_failed(r, under, name, errno);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int sub = vetra_retry([&] { return openat(dir, name, flags); });
    if (sub < 0 && errno == EACCES && fchmodat(dir, name, S_IRWXU, 0) == 0)
      sub = vetra_retry([&] { return openat(dir, name, flags); });
    if (sub < 0) {
      vetra_removal_failed(r, under, name, errno);
      return;
    }
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/%s", under, name);
    if (!vetra_remove_in(sub, path, r))
      return;
  }
  if (unlinkat(dir, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
    vetra_removal_failed(r, under, name, errno);
}

// Empties the folder open at dir, and closes it. Entries are read again
// until a pass removes nothing more: removing while reading may hide some.
static bool vetra_remove_in(int dir, const char* under, VetraRemoval* r) {
  struct stat st;
  if (fstat(dir, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
    fchmod(dir, st.st_mode | S_IRWXU);
  DIR* listing = fdopendir(dir);
  if (listing == NULL) {
    vetra_removal_failed(r, under, ".", errno);
    close(dir);
    return false;
  }
  for (bool again = true; again && r->error == 0;) {
    again = false;
    rewinddir(listing);
    errno = 0;
    for (struct dirent* entry = readdir(listing); entry != NULL; entry = readdir(listing)) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
        continue;
      vetra_remove_entry(dirfd(listing), under, entry->d_name, r);
      if (r->error != 0)
        break;
      again = true;
    }
  }
  closedir(listing);
  return r->error == 0;
}

bool vetra_temp_remove(const char* path, char* what, size_t size, int* error) {
  VetraRemoval r = {what, size, 0};
  what[0] = '\0';
  const int dir = vetra_retry([&] { return open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (dir < 0) {
    *error = errno;
    snprintf(what, size, "%s", path);
    return *error == ENOENT;  // gone already: the test removed it
  }
  if (vetra_remove_in(dir, path, &r) && rmdir(path) != 0 && errno != ENOENT) {
    r.error = errno;
    snprintf(what, size, "%s", path);
  }
  *error = r.error;
  return r.error == 0;
}
