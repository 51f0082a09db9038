// vetra: parallel jobs. Lanes are processes forked as the run starts;
// each takes configurations over a socket, runs each in a child of its own
// exactly as a serial run would (time limit included), and answers with the
// report. The runner walks the tree as in a serial run, but queues what it
// would print: an entry goes out once it and everything before it are done,
// so the output is the serial output. A child's standard output waits in a
// file of its own until then; captures stay in their files.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vetra/vetra_internal.h"

enum { VETRA_ENTRY_TEXT, VETRA_ENTRY_CONFIG };
enum { VETRA_LANE_DEPTH = 4 };  // configurations a lane holds at once

typedef struct {
  int kind;
  char* text;                  // what a text entry prints
  const VetraTest* test;
  VetraParameter* params;      // a copy, or null
  char* name;                  // the test's full name and its suite's prefix
  char* suite;
  FILE* capture;               // its standard error, and its standard output
  FILE* out;
  bool done;
  VetraReport report;
  const char* setup_error;     // pipe or fork failed in the lane
  int setup_errno;
  char* lane_end;              // how the lane that held it ended, when it died
  uint64_t elapsed;
} VetraEntry;

// A configuration handed to a lane, and the lane's answer.
typedef struct {
  uint64_t entry;
  const VetraTest* test;
  uint32_t param_count;
} VetraLaneOrder;

typedef struct {
  uint64_t entry;
  VetraReport report;
  const char* setup_error;
  int setup_errno;
  uint64_t elapsed;
  bool has_capture;  // descriptors that follow: the capture, then the output
  bool has_out;
} VetraLaneAnswer;

typedef struct VetraLanes_ {
  uint32_t count;
  pid_t* pids;
  int* sockets;
  uint64_t* flight;    // for each lane, the entries it holds, oldest first
  uint32_t* held;      // how many: a lane holds several, so it never waits for the runner
  VetraEntry* queue;   // a ring of entries in output order
  uint64_t capacity;
  uint64_t head;       // the oldest entry not yet printed
  uint64_t tail;       // one past the newest
} VetraLanes;

static VetraEntry* vetra_entry(VetraLanes* lanes, uint64_t index) { return &lanes->queue[index % lanes->capacity]; }


// Sends a record with up to two descriptors beside it.
static bool vetra_send_with_fds(int sock, const void* data, size_t size, const int* fds, int count) {
  char control[CMSG_SPACE(2 * sizeof(int))];
  memset(control, 0, sizeof control);
  struct iovec head = {const_cast<void*>(data), size};
  struct msghdr message;
  memset(&message, 0, sizeof message);
  message.msg_iov = &head;
  message.msg_iovlen = 1;
  if (count > 0) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(count * sizeof(int));
    struct cmsghdr* fd_part = CMSG_FIRSTHDR(&message);
    fd_part->cmsg_level = SOL_SOCKET;
    fd_part->cmsg_type = SCM_RIGHTS;
    fd_part->cmsg_len = CMSG_LEN(count * sizeof(int));
    memcpy(CMSG_DATA(fd_part), fds, count * sizeof(int));
  }
  ssize_t put;
  do
    put = sendmsg(sock, &message, MSG_NOSIGNAL);
  while (put < 0 && errno == EINTR);
  return put == static_cast<ssize_t>(size);
}

