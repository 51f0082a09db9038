// vetra: parallel lanes. Each lane is a process forked as the run starts; it
// takes configurations over a SOCK_SEQPACKET socket, runs each in a child of
// its own through the same execution as a serial run, and answers with the
// record. A lane makes its own capture files and sends back (SCM_RIGHTS)
// only those that hold something, or the capture of a TODO test, which the
// runner may add to: a passing test costs the runner no file at all.
#include "vetra/vetra_lanes.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vetra/vetra_clock.h"
#include "vetra/vetra_temp.h"

// A configuration handed to a lane (its parameters follow in a second
// message), and the lane's answer.
typedef struct {
  uint64_t ticket;
  const VetraTest* test;
  uint32_t param_count;
} VetraLaneOrder;

typedef struct {
  uint64_t ticket;
  VetraExecuted executed;
  bool captured;
  bool has_capture;  // descriptors that follow: the capture, the output, then the failed tries
  bool has_out;
  bool has_tried;
} VetraLaneAnswer;

struct VetraLanes_ {
  VetraExecution how;
  uint32_t count;
  pid_t* pids;         // -1 once a lane that died has been reaped
  int* sockets;        // -1 once a lane is gone
  uint64_t* flight;    // for each lane, the tickets it holds, oldest first
  uint32_t* held;      // how many: a lane holds several, so it never waits for the runner
  uint64_t* began;     // when each lane's oldest configuration began (monotonic), as far as the runner knows
  VetraLaneDone* done;  // room for what one collect can return
};

static void vetra_lanes_free(VetraLanes* lanes) {
  free(lanes->pids);
  free(lanes->sockets);
  free(lanes->flight);
  free(lanes->held);
  free(lanes->began);
  free(lanes->done);
  free(lanes);
}

// The descriptors beside one record, at most.
enum { VETRA_LANE_FDS = 3 };

// Sends a record with up to VETRA_LANE_FDS descriptors beside it.
static bool vetra_send_with_fds(int sock, const void* data, size_t size, const int* fds, int count) {
  char control[CMSG_SPACE(VETRA_LANE_FDS * sizeof(int))];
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
  const ssize_t put = vetra_retry([&] { return sendmsg(sock, &message, MSG_NOSIGNAL); });
  return put == static_cast<ssize_t>(size);
}

