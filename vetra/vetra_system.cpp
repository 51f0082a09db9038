// vetra: the system's facilities beyond POSIX, each with its fallback; see
// vetra_system.h for what happens without each.
#include "vetra/vetra_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "vetra/vetra_base.h"

#if defined(__linux__)
#include <sys/eventfd.h>
#include <sys/prctl.h>
#endif

int vetra_system_child_fd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  return fd >= 0 ? static_cast<int>(fd) : -1;
#else
  (void)pid;
  return -1;
#endif
}

int vetra_system_wake_fd(void) {
#if defined(__linux__)
  return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#else
  return -1;
#endif
}

int vetra_system_subreaper(void) {
#if defined(__linux__) && defined(PR_GET_CHILD_SUBREAPER)
  int is = 0;
  return prctl(PR_GET_CHILD_SUBREAPER, &is) == 0 ? is != 0 : -1;
#else
  return -1;
#endif
}

bool vetra_system_set_subreaper(bool on) {
#if defined(__linux__) && defined(PR_SET_CHILD_SUBREAPER)
  return prctl(PR_SET_CHILD_SUBREAPER, on ? 1 : 0) == 0;
#else
  (void)on;
  return false;
#endif
}

// ---------------------------------------------------------------------------
// The exit hook: glibc passes the status to an on_exit handler; elsewhere
// atexit runs one that cannot know it.
static void (*vetra_exit_hook)(int status);

#if defined(__GLIBC__)
static void vetra_exit_with_status(int status, void*) { vetra_exit_hook(status); }
#else
static void vetra_exit_without_status(void) { vetra_exit_hook(-1); }
#endif

bool vetra_system_exit_hook(void (*hook)(int status)) {
  vetra_exit_hook = hook;
#if defined(__GLIBC__)
  return on_exit(vetra_exit_with_status, NULL) == 0;
#else
  return atexit(vetra_exit_without_status) == 0;
#endif
}

// ---------------------------------------------------------------------------
// /proc.
static VetraProcStat vetra_proc_stat_at(int proc_fd, const char* pid_text) {
  VetraProcStat stat = {0, '?'};
  char path[64];
  snprintf(path, sizeof path, "%s/stat", pid_text);
  const int fd = openat(proc_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return stat;
  char buf[512];
  const ssize_t got = vetra_read(fd, buf, sizeof buf - 1);
  close(fd);
  if (got <= 0)
    return stat;
  buf[got] = '\0';
  // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
  const char* close_paren = strrchr(buf, ')');
  if (close_paren == NULL || close_paren[1] != ' ' || close_paren[2] == '\0')
    return stat;
  stat.state = close_paren[2];
  stat.parent = static_cast<pid_t>(strtol(close_paren + 3, NULL, 10));
  return stat;
}

VetraProcStat vetra_system_proc_stat(pid_t pid) {
  char text[24];
  snprintf(text, sizeof text, "/proc/%d", static_cast<int>(pid));
  return vetra_proc_stat_at(AT_FDCWD, text);
}

bool vetra_system_ended(char state) { return state == 'Z' || state == 'X'; }

// Whether the kernel keeps each task's list of children in /proc: then only
// the run's own tree is read, instead of every process on the machine.
// -1 until it is known.
static int vetra_children_listed = -1;

static bool vetra_children_lists(void) {
  if (vetra_children_listed < 0)
    vetra_children_listed = access("/proc/thread-self/children", R_OK) == 0 ? 1 : 0;
  return vetra_children_listed == 1;
}

// A live child from a list to visit; 0 is the empty end of a list.
static bool vetra_offer_child(long child, VetraVisit visit, void* context) {
  if (child <= 0 || vetra_system_ended(vetra_system_proc_stat(static_cast<pid_t>(child)).state))
    return true;
  return visit(static_cast<pid_t>(child), context);
}

// Each live child of pid, from the lists of all its threads; false when
// visit stopped it.
static bool vetra_each_child_listed(pid_t pid, VetraVisit visit, void* context) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
  DIR* tasks = opendir(path);
  if (tasks == NULL)
    return true;
  bool going = true;
  for (struct dirent* task; going && (task = readdir(tasks)) != NULL;) {
    if (task->d_name[0] < '0' || task->d_name[0] > '9')
      continue;
    const long tid = strtol(task->d_name, NULL, 10);
    char list_path[48];
    snprintf(list_path, sizeof list_path, "%ld/children", tid);
    const int fd = openat(dirfd(tasks), list_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      continue;
    // The list is read in chunks; a number cut by a chunk's end is carried
    // over, never taken for a pid of its own.
    char chunk[4096];
    long child = 0;
    for (ssize_t got; going && (got = vetra_read(fd, chunk, sizeof chunk)) > 0;)
      for (ssize_t i = 0; going && i < got; ++i) {
        if (chunk[i] >= '0' && chunk[i] <= '9') {
          child = child * 10 + (chunk[i] - '0');
          continue;
        }
        going = vetra_offer_child(child, visit, context);
        child = 0;
      }
    if (going)
      going = vetra_offer_child(child, visit, context);
    close(fd);
  }
  closedir(tasks);
  return going;
}

void vetra_system_each_child(const pid_t* parents, size_t parent_count, VetraIsParent is_parent, VetraVisit visit,
                             void* context) {
  if (vetra_children_lists()) {
    for (size_t i = 0; i < parent_count; ++i)
      if (!vetra_each_child_listed(parents[i], visit, context))
        return;
    return;
  }
  DIR* proc = opendir("/proc");
  if (proc == NULL)
    return;
  const int proc_fd = dirfd(proc);
  for (struct dirent* entry; (entry = readdir(proc)) != NULL;) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
      continue;
    const VetraProcStat stat = vetra_proc_stat_at(proc_fd, entry->d_name);
    if (!vetra_system_ended(stat.state) && is_parent(stat.parent, context) &&
        !visit(static_cast<pid_t>(strtol(entry->d_name, NULL, 10)), context))
      break;
  }
  closedir(proc);
}

