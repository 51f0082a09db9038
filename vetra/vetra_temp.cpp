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

static const char* vetra_temp_root(const char* root) { return root != NULL ? root : "/tmp"; }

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
  snprintf(vetra_temp_slot->root, sizeof vetra_temp_slot->root, "%s", vetra_temp_root(root));
  vetra_temp_slot->path[0] = '\0';
}

bool vetra_temp_try_made(void) {
  return vetra_temp_slot != NULL && __atomic_load_n(&vetra_temp_slot->state, __ATOMIC_ACQUIRE) != 0;
}

bool vetra_temp_try_folder(const char* root_given, char* buf, size_t size) {
  VetraTempSlot* const slot = vetra_temp_slot;
  if (slot == NULL || __atomic_load_n(&slot->state, __ATOMIC_ACQUIRE) == 0)
    return false;
  __atomic_store_n(&slot->state, 0, __ATOMIC_RELEASE);
  // The page is the test's to scribble on: only a path of the form vetra
  // gives, under the runner's own root, is taken.
  const char* const root_path = vetra_temp_root(root_given);
  const size_t root = strlen(root_path);
  const size_t length = strnlen(slot->path, sizeof slot->path);
  const size_t name = sizeof vetra_temp_name - 1;
  if (length != root + name || length >= size || memcmp(slot->path, root_path, root) != 0 ||
      memcmp(slot->path + root, vetra_temp_name, name - 6) != 0 || memchr(slot->path + root + 1, '/', name - 1) != NULL)
    return false;
  memcpy(buf, slot->path, length + 1);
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

// What removal has reached: the path under the folder (for the message
// only; the removal itself goes by descriptors) and the first failure.
enum { VETRA_REMOVE_DEPTH = 512 };
typedef struct {
  char under[PATH_MAX];
  size_t length;
  unsigned depth;
  char* what;
  size_t size;
  int error;
} VetraRemoval;

static void vetra_removal_failed(VetraRemoval* r, const char* name, int error) {
  if (r->error != 0)
    return;
  r->error = error;
  snprintf(r->what, r->size, "%s/%s", r->under, name);
}

static bool vetra_remove_in(int dir, VetraRemoval* r);

// Into the folder name below the current one, for its path in messages.
static bool vetra_removal_enter(VetraRemoval* r, const char* name, size_t* before) {
  *before = r->length;
  const int added = snprintf(r->under + r->length, sizeof r->under - r->length, "/%s", name);
  if (added < 0 || static_cast<size_t>(added) >= sizeof r->under - r->length) {
    r->under[r->length] = '\0';
    return false;
  }
  r->length += static_cast<size_t>(added);
  r->depth++;
  return true;
}

static void vetra_removal_leave(VetraRemoval* r, size_t before) {
  r->length = before;
  r->under[before] = '\0';
  r->depth--;
}

// One entry of the folder dir: a folder is emptied first (opened without
// following a link, and made searchable and writable when the test took
// that away), anything else is unlinked as it is.
static void vetra_remove_entry(int dir, const char* name, VetraRemoval* r) {
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT)
      vetra_removal_failed(r, name, errno);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int sub = vetra_retry([&] { return openat(dir, name, flags); });
    if (sub < 0 && errno == EACCES && fchmodat(dir, name, S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0)
      sub = vetra_retry([&] { return openat(dir, name, flags); });
    if (sub < 0) {
      vetra_removal_failed(r, name, errno);
      return;
    }
    size_t before = 0;
    // Each level holds a descriptor: a tree deeper than this is left.
    if (r->depth >= VETRA_REMOVE_DEPTH || !vetra_removal_enter(r, name, &before)) {
      close(sub);
      vetra_removal_failed(r, name, ENAMETOOLONG);
      return;
    }
    const bool emptied = vetra_remove_in(sub, r);
    vetra_removal_leave(r, before);
    if (!emptied)
      return;
  }
  if (unlinkat(dir, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
    vetra_removal_failed(r, name, errno);
}

// Empties the folder open at dir, and closes it. Entries are read again
// until a pass finds none: removing while reading may hide some.
static bool vetra_remove_in(int dir, VetraRemoval* r) {
  struct stat st;
  if (fstat(dir, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
    fchmod(dir, st.st_mode | S_IRWXU);
  DIR* listing = fdopendir(dir);
  if (listing == NULL) {
    vetra_removal_failed(r, ".", errno);
    close(dir);
    return false;
  }
  for (bool again = true; again && r->error == 0;) {
    again = false;
    rewinddir(listing);
    for (struct dirent* entry = readdir(listing); entry != NULL; entry = readdir(listing)) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
        continue;
      vetra_remove_entry(dirfd(listing), entry->d_name, r);
      if (r->error != 0)
        break;
      again = true;
    }
  }
  closedir(listing);
  return r->error == 0;
}

bool vetra_temp_remove(const char* path, char* what, size_t size, int* error) {
  VetraRemoval r;
  r.length = static_cast<size_t>(snprintf(r.under, sizeof r.under, "%s", path));
  r.depth = 0;
  r.what = what;
  r.size = size;
  r.error = 0;
  what[0] = '\0';
  const int dir = vetra_retry([&] { return open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (dir < 0) {
    *error = errno;
    snprintf(what, size, "%s", path);
    return *error == ENOENT;  // gone already: the test removed it
  }
  if (vetra_remove_in(dir, &r) && rmdir(path) != 0 && errno != ENOENT) {
    r.error = errno;
    snprintf(what, size, "%s", path);
  }
  *error = r.error;
  return r.error == 0;
}
