// A task queue served by one worker thread. Any thread pushes tasks; the
// worker runs them one at a time in push order. Hosts get a queue through the
// tools table (task_fifo_new) as the record of operation pointers declared in
// kova/kova_task.h.
//
// A task is a caller-made record whose first two members are `free` (cancel
// and release) and `run` (do the work; releasing the task is run's business).
// The queue calls exactly one of them for every task it accepted: run on the
// worker, or, for tasks still queued when the queue stops, run or free on the
// stopping thread.
//
// Thread-safety: push and count may be called from any thread at any time
// while the queue exists. start, stop and free are serialised against each
// other; stop and free must not be called from inside a task of the same queue
// (they are refused with 22), and nothing may be called after free.
#ifndef KOVA_TASK_THREAD_H_
#define KOVA_TASK_THREAD_H_

#include <atomic>
#include <cstdint>
#include <deque>

#include "gux_thread.h"
#include "kova/kova_errno.h"
#include "kova/kova_task.h"

namespace task {

// The queue behind task_fifo_ops_t. T is a record that starts like
// kova_task_t; only fifo_t<kova_task_t> is instantiated.
template <class T>
class fifo_t : public thread2_t {
 public:
  fifo_t() = default;
  // Stops the worker; tasks still queued are freed.
  ~fifo_t() override;

  using thread2_t::start;
  // Stops the worker; tasks still queued are freed (not run).
  void stop() override { stop(false); }
  // Creates the wake-up event and starts the worker. False (logged) when the
  // queue is already started or the thread cannot be started.
  virtual bool start();
  // Ends the worker after its current task, then clear_tasks(run_rest).
  // False (logged, nothing done) when called from inside a task of this
  // queue.
  virtual bool stop(bool run_rest);
  // Takes every queued task out and calls run (run_rest) or free on each, in
  // queue order, outside the queue lock. Tasks pushed meanwhile stay queued.
  virtual void clear_tasks(bool run_rest);
  // Appends a task. False for null, or after calling the task's free when
  // memory runs out.
  virtual bool push(T* task);

  int32_t count() const { return m_count.load(); }
  // True when the calling thread is inside a run or free of this queue's task.
  bool in_task() const;

 protected:
  // The worker loop.
  void run() override;

 private:
  // Calls run or free on one task, marking the thread as inside this queue.
  void call_task(T* task, bool run_it);

  std::deque<T*> m_queue;
  lock_t m_lock;  // guards m_queue and m_count changes
  std::atomic<int32_t> m_count{0};
  event_t m_wake;
  std::atomic<bool> m_wake_ready{false};  // m_wake created; set once
  int m_wait_ms = 5;
  std::atomic<T*> m_running{nullptr};  // task being run by the worker
  lock_t m_ctl_lock;                   // serialises start / stop
};

}  // namespace task

// A new, not started task queue; null (logged "bad_alloc") on lack of memory.
task_fifo_ops_t* task_fifo_new();

#endif  // KOVA_TASK_THREAD_H_
