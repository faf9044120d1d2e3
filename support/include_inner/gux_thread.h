// Locks, atomics, threads and events of the support library.
//
// lock_t is a recursive mutex, ready from its constructor: a thread that holds
// it may take it again (a re-login runs connect while conn_check holds the
// lock). lock_guard_t holds a lock for a scope. atomic_add is lock-free.
//
// thread_start / thread_join start and end a plain thread with the library's
// portable priority scale. event_t is an auto-reset event: one alarm releases
// one wait (or the next wait when nobody waits yet). thread2_t is a thread
// object with a start handshake and a cooperative stop.
//
// Thread-safety: locks, atomic_add, event_wait and event_alarm may be used from
// any thread. event_create / event_destroy, thread_join on one handle, and
// thread2_t::start / stop are the owner's calls and must not race with each
// other. thread2_t reports its progress on standard output; everything else
// here reports through the log.
#ifndef KOVA_GUX_THREAD_H_
#define KOVA_GUX_THREAD_H_

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

class lock_t {
 public:
  lock_t() = default;
  lock_t(const lock_t&) = delete;
  lock_t& operator=(const lock_t&) = delete;

  void lock() { m_mutex.lock(); }
  void unlock() { m_mutex.unlock(); }
  bool try_lock() { return m_mutex.try_lock(); }

 private:
  std::recursive_mutex m_mutex;
};

class lock_guard_t {
 public:
  explicit lock_guard_t(lock_t& lock) : m_lock(lock) { m_lock.lock(); }
  ~lock_guard_t() { m_lock.unlock(); }
  lock_guard_t(const lock_guard_t&) = delete;
  lock_guard_t& operator=(const lock_guard_t&) = delete;

 private:
  lock_t& m_lock;
};

// Atomically adds n to *counter; returns the value before the addition.
inline int32_t atomic_add(int32_t n, volatile int32_t* counter) {
  return __atomic_fetch_add(counter, n, __ATOMIC_SEQ_CST);
}

// The calling thread's system-wide id (the id the log lines show).
int32_t thread_self_id();

// ---- Plain threads ----------------------------------------------------------

// A started thread; owned by the caller until thread_join.
struct thread_handle_t {
  pthread_t thread;
  int32_t tid;  // system-wide id of the thread
};

typedef void (*thread_proc_t)(void* arg);

// Priority scale: 0 normal (unchanged), 1 above normal, 2 highest,
// 3 time-critical, -1 below normal, -2 lowest, -3 idle. The new thread sets
// its own nice value (inherited value -5, -10, -20 for 1..3; +5, +10, +19 for
// -1..-3, clamped to -20..19) before it runs `proc`.
constexpr int kThreadPriorityMin = -3;
constexpr int kThreadPriorityMax = 3;

// Starts a thread running proc(arg) and stores its handle in *handle.
// Returns false (logged, *handle null, no thread left running) for a priority
// outside -3..3, when the thread cannot be created or its priority cannot be
// set. Raising the priority without the privilege to do so logs a warning,
// keeps the inherited priority and succeeds.
bool thread_start(thread_handle_t** handle, thread_proc_t proc, void* arg, int priority);

// Waits without limit for the thread to end, releases the handle and sets
// *handle to null. A null handle is ignored. A thread cannot join itself
// (logged, handle kept).
void thread_join(thread_handle_t** handle);

// ---- Events ----------------------------------------------------------------

// Auto-reset event, initially not signalled. Zero-initialised records (and
// default-constructed ones) are "not created".
struct event_t {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool signalled = false;
  bool is_inited = false;
};

// Creates the event (not signalled). An event already created is left as it
// is (true). False (logged) when the platform refuses.
bool event_create(event_t* ev);
// Releases the event; no thread may wait on it any more.
void event_destroy(event_t* ev);
// Waits for the event up to `ms` milliseconds (negative: without limit) and
// resets it. Returns 1 signalled, 0 time-out, -1 failure (logged).
int event_wait(event_t* ev, int ms);
// Signals the event; it stays signalled until one wait consumes it.
bool event_alarm(event_t* ev);

// ---- thread2_t -------------------------------------------------------------

// A thread object: start() runs run() on a new thread, stop() asks it to end
// and waits for it. It may be started again after stop(). Subclasses override
// run(), which must return soon after stop_requested() turns true, and must
// call stop() in their own destructor (the base destructor stops too, but by
// then the subclass's members are gone).
class thread2_t {
 public:
  thread2_t();
  virtual ~thread2_t();
  thread2_t(const thread2_t&) = delete;
  thread2_t& operator=(const thread2_t&) = delete;

  // Starts the thread with a priority of the thread_start scale. With
  // `wait_started` returns only once run() is about to be entered. Starting a
  // started object prints "thread already started" and returns false.
  virtual bool start(bool wait_started, int priority);
  // Requests the stop and waits for run() to return. Nothing when not
  // started. Called from the thread itself it only requests the stop.
  virtual void stop();

  bool started() const { return m_started.load(); }
  // True while no thread body runs.
  bool exited() const { return m_exited.load(); }
  // Id of the running thread, -1 when none.
  int32_t thread_id() const { return m_tid.load(); }
  bool stop_requested() const { return m_stop_requested.load(); }

 protected:
  // The thread's work; by default it sleeps in steps of 1000 ms until the
  // stop is requested.
  virtual void run();
  // Sets the stop request ahead of stop(), so that a subclass can wake its
  // body after the flag is visible. Only meaningful while started.
  void request_stop() { m_stop_requested.store(true); }

 private:
  static void thread_body(void* self);

  thread_handle_t* m_thread = nullptr;
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_exited{true};
  std::atomic<bool> m_stop_requested{false};
  thread_proc_t m_body = nullptr;
  void* m_body_arg = nullptr;
  event_t m_start_event;
  std::atomic<bool> m_start_event_created{false};
  std::atomic<int32_t> m_tid{-1};
};

#endif  // KOVA_GUX_THREAD_H_
