/*
 * Starts POSIX threads on a seven-step priority scale that maps to per-thread nice offsets, and
 * provides an auto-reset event built from a mutex and a monotonic condition variable. It also
 * provides thread2_t, which runs run() on its own thread. thread_create starts a trampoline that
 * adjusts its own nice value and reports back through a stack-held handshake before it runs the
 * caller's proc, so creation returns only once the thread's setup outcome is known.
 * thread2_t::start can wait on an event that the body signals; stop() sets a flag that run() polls
 * and then joins the thread.
 */
#include "gux_thread.h"

#include <errno.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <new>

#include "gux/gux_log.h"

#define KOVA_LOG_SRC "gux_thread"

// The kernel thread id; it keys the per-thread priority calls and lets stop() recognise a call
// made from its own thread.
int32_t thread_self_id() { return static_cast<int32_t>(syscall(SYS_gettid)); }

namespace {

// Where thread creation reports: the log (thread_start) or standard output
// (thread2_t, whose texts end in "\r\n").
#define THREAD_REPORT(print, level, fmt, ...)                                       \
  do {                                                                              \
    if (print) {                                                                    \
      std::printf(fmt "\r\n", ##__VA_ARGS__);                                       \
      std::fflush(stdout);                                                          \
    } else {                                                                        \
      ::log_write(KOVA_LOG_SRC, __LINE__, "thread_start", level, (level) >= 4, fmt, \
                  ##__VA_ARGS__);                                                   \
    }                                                                               \
  } while (0)

// Nice offsets of the priority scale, index = priority + 3.
constexpr int kNiceOffset[] = {19, 10, 5, 0, -5, -10, -20};

// Handshake between thread_create and the new thread: the thread reports its
// id and the outcome of setting its priority before it runs the caller's proc.
struct start_ctx_t {
  thread_proc_t proc;
  void* arg;
  int nice_offset;
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  int32_t tid = -1;
  int err = 0;        // errno of a failed setpriority, 0 when it worked
  int nice_now = 0;   // the thread's nice value after the change
  int nice_want = 0;  // the value it asked for
};

// proc and arg are copied first because ctx lives on thread_create's stack. The offset is relative
// to the inherited nice value: priority 2 gives index 5, offset -10, so base 0 becomes -10 and
// base -15 becomes -25, clamped to -20.
void* thread_trampoline(void* p) {
  start_ctx_t* ctx = static_cast<start_ctx_t*>(p);
  thread_proc_t proc = ctx->proc;
  void* arg = ctx->arg;
  int32_t tid = thread_self_id();
  int err = 0;
  // Linux keeps a nice value per thread: PRIO_PROCESS with a thread id sets
  // only that thread's.
  errno = 0;
  int base = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  // getpriority may legitimately return -1, so errno is cleared before the call and only -1 with
  // errno set counts as failure, in which case base 0 is assumed.
  if (base == -1 && errno != 0) base = 0;
  int want = base + ctx->nice_offset;
  if (want < -20) want = -20;
  if (want > 19) want = 19;
  // setpriority is skipped when clamping leaves the value unchanged, e.g. base 19 with offset +5
  // gives want 24, clamped back to 19.
  if (ctx->nice_offset != 0 && want != base &&
      setpriority(PRIO_PROCESS, static_cast<id_t>(tid), want) != 0) {
    // Falls back to EINVAL so a failure never reads as err == 0.
    err = errno != 0 ? errno : EINVAL;
  }
  errno = 0;
  int now = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (now == -1 && errno != 0) now = base;
  // A privilege error still runs proc at the kept nice value; any other error returns without
  // running proc, and the creator joins the thread.
  bool run_proc = err == 0 || err == EPERM || err == EACCES;
  {
    std::lock_guard<std::mutex> g(ctx->mutex);
    ctx->tid = tid;
    ctx->err = err;
    ctx->nice_now = now;
    ctx->nice_want = want;
    ctx->ready = true;
    // Notifying under the lock means the creator cannot wake, return and destroy ctx before
    // notify_one has finished with cv.
    ctx->cv.notify_one();
  }
  // ctx belongs to the creator from here on.
  if (run_proc) proc(arg);
  return nullptr;
}

// Shared by thread_start and thread2_t::start; `print` picks the reporting.
bool thread_create(thread_handle_t** handle, thread_proc_t proc, void* arg, int priority,
                   bool print) {
  *handle = nullptr;
  if (priority < kThreadPriorityMin || priority > kThreadPriorityMax) {
    THREAD_REPORT(print, 4, "invalid priority: %d", priority);
    return false;
  }
  thread_handle_t* h = new (std::nothrow) thread_handle_t;
  if (!h) {
    THREAD_REPORT(print, 4, "bad_alloc");
    return false;
  }
  // A stack context is enough because this function blocks until the thread has published its
  // results and stopped touching ctx.
  start_ctx_t ctx;
  ctx.proc = proc;
  ctx.arg = arg;
  ctx.nice_offset = kNiceOffset[priority + 3];
  int rc = pthread_create(&h->thread, nullptr, thread_trampoline, &ctx);
  if (rc != 0) {
    delete h;
    THREAD_REPORT(print, 4, "CreateThread failed");
    return false;
  }
  {
    std::unique_lock<std::mutex> g(ctx.mutex);
    // The predicate covers spurious wake-ups and a notify that happens before the wait begins.
    ctx.cv.wait(g, [&ctx] { return ctx.ready; });
  }
  h->tid = ctx.tid;
  // Missing privilege is only a warning; the handle is still returned and the thread keeps
  // nice_now.
  if (ctx.err == EPERM || ctx.err == EACCES) {
    THREAD_REPORT(print, 3,
                  "[tid=%d][priority=%d, nice=%d]no privilege to raise the priority, kept %d",
                  ctx.tid, priority, ctx.nice_want, ctx.nice_now);
  } else if (ctx.err != 0) {
    // The thread has not run proc and ends by itself.
    pthread_join(h->thread, nullptr);
    delete h;
    THREAD_REPORT(print, 4, "SetThreadPrioirty failed");
    return false;
  }
  THREAD_REPORT(print, 2, "[THREAD][tid=%d][priority=%d]CreateThread OK", ctx.tid, ctx.nice_now);
  *handle = h;
  return true;
}

}  // namespace

// The arguments are checked here because thread_create writes *handle unconditionally and the
// trampoline calls proc.
bool thread_start(thread_handle_t** handle, thread_proc_t proc, void* arg, int priority) {
  if (!handle || !proc) {
    LOG_ERR("handle or proc is NULL");
    return false;
  }
  return thread_create(handle, proc, arg, priority, false);
}

void thread_join(thread_handle_t** handle) {
  if (!handle || !*handle) return;
  thread_handle_t* h = *handle;
  // On failure the handle is kept so the caller still owns it; it is freed and nulled only after a
  // successful join.
  int rc = pthread_join(h->thread, nullptr);
  if (rc != 0) {
    LOG_ERR("[tid=%d, rc=%d]pthread_join failed", h->tid, rc);
    return;
  }
  delete h;
  *handle = nullptr;
}

// ---- Events -------------------------------------------------------------------

bool event_create(event_t* ev) {
  if (!ev) {
    LOG_ERR("CreateEvent failed: %d", KOVA_EINVAL);
    return false;
  }
  // Calling create again on an inited event succeeds without resetting signalled.
  if (ev->is_inited) return true;
  int rc = pthread_mutex_init(&ev->mutex, nullptr);
  if (rc != 0) {
    LOG_ERR("CreateEvent failed: %d", rc);
    return false;
  }
  // A monotonic clock keeps time-outs right when the wall clock is changed.
  pthread_condattr_t attr;
  rc = pthread_condattr_init(&attr);
  if (rc == 0) {
    rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc == 0) rc = pthread_cond_init(&ev->cond, &attr);
    pthread_condattr_destroy(&attr);
  }
  // A half-built event is torn down, so is_inited stays false and wait/alarm refuse it.
  if (rc != 0) {
    pthread_mutex_destroy(&ev->mutex);
    LOG_ERR("CreateEvent failed: %d", rc);
    return false;
  }
  ev->signalled = false;
  ev->is_inited = true;
  return true;
}

void event_destroy(event_t* ev) {
  if (!ev || !ev->is_inited) {
    LOG_ERR("%s invalid params", "thread2_t::event_destroy");
    return;
  }
  pthread_cond_destroy(&ev->cond);
  pthread_mutex_destroy(&ev->mutex);
  ev->signalled = false;
  ev->is_inited = false;
}

// Returns 1 when signalled, 0 on time-out and -1 on error; ms < 0 waits forever. Example: ms 2500
// at {10 s, 800 ms} gives {12 s, 1300 ms}, which the carry turns into {13 s, 300 ms}.
int event_wait(event_t* ev, int ms) {
  if (!ev || !ev->is_inited) {
    LOG_ERR("%s is_inited is false", "thread2_t::event_wait");
    return -1;
  }
  struct timespec deadline;
  if (ms >= 0) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  int rc = pthread_mutex_lock(&ev->mutex);
  if (rc != 0) {
    LOG_ERR("[handle=%p]WaitForSingleObject return %d, %d", static_cast<void*>(ev), -1, rc);
    return -1;
  }
  // Loops over spurious wake-ups and leaves on a signal or on any nonzero rc, ETIMEDOUT included.
  while (!ev->signalled && rc == 0) {
    rc = ms >= 0 ? pthread_cond_timedwait(&ev->cond, &ev->mutex, &deadline)
                 : pthread_cond_wait(&ev->cond, &ev->mutex);
  }
  int result;
  // signalled is checked first, so a signal that races with the time-out still counts as success.
  if (ev->signalled) {
    ev->signalled = false;  // auto-reset: this wait consumes the signal
    result = 1;
  } else {
    result = rc == ETIMEDOUT ? 0 : -1;
  }
  pthread_mutex_unlock(&ev->mutex);
  if (result < 0) {
    LOG_ERR("[handle=%p]WaitForSingleObject return %d, %d", static_cast<void*>(ev), -1, rc);
  }
  return result;
}

bool event_alarm(event_t* ev) {
  if (!ev || !ev->is_inited) {
    LOG_ERR("%s is_inited is false", "thread2_t::event_alarm");
    return false;
  }
  int rc = pthread_mutex_lock(&ev->mutex);
  if (rc != 0) {
    LOG_ERR("[handle=%p, rc=%d]pthread_mutex_lock failed", static_cast<void*>(ev), rc);
    return false;
  }
  // The flag persists until a wait consumes it, so an alarm raised before the wait is not lost,
  // while repeated alarms before one wait collapse into a single signal.
  ev->signalled = true;
  pthread_cond_signal(&ev->cond);
  pthread_mutex_unlock(&ev->mutex);
  return true;
}

// ---- thread2_t ------------------------------------------------------------------

thread2_t::thread2_t() : m_body(&thread2_t::thread_body), m_body_arg(this) {}

// The qualified call runs this class's stop() from the destructor.
thread2_t::~thread2_t() { thread2_t::stop(); }

void thread2_t::thread_body(void* p) {
  thread2_t* self = static_cast<thread2_t*>(p);
  // The tid is stored before the start event fires, so a stop() made from within run() already
  // sees its own thread.
  self->m_tid.store(thread_self_id());
  self->m_exited.store(false);
  // The body signals only when start() created the event, i.e. when it was asked to wait.
  if (self->m_start_event_created.load() && !event_alarm(&self->m_start_event)) {
    std::printf("event_alarm failed, but ignore\r\n");
    std::fflush(stdout);
  }
  self->run();
  self->m_tid.store(-1);
  self->m_exited.store(true);
}

bool thread2_t::start(bool wait_started, int priority) {
  if (m_started.load() || m_thread) {
    std::printf("thread already started\r\n");
    std::fflush(stdout);
    return false;
  }
  m_stop_requested.store(false);
  if (wait_started) {
    if (!event_create(&m_start_event)) {
      std::printf("event_create failed!\r\n");
      std::fflush(stdout);
      return false;
    }
    m_start_event_created.store(true);
  }
  // The body may already be in run() when this returns; thread_create only waits for the priority
  // handshake.
  if (!thread_create(&m_thread, m_body, m_body_arg, priority, true)) {
    std::printf("thread_create failed\r\n");
    std::fflush(stdout);
    if (m_start_event_created.exchange(false)) event_destroy(&m_start_event);
    return false;
  }
  if (wait_started) {
    std::printf("begin wait for thread ok...\r\n");
    std::fflush(stdout);
    // Waits without a time-out for the body's alarm; the event is single-use and destroyed right
    // after.
    int r = event_wait(&m_start_event, -1);
    m_start_event_created.store(false);
    event_destroy(&m_start_event);
    if (r != 1) {
      std::printf("thread_create failed, return %d\r\n", r);
      std::fflush(stdout);
      // The thread is running: end it rather than leave it unowned.
      m_stop_requested.store(true);
      thread_join(&m_thread);
      m_stop_requested.store(false);
      return false;
    }
  }
  m_started.store(true);
  return true;
}

void thread2_t::stop() {
  // Called from run() itself: joining would deadlock, so only the flag is set.
  if (m_tid.load() == thread_self_id()) {
    // The body cannot wait for itself (and may run before start() has
    // returned); the owner's stop() finishes the job.
    m_stop_requested.store(true);
    std::printf("stop called from the thread itself, stop requested only\r\n");
    std::fflush(stdout);
    return;
  }
  // Does nothing when start() never succeeded, including after a failed start.
  if (!m_started.load()) return;
  m_stop_requested.store(true);
  thread_join(&m_thread);
  m_started.store(false);
  m_stop_requested.store(false);
  // Cleans up a start event still marked created, if any.
  if (m_start_event_created.exchange(false)) event_destroy(&m_start_event);
}

// Polls once per second, so stop() can wait up to about a second for the join.
void thread2_t::run() {
  while (!m_stop_requested.load()) {
    struct timespec step = {1, 0};
    nanosleep(&step, nullptr);
  }
}