// The task folder's link count is two plus the threads: one stat, and no
// file read, tells a process of one thread (most of them). Any other count,
// or none, is read from the stat file, whose view an emulator keeps.
long vetra_system_thread_count(void) {
  struct stat tasks;
  if (stat("/proc/self/task", &tasks) == 0 && tasks.st_nlink == 3)
    return 1;
  const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  char buf[1024];
  const ssize_t got = vetra_read(fd, buf, sizeof buf - 1);
  close(fd);
  if (got <= 0)
    return 0;
  buf[got] = '\0';
  // Field 20; the name in field 2 may hold blanks but ends at the last ')'.
  const char* at = strrchr(buf, ')');
  for (int field = 2; at != NULL && field < 20; ++field)
    at = strchr(at + 1, ' ');
  return at != NULL ? strtol(at + 1, NULL, 10) : 0;
}

// The namespace's last pid; its file is made anew at each read from its start.
int vetra_system_tasks_open(void) { return open("/proc/sys/kernel/ns_last_pid", O_RDONLY | O_CLOEXEC); }

uint64_t vetra_system_tasks_made(int fd) {
  if (fd < 0)
    return 0;
  char buf[32];
  const ssize_t got = vetra_retry([&] { return pread(fd, buf, sizeof buf - 1, 0); });
  if (got <= 0)
    return 0;
  buf[got] = '\0';
  return strtoull(buf, NULL, 10) + 1;
}

// ---------------------------------------------------------------------------
// Runner memory and copies.

void* vetra_system_runner_memory(size_t size) {
  void* memory = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED)
    return NULL;
#if defined(MADV_DONTFORK)
  (void)madvise(memory, size, MADV_DONTFORK);  // without it the memory is plain, and still sound
#endif
  return memory;
}

void vetra_system_runner_memory_free(void* memory, size_t size) {
  if (memory != NULL)
    munmap(memory, size);
}

static bool vetra_copy_through(int from, off_t offset, off_t size, int to) {
  char buf[65536];
  while (size > 0) {
    const size_t want = size < static_cast<off_t>(sizeof buf) ? static_cast<size_t>(size) : sizeof buf;
    const ssize_t got = vetra_retry([&] { return pread(from, buf, want, offset); });
    if (got <= 0) {
      if (got == 0)
        errno = EIO;  // the file is shorter than what was written to it
      return false;
    }
    if (!vetra_write_all(to, buf, static_cast<size_t>(got)))
      return false;
    offset += got;
    size -= got;
  }
  return true;
}

bool vetra_system_copy(int from, off_t offset, off_t size, int to) {
#if defined(__linux__) && defined(SYS_copy_file_range)
  while (size > 0) {
    loff_t at = offset;
    // Through syscall's varargs a null offset must go as a pointer: NULL may be an integer.
    loff_t* const at_own_position = NULL;
    const long copied = syscall(SYS_copy_file_range, from, &at, to, at_own_position, static_cast<size_t>(size), 0u);
    if (copied < 0 && errno == EINTR)
      continue;
    if (copied <= 0)
      break;  // not between these files (another file system, a pipe): copied through a buffer
    offset += copied;
    size -= copied;
  }
#endif
  return vetra_copy_through(from, offset, size, to);
}