// Receives a record and the descriptors beside it (-1 for none).
static ssize_t vetra_receive_with_fds(int sock, void* data, size_t size, int fds[VETRA_LANE_FDS]) {
  char control[CMSG_SPACE(VETRA_LANE_FDS * sizeof(int))];
  struct iovec head = {data, size};
  struct msghdr message;
  memset(&message, 0, sizeof message);
  message.msg_iov = &head;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = vetra_retry([&] { return recvmsg(sock, &message, MSG_CMSG_CLOEXEC); });
  for (int i = 0; i < VETRA_LANE_FDS; ++i)
    fds[i] = -1;
  struct cmsghdr* fd_part = CMSG_FIRSTHDR(&message);
  if (got > 0 && fd_part != NULL && fd_part->cmsg_type == SCM_RIGHTS) {
    const size_t count = (fd_part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    memcpy(fds, CMSG_DATA(fd_part), (count < size_t{VETRA_LANE_FDS} ? count : size_t{VETRA_LANE_FDS}) * sizeof(int));
  }
  return got;
}

// ---------------------------------------------------------------------------
// In a lane.

static bool vetra_lane_receive(int sock, VetraLaneOrder* order, VetraParameter** params) {
  int fds[VETRA_LANE_FDS];
  if (vetra_receive_with_fds(sock, order, sizeof *order, fds) != static_cast<ssize_t>(sizeof *order))
    return false;
  *params = NULL;
  if (order->param_count == 0)
    return true;
  const size_t size = order->param_count * sizeof(VetraParameter);
  *params = static_cast<VetraParameter*>(calloc(order->param_count + 1, sizeof(VetraParameter)));
  if (*params == NULL)
    return false;
  const ssize_t got = vetra_retry([&] { return recv(sock, *params, size, 0); });
  return got == static_cast<ssize_t>(size);
}

static bool vetra_file_empty(FILE* file) {
  struct stat st;
  return fstat(fileno(file), &st) == 0 && st.st_size == 0;
}

// The lane keeps an empty file it did not send for the next configuration.
static FILE* vetra_lane_file(FILE** spare) {
  FILE* file = *spare != NULL ? *spare : vetra_temp_stream();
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

static void vetra_lane_run(const VetraExecution* lane_how, int sock, const VetraLaneOrder* order,
                           const VetraParameter* params, FILE** spares) {
  VetraLaneAnswer answer;
  memset(&answer, 0, sizeof answer);
  answer.ticket = order->ticket;
  FILE* capture = vetra_lane_file(&spares[0]);
  FILE* out = capture != NULL ? vetra_lane_file(&spares[1]) : NULL;
  if (capture == NULL || out == NULL) {
    answer.executed.setup_error = "unable to create buffer for stderr";
    answer.executed.setup_errno = errno;
    answer.executed.report.errored = 1;
    answer.executed.check_line[0] = answer.executed.check_line[1] = -1;
    answer.executed.skip_line[0] = answer.executed.skip_line[1] = -1;
  } else {
    VetraExecution how = *lane_how;
    how.stdout_fd = fileno(out);
    vetra_execute(&how, order->test, params, "", capture, &answer.executed);
    fflush(capture);
  }
  answer.executed.capture = NULL;
  answer.captured = capture != NULL;
  answer.has_capture =
      capture != NULL && (!vetra_file_empty(capture) || (order->test->options & VETRA_TEST_OPTION_TODO));
  answer.has_out = out != NULL && !vetra_file_empty(out);
  FILE* const tried = answer.executed.tried;
  answer.executed.tried = NULL;
  answer.has_tried = tried != NULL;
  int fds[VETRA_LANE_FDS];
  int count = 0;
  if (answer.has_capture)
    fds[count++] = fileno(capture);
  if (answer.has_out)
    fds[count++] = fileno(out);
  if (answer.has_tried)
    fds[count++] = fileno(tried);
  if (!vetra_send_with_fds(sock, &answer, sizeof answer, fds, count))
    _exit(EXIT_FAILURE);
  if (tried != NULL)
    fclose(tried);
  vetra_lane_keep(capture, answer.has_capture, &spares[0]);
  vetra_lane_keep(out, answer.has_out, &spares[1]);
}

static VETRA_NORETURN void vetra_lane_main(VetraLanes* lanes, int sock) {
  vetra_process_lane_begins();
  vetra_temp_lane_begins();
  // The runner's bookkeeping is none of a lane's; freed, so that leak checks
  // in the lane's children find nothing.
  const VetraExecution how = lanes->how;
  vetra_lanes_free(lanes);
  FILE* spares[2] = {NULL, NULL};
  for (;;) {
    VetraLaneOrder order;
    VetraParameter* params = NULL;
    if (!vetra_lane_receive(sock, &order, &params)) {
      free(params);
      for (FILE* spare : spares)
        if (spare != NULL)
          fclose(spare);
      close(sock);
      _exit(EXIT_SUCCESS);
    }
    vetra_lane_run(&how, sock, &order, params, spares);
    free(params);
  }
}

// ---------------------------------------------------------------------------
// In the runner.

// Forks lane i; false when it cannot be made.
static bool vetra_lane_fork(VetraLanes* lanes, uint32_t i) {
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
    vetra_lane_main(lanes, pair[1]);
  }
  close(pair[1]);
  lanes->pids[i] = pid;
  lanes->sockets[i] = pair[0];
  lanes->held[i] = 0;
  return true;
}

VetraLanes* vetra_lanes_start(const VetraExecution* how, uint32_t count) {
  VetraLanes* lanes = static_cast<VetraLanes*>(calloc(1, sizeof *lanes));
  if (lanes == NULL)
    return NULL;
  lanes->how = *how;
  lanes->pids = static_cast<pid_t*>(calloc(count, sizeof(pid_t)));
  lanes->sockets = static_cast<int*>(calloc(count, sizeof(int)));
  lanes->flight = static_cast<uint64_t*>(calloc(VETRA_LANE_DEPTH * count, sizeof(uint64_t)));
  lanes->held = static_cast<uint32_t*>(calloc(count, sizeof(uint32_t)));
  lanes->began = static_cast<uint64_t*>(calloc(count, sizeof(uint64_t)));
  lanes->done = static_cast<VetraLaneDone*>(calloc(VETRA_LANE_DEPTH * count, sizeof(VetraLaneDone)));
  if (lanes->pids == NULL || lanes->sockets == NULL || lanes->flight == NULL || lanes->held == NULL ||
      lanes->began == NULL || lanes->done == NULL) {
    vetra_lanes_free(lanes);
    return NULL;
  }
  fflush(stdout);
  fflush(stderr);
  while (lanes->count < count && vetra_lane_fork(lanes, lanes->count))
    lanes->count++;
  if (lanes->count == 0) {
    vetra_lanes_free(lanes);
    return NULL;
  }
  return lanes;
}

uint32_t vetra_lanes_count(const VetraLanes* lanes) { return lanes->count; }

// An idle lane first, so that work spreads before it queues.
// A configuration queued behind one that has run this long could wait
// for it while another lane goes idle: work is then held back until a lane
// answers. Far above the cost of one configuration, so that a run of short
// ones keeps every lane's queue full.
static const uint64_t VETRA_LANE_LONG = 2000000;  // nanoseconds

int vetra_lanes_pick(const VetraLanes* lanes) {
  bool alive = false;
  for (uint32_t i = 0; i < lanes->count; ++i) {
    if (lanes->sockets[i] < 0)
      continue;
    alive = true;
    if (lanes->held[i] == 0)
      return static_cast<int>(i);
  }
  // Else the lane with the shortest queue whose running configuration is
  // still short.
  const uint64_t now = vetra_monotonic_now();
  int best = -1;
  for (uint32_t i = 0; i < lanes->count; ++i)
    if (lanes->sockets[i] >= 0 && lanes->held[i] < VETRA_LANE_DEPTH && now - lanes->began[i] < VETRA_LANE_LONG &&
        (best < 0 || lanes->held[i] < lanes->held[best]))
      best = static_cast<int>(i);
  return best >= 0 ? best : alive ? -1 : -2;
}

static void vetra_lane_end_text(VetraLanes* lanes, uint32_t i, char* out, size_t size);

// A send the lane's socket refused because the lane has ended: one that
// holds configurations is found ended by the next collect, which says so
// for each; one that holds none is done with here.
static void vetra_lane_refused(VetraLanes* lanes, int lane) {
  if ((errno != EPIPE && errno != ECONNRESET) || lanes->held[lane] != 0)
    return;
  const int error = errno;
  close(lanes->sockets[lane]);
  lanes->sockets[lane] = -1;
  char how[96];
  vetra_lane_end_text(lanes, static_cast<uint32_t>(lane), how, sizeof how);
  errno = error;
}

bool vetra_lanes_send(VetraLanes* lanes, int lane, uint64_t ticket, const VetraTest* test,
                      const VetraParameter* params) {
  const int sock = lanes->sockets[lane];
  VetraLaneOrder order = {ticket, test, 0};
  for (const VetraParameter* p = params; p != NULL && p->name != NULL; ++p)
    order.param_count++;
  if (!vetra_send_with_fds(sock, &order, sizeof order, NULL, 0)) {
    vetra_lane_refused(lanes, lane);
    return false;
  }
  if (order.param_count != 0) {
    const size_t size = order.param_count * sizeof(VetraParameter);
    const ssize_t put = vetra_retry([&] { return send(sock, params, size, MSG_NOSIGNAL); });
    if (put != static_cast<ssize_t>(size)) {
      vetra_lane_refused(lanes, lane);
      return false;
    }
  }
  lanes->flight[VETRA_LANE_DEPTH * lane + lanes->held[lane]] = ticket;
  if (lanes->held[lane]++ == 0)
    lanes->began[lane] = vetra_monotonic_now();
  return true;
}

// Reaps a lane whose socket closed (no process holds its other end, so it
// has ended) and says how it ended.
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

// The lane died: what it held, the configuration it ran and those queued
// behind it, ends as an error that says how.
static size_t vetra_lane_died(VetraLanes* lanes, uint32_t i, VetraLaneDone* done) {
  close(lanes->sockets[i]);
  lanes->sockets[i] = -1;
  char how[96];
  vetra_lane_end_text(lanes, i, how, sizeof how);
  for (uint32_t h = 0; h < lanes->held[i]; ++h) {
    VetraLaneDone* d = &done[h];
    memset(d, 0, sizeof *d);
    d->ticket = lanes->flight[VETRA_LANE_DEPTH * i + h];
    d->executed.report.errored = 1;
    d->executed.check_line[0] = d->executed.check_line[1] = -1;
    d->executed.skip_line[0] = d->executed.skip_line[1] = -1;
    d->job_end = vetra_format("parallel job ended unexpectedly: %s", how);
  }
  const size_t count = lanes->held[i];
  lanes->held[i] = 0;
  return count;
}

static void vetra_lane_answered(VetraLanes* lanes, uint32_t i, const VetraLaneAnswer* answer,
                                const int fds[VETRA_LANE_FDS],
                                VetraLaneDone* d) {
  memset(d, 0, sizeof *d);
  d->ticket = answer->ticket;
  d->executed = answer->executed;
  d->executed.capture = NULL;
  d->executed.capture_reusable = false;
  d->captured = answer->captured;
  int next = 0;
  if (answer->has_capture && fds[next] >= 0) {
    d->executed.capture = fdopen(fds[next], "r+b");
    if (d->executed.capture == NULL)
      close(fds[next]);
    ++next;
  }
  if (answer->has_out && fds[next] >= 0) {
    d->out = fdopen(fds[next], "rb");
    if (d->out == NULL)
      close(fds[next]);
    ++next;
  }
  d->executed.tried = NULL;
  if (answer->has_tried && next < VETRA_LANE_FDS && fds[next] >= 0) {
    d->executed.tried = fdopen(fds[next], "rb");
    if (d->executed.tried == NULL)
      close(fds[next]);
  }
  memmove(&lanes->flight[VETRA_LANE_DEPTH * i], &lanes->flight[VETRA_LANE_DEPTH * i + 1],
          (VETRA_LANE_DEPTH - 1) * sizeof(uint64_t));
  lanes->held[i]--;
  lanes->began[i] = vetra_monotonic_now();  // the next one it holds begins now
}

VetraLaneDone* vetra_lanes_collect(VetraLanes* lanes, size_t* count) {
  *count = 0;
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
    return lanes->done;
  for (;;) {
    if (vetra_interrupt_pending())
      vetra_interrupt_kill(0);
    if (poll(fds, n, -1) > 0)
      break;
  }
  // ^C reaches the lanes too: a lane that died of the interruption has no
  // result to give.
  if (vetra_interrupt_pending())
    vetra_interrupt_kill(0);
  for (nfds_t k = 1; k < n; ++k) {
    if (fds[k].revents == 0)
      continue;
    const uint32_t i = lane_of[k];
    VetraLaneAnswer answer;
    int received[VETRA_LANE_FDS];
    const ssize_t got = vetra_receive_with_fds(lanes->sockets[i], &answer, sizeof answer, received);
    if (got == static_cast<ssize_t>(sizeof answer))
      vetra_lane_answered(lanes, i, &answer, received, &lanes->done[(*count)++]);
    else
      *count += vetra_lane_died(lanes, i, &lanes->done[*count]);
  }
  return lanes->done;
}

void vetra_lanes_stop(VetraLanes* lanes) {
  for (uint32_t i = 0; i < lanes->count; ++i)
    if (lanes->sockets[i] >= 0)
      close(lanes->sockets[i]);
  for (uint32_t i = 0; i < lanes->count; ++i)
    if (lanes->pids[i] > 0)
      vetra_waitpid(lanes->pids[i], NULL, 0);
  vetra_lanes_free(lanes);
}