// Receives a record and the descriptors beside it (-1 for none).
static ssize_t vetra_receive_with_fds(int sock, void* data, size_t size, int fds[2]) {
  char control[CMSG_SPACE(2 * sizeof(int))];
  struct iovec head = {data, size};
  struct msghdr message;
  memset(&message, 0, sizeof message);
  message.msg_iov = &head;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do
    got = recvmsg(sock, &message, MSG_CMSG_CLOEXEC);
  while (got < 0 && errno == EINTR);
  fds[0] = fds[1] = -1;
  struct cmsghdr* fd_part = CMSG_FIRSTHDR(&message);
  if (got > 0 && fd_part != NULL && fd_part->cmsg_type == SCM_RIGHTS) {
    const size_t count = (fd_part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    memcpy(fds, CMSG_DATA(fd_part), (count < 2 ? count : 2) * sizeof(int));
  }
  return got;
}

// --- In a lane.

static void vetra_lanes_free(VetraLanes* lanes) {
  free(lanes->pids);
  free(lanes->sockets);
  free(lanes->flight);
  free(lanes->held);
  free(lanes->queue);
  free(lanes);
}

static bool vetra_lane_receive(int sock, VetraLaneOrder* order, VetraParameter** params) {
  int fds[2];
  if (vetra_receive_with_fds(sock, order, sizeof *order, fds) != static_cast<ssize_t>(sizeof *order))
    return false;
  *params = NULL;
  if (order->param_count == 0)
    return true;
  const size_t size = order->param_count * sizeof(VetraParameter);
  *params = static_cast<VetraParameter*>(calloc(order->param_count + 1, sizeof(VetraParameter)));
  if (*params == NULL)
    return false;
  ssize_t got;
  do
    got = recv(sock, *params, size, 0);
  while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(size);
}

static bool vetra_file_empty(FILE* file) {
  struct stat st;
  return fstat(fileno(file), &st) == 0 && st.st_size == 0;
}

// Runs one configuration as the serial run would, and answers with its
// report. Its captures go back only when they hold something, or when the
// runner may have to add to them (a TODO test): a passing test costs the
// runner no file at all, and the lane keeps the empty files for the next.
static FILE* vetra_lane_file(FILE** spare) {
  FILE* file = *spare != NULL ? *spare : tmpfile();
  *spare = NULL;
  return file;
}

static void vetra_lane_keep(FILE* file, bool sent, FILE** spare) {
  if (file == NULL)
    return;
  if (sent)
    fclose(file);
  else
    *spare = file;
}

static void vetra_lane_run(VetraTestRunner* runner, int sock, const VetraLaneOrder* order,
                           const VetraParameter* params, FILE** spares) {
  VetraLaneAnswer answer;
  memset(&answer, 0, sizeof answer);
  answer.entry = order->entry;
  vetra_setup_error = NULL;
  const uint64_t start = vetra_monotonic_now();
  FILE* capture = vetra_lane_file(&spares[0]);
  FILE* out = capture != NULL ? vetra_lane_file(&spares[1]) : NULL;
  if (capture == NULL || out == NULL) {
    answer.setup_error = "unable to create buffer for stderr";
    answer.setup_errno = errno;
    answer.report.errored = 1;
  } else {
    runner->stdout_capture = fileno(out);
    vetra_run_in_child(runner, order->test, params, &answer.report, capture);
    vetra_reap_strays();
    answer.setup_error = vetra_setup_error;
    answer.setup_errno = vetra_setup_errno;
    fflush(capture);
  }
  answer.elapsed = vetra_monotonic_now() - start;
  int fds[2];
  int count = 0;
  answer.has_capture = capture != NULL && (!vetra_file_empty(capture) || (order->test->options & VETRA_TEST_OPTION_TODO));
  answer.has_out = out != NULL && !vetra_file_empty(out);
  if (answer.has_capture)
    fds[count++] = fileno(capture);
  if (answer.has_out)
    fds[count++] = fileno(out);
  if (!vetra_send_with_fds(sock, &answer, sizeof answer, fds, count))
    _exit(EXIT_FAILURE);
  vetra_lane_keep(capture, answer.has_capture, &spares[0]);
  vetra_lane_keep(out, answer.has_out, &spares[1]);
}

static VETRA_NORETURN void vetra_lane_main(VetraTestRunner* runner, VetraLanes* lanes, int sock) {
  vetra_interrupts_release_in_child();
  for (int sig : vetra_interrupt_signals)
    signal(sig, SIG_DFL);
  // The runner's bookkeeping is none of a lane's; freed, so that leak checks
  // in the lane's children find nothing.
  vetra_lanes_free(lanes);
  runner->lanes = NULL;
  runner->writer_count = 0;
  runner->console = false;
  vetra_subreaper_begin();
  FILE* spares[2] = {NULL, NULL};
  for (;;) {
    VetraLaneOrder order;
    VetraParameter* params = NULL;
    if (!vetra_lane_receive(sock, &order, &params))
      _exit(EXIT_SUCCESS);
    vetra_lane_run(runner, sock, &order, params, spares);
    free(params);
  }
}

// --- In the runner.

static bool vetra_lane_send(int sock, uint64_t index, const VetraEntry* entry) {
  VetraLaneOrder order = {index, entry->test, 0};
  for (const VetraParameter* p = entry->params; p != NULL && p->name != NULL; ++p)
    order.param_count++;
  if (!vetra_send_with_fds(sock, &order, sizeof order, NULL, 0))
    return false;
  if (order.param_count == 0)
    return true;
  const size_t size = order.param_count * sizeof(VetraParameter);
  ssize_t put;
  do
    put = send(sock, entry->params, size, MSG_NOSIGNAL);
  while (put < 0 && errno == EINTR);
  return put == static_cast<ssize_t>(size);
}

// Forks lane i; false when it cannot be made.
static bool vetra_lane_fork(VetraTestRunner* runner, VetraLanes* lanes, uint32_t i) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
    return false;
  const pid_t pid = fork();
  if (pid < 0) {
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  if (pid == 0) {
    close(pair[0]);
    for (uint32_t j = 0; j < i; ++j)
      close(lanes->sockets[j]);
    vetra_lane_main(runner, lanes, pair[1]);
  }
  close(pair[1]);
  lanes->pids[i] = pid;
  lanes->sockets[i] = pair[0];
  lanes->held[i] = 0;
  return true;
}

// Starts the lanes; with none at all the run stays serial.
bool vetra_lanes_start(VetraTestRunner* runner) {
  VetraLanes* lanes = static_cast<VetraLanes*>(calloc(1, sizeof *lanes));
  if (lanes == NULL)
    return false;
  lanes->capacity = 4u * VETRA_LANE_DEPTH * runner->jobs + 64u;  // a text and a configuration per test
  lanes->pids = static_cast<pid_t*>(calloc(runner->jobs, sizeof(pid_t)));
  lanes->sockets = static_cast<int*>(calloc(runner->jobs, sizeof(int)));
  lanes->flight = static_cast<uint64_t*>(calloc(VETRA_LANE_DEPTH * runner->jobs, sizeof(uint64_t)));
  lanes->held = static_cast<uint32_t*>(calloc(runner->jobs, sizeof(uint32_t)));
  lanes->queue = static_cast<VetraEntry*>(calloc(lanes->capacity, sizeof(VetraEntry)));
  if (lanes->pids == NULL || lanes->sockets == NULL || lanes->flight == NULL || lanes->held == NULL ||
      lanes->queue == NULL) {
    vetra_lanes_free(lanes);
    return false;
  }
  fflush(stdout);
  fflush(stderr);
  for (int i = 0; i < runner->writer_count; ++i)
    vetra_report_flush(runner->writers[i]);
  while (lanes->count < runner->jobs && vetra_lane_fork(runner, lanes, lanes->count))
    lanes->count++;
  if (lanes->count == 0) {
    vetra_lanes_free(lanes);
    return false;
  }
  runner->lanes = lanes;
  return true;
}

// Prints a finished configuration as the serial run would have: its echo,
// what it wrote to standard output, any failure to set it up, its result
// line and replay, and its report entries.
static void vetra_entry_print(VetraTestRunner* runner, VetraEntry* e) {
  if (e->kind == VETRA_ENTRY_TEXT) {
    if (runner->console)
      fputs(e->text, stdout);
    free(e->text);
    return;
  }
  if (e->params != NULL && runner->console)
    vetra_print_param_echo(e->params);
  fflush(stdout);
  if (e->out != NULL)
    vetra_copy_from_start(fileno(e->out), STDOUT_FILENO);
  if (e->setup_error != NULL) {
    errno = e->setup_errno;
    vetra_log_errno(VETRA_LOG_ERROR, stderr, e->setup_error);
  }
  if (e->lane_end != NULL) {
    vetra_log_located(VETRA_LOG_ERROR, NULL, 0, "%s", e->lane_end);
    free(e->lane_end);
  }
  // The walk may be several tests further on: this entry's names for now.
  const char* const walk_name = runner->test_name;
  const char* const walk_suite = runner->suite_prefix;
  runner->test_name = e->name;
  runner->suite_prefix = e->suite;
  vetra_end_configuration(runner, e->test, e->params, &e->report, e->elapsed, e->capture, true);
  runner->test_name = walk_name;
  runner->suite_prefix = walk_suite;
  if (e->capture != NULL)
    fclose(e->capture);
  if (e->out != NULL)
    fclose(e->out);
  free(e->params);
  free(e->name);
  free(e->suite);
}

static void vetra_lanes_flush(VetraTestRunner* runner) {
  VetraLanes* lanes = runner->lanes;
  while (lanes->head < lanes->tail) {
    VetraEntry* e = vetra_entry(lanes, lanes->head);
    if (e->kind == VETRA_ENTRY_CONFIG && !e->done)
      return;
    vetra_entry_print(runner, e);
    memset(e, 0, sizeof *e);
    lanes->head++;
  }
}

// Reaps a lane whose socket closed (it holds no other end, so it has ended)
// and says how it ended.
static void vetra_lane_end_text(VetraLanes* lanes, uint32_t i, char* out, size_t size) {
  int status = 0;
  const bool reaped = vetra_waitpid(lanes->pids[i], &status, 0) == lanes->pids[i];
  lanes->pids[i] = -1;
  if (!reaped)
    snprintf(out, size, "its process cannot be waited for");
  else if (WIFSIGNALED(status))
    snprintf(out, size, "killed by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
  else
    snprintf(out, size, "exited with status %d", WEXITSTATUS(status));
}

// Waits until some lane answers (or the run is interrupted), then prints
// what has become printable.
static void vetra_lanes_wait(VetraTestRunner* runner) {
  VetraLanes* lanes = runner->lanes;
  struct pollfd fds[1025];
  uint32_t lane_of[1025];
  nfds_t n = 0;
  fds[n].fd = vetra_interrupt_fd();
  fds[n].events = POLLIN;
  lane_of[n++] = UINT32_MAX;
  for (uint32_t i = 0; i < lanes->count; ++i) {
    if (lanes->held[i] == 0)
      continue;
    fds[n].fd = lanes->sockets[i];
    fds[n].events = POLLIN;
    lane_of[n++] = i;
  }
  if (n == 1)
    return;
  for (;;) {
    if (vetra_interrupt_pending())
      vetra_interrupt_kill(0);
    if (poll(fds, n, -1) > 0)
      break;
  }
  for (nfds_t k = 1; k < n; ++k) {
    if (fds[k].revents == 0)
      continue;
    const uint32_t i = lane_of[k];
    VetraEntry* e = vetra_entry(lanes, lanes->flight[VETRA_LANE_DEPTH * i]);
    VetraLaneAnswer answer;
    int fds[2];
    const ssize_t got = vetra_receive_with_fds(lanes->sockets[i], &answer, sizeof answer, fds);
    if (got == static_cast<ssize_t>(sizeof answer)) {
      e->report = answer.report;
      e->setup_error = answer.setup_error;
      e->setup_errno = answer.setup_errno;
      e->elapsed = answer.elapsed;
      int next = 0;
      if (answer.has_capture && fds[next] >= 0) {
        e->capture = fdopen(fds[next], "r+b");
        if (e->capture == NULL)
          close(fds[next]);
        ++next;
      }
      if (answer.has_out && next < 2 && fds[next] >= 0) {
        e->out = fdopen(fds[next], "rb");
        if (e->out == NULL)
          close(fds[next]);
      }
    } else {
      // The lane itself died: what it held, the configuration it ran and
      // those queued behind it, counts as an error that says how it ended.
      close(lanes->sockets[i]);
      lanes->sockets[i] = -1;
      char how[96];
      vetra_lane_end_text(lanes, i, how, sizeof how);
      for (uint32_t h = 0; h < lanes->held[i]; ++h) {
        VetraEntry* lost = vetra_entry(lanes, lanes->flight[VETRA_LANE_DEPTH * i + h]);
        memset(&lost->report, 0, sizeof lost->report);
        lost->report.errored = 1;
        lost->lane_end = vetra_format("parallel job ended unexpectedly: %s", how);
        lost->done = true;
      }
      lanes->held[i] = 1;
    }
    e->done = true;
    memmove(&lanes->flight[VETRA_LANE_DEPTH * i], &lanes->flight[VETRA_LANE_DEPTH * i + 1],
            (VETRA_LANE_DEPTH - 1) * sizeof(uint64_t));
    lanes->held[i]--;
  }
  vetra_lanes_flush(runner);
}

void vetra_lanes_drain(VetraTestRunner* runner) {
  VetraLanes* lanes = runner->lanes;
  if (lanes == NULL)
    return;
  vetra_lanes_flush(runner);
  while (lanes->head < lanes->tail)
    vetra_lanes_wait(runner);
}

static VetraEntry* vetra_lanes_reserve(VetraTestRunner* runner) {
  VetraLanes* lanes = runner->lanes;
  while (lanes->tail - lanes->head >= lanes->capacity)
    vetra_lanes_wait(runner);
  VetraEntry* e = vetra_entry(lanes, lanes->tail++);
  memset(e, 0, sizeof *e);
  return e;
}

void vetra_lanes_text(VetraTestRunner* runner, const char* text) {
  VetraEntry* e = vetra_lanes_reserve(runner);
  e->kind = VETRA_ENTRY_TEXT;
  e->text = vetra_copy_string(text);
  vetra_lanes_flush(runner);
}

static VetraParameter* vetra_copy_params(const VetraParameter* params) {
  if (params == NULL)
    return NULL;
  size_t count = 0;
  while (params[count].name != NULL)
    ++count;
  VetraParameter* copy = static_cast<VetraParameter*>(calloc(count + 1, sizeof *copy));
  if (copy != NULL)
    memcpy(copy, params, count * sizeof *copy);
  return copy;
}

static int64_t vetra_idle_lane(VetraTestRunner* runner) {
  VetraLanes* lanes = runner->lanes;
  for (;;) {
    bool alive = false;
    for (uint32_t i = 0; i < lanes->count; ++i) {
      if (lanes->sockets[i] < 0)
        continue;
      alive = true;
      if (lanes->held[i] == 0)
        return i;
    }
    for (uint32_t i = 0; i < lanes->count; ++i)
      if (lanes->sockets[i] >= 0 && lanes->held[i] < VETRA_LANE_DEPTH)
        return i;
    if (!alive)
      return -1;
    vetra_lanes_wait(runner);
  }
}

void vetra_lanes_dispatch(VetraTestRunner* runner, const VetraTest* test, const VetraParameter* params) {
  VetraLanes* lanes = runner->lanes;
  const bool alone = (test->options & VETRA_TEST_OPTION_SERIAL) != 0;
  if (alone)
    vetra_lanes_drain(runner);
  const uint64_t index = lanes->tail;
  VetraEntry* e = vetra_lanes_reserve(runner);
  e->kind = VETRA_ENTRY_CONFIG;
  e->test = test;
  e->params = vetra_copy_params(params);
  e->name = vetra_copy_string(runner->test_name);
  e->suite = vetra_copy_string(runner->suite_prefix);
  const int64_t lane = vetra_idle_lane(runner);
  if ((params != NULL && e->params == NULL) || lane < 0 || !vetra_lane_send(lanes->sockets[lane], index, e)) {
    e->setup_error = "unable to hand the configuration to a parallel job";
    e->setup_errno = errno != 0 ? errno : ENOMEM;
    e->report.errored = 1;
    e->done = true;
  } else {
    lanes->flight[VETRA_LANE_DEPTH * lane + lanes->held[lane]] = index;
    lanes->held[lane]++;
  }
  vetra_lanes_flush(runner);
  if (alone)
    vetra_lanes_drain(runner);
}

void vetra_lanes_stop(VetraTestRunner* runner) {
  vetra_lanes_drain(runner);
  VetraLanes* lanes = runner->lanes;
  runner->lanes = NULL;
  for (uint32_t i = 0; i < lanes->count; ++i)
    if (lanes->sockets[i] >= 0)
      close(lanes->sockets[i]);
  for (uint32_t i = 0; i < lanes->count; ++i)
    if (lanes->pids[i] > 0)
      vetra_waitpid(lanes->pids[i], NULL, 0);
  vetra_lanes_free(lanes);
}
