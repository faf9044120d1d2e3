#include "task_thread.h"

#include <new>

#include "gux/gux_log.h"

#define KOVA_LOG_SRC "task_thread"

namespace {

// The queue whose task the calling thread is running (run or free), or null.
// Lets stop/free refuse to be called from inside their own tasks, where they
// would wait for themselves or release the queue under the running task.
thread_local const void* t_current_queue = nullptr;

}  // namespace

namespace task {

template <class T>
fifo_t<T>::~fifo_t() {
  stop(false);
  if (m_wake_ready.exchange(false)) event_destroy(&m_wake);
}

template <class T>
bool fifo_t<T>::in_task() const {
  return t_current_queue == this || thread_id() == thread_self_id();
}

template <class T>
void fifo_t<T>::call_task(T* task, bool run_it) {
  const void* outer = t_current_queue;
  t_current_queue = this;
  if (run_it) {
    task->run(task);
  } else {
    task->free(task);
  }
  t_current_queue = outer;
}

template <class T>
bool fifo_t<T>::start() {
  // Checked before the lock as well: a task of a running queue that calls
  // start must not wait for a stop() that is waiting for that very task.
  if (started()) {
    LOG_ERR_AT("task::fifo_t::start", "thread already started");
    return false;
  }
  lock_guard_t ctl(m_ctl_lock);
  if (started()) {
    LOG_ERR_AT("task::fifo_t::start", "thread already started");
    return false;
  }
  if (!m_wake_ready.load()) {
    if (!event_create(&m_wake)) {
      LOG_ERR_AT("task::fifo_t::start", "event_create failed");
      return false;
    }
    m_wake_ready.store(true);
  }
  if (!thread2_t::start(true, 0)) {
    LOG_ERR_AT("task::fifo_t::start", "thread_t::start failed");
    return false;
  }
  return true;
}

template <class T>
bool fifo_t<T>::stop(bool run_rest) {
  if (in_task()) {
    LOG_ERR_AT("task::fifo_t::stop", "[tid=%d]called from a task of this queue, refused",
               thread_self_id());
    return false;
  }
  lock_guard_t ctl(m_ctl_lock);
  if (started()) {
    request_stop();
    if (m_wake_ready.load() && !event_alarm(&m_wake)) {
      LOG_ERR_AT("task::fifo_t::stop", "event_alarm failed, but IGNORE");
    }
    thread2_t::stop();
  }
  clear_tasks(run_rest);
  return true;
}

template <class T>
void fifo_t<T>::clear_tasks(bool run_rest) {
  std::deque<T*> rest;
  {
    lock_guard_t g(m_lock);
    rest.swap(m_queue);
    m_count.store(0);
  }
  for (T* task : rest) call_task(task, run_rest);
}

template <class T>
bool fifo_t<T>::push(T* task) {
  if (!task) {
    LOG_ERR_AT("task::fifo_t::push", "task is NULL");
    return false;
  }
  int32_t n = 0;
  try {
    lock_guard_t g(m_lock);
    m_queue.push_back(task);
    n = m_count.fetch_add(1) + 1;
  } catch (const std::bad_alloc&) {
    LOG_ERR_AT("task::fifo_t::push", "bad_alloc");
    call_task(task, false);
    return false;
  }
  // Only the first pushes after an empty spell need to wake the worker: with
  // more queued it is draining already, and its wait is short anyway.
  if (n <= 2 && m_wake_ready.load() && !event_alarm(&m_wake)) {
    LOG_ERR_AT("task::fifo_t::push", "event_alarm failed, but IGNORE");
  }
  return true;
}

template <class T>
void fifo_t<T>::run() {
  while (!stop_requested()) {
    if (m_count.load() == 0) {
      event_wait(&m_wake, m_wait_ms);
      continue;
    }
    while (!stop_requested()) {
      T* task;
      {
        lock_guard_t g(m_lock);
        if (m_queue.empty()) break;
        task = m_queue.front();
        m_queue.pop_front();
        m_count.fetch_sub(1);
      }
      m_running.store(task);
      call_task(task, true);
      m_running.store(nullptr);
    }
  }
}

template class fifo_t<kova_task_t>;

}  // namespace task

namespace {

struct task_fifo_rec_t : task_fifo_ops_t {
  task::fifo_t<kova_task_t> fifo;
};

task_fifo_rec_t* rec_of(task_fifo_ops_t* self) { return static_cast<task_fifo_rec_t*>(self); }

int ops_free(task_fifo_ops_t* self) {
  if (!self) {
    LOG_ERR("invalid self parameter");
    return KOVA_EINVAL;
  }
  task_fifo_rec_t* rec = rec_of(self);
  if (rec->fifo.in_task()) {
    LOG_ERR("[tid=%d]called from a task of this queue, refused", thread_self_id());
    return KOVA_EINVAL;
  }
  rec->fifo.stop(true);
  delete rec;
  return 0;
}

int ops_start(task_fifo_ops_t* self) {
  if (!self) {
    LOG_ERR("invalid self parameter");
    return KOVA_EINVAL;
  }
  return rec_of(self)->fifo.start() ? 0 : KOVA_EFAULT;
}

int ops_stop(task_fifo_ops_t* self) {
  if (!self) {
    LOG_ERR("invalid self parameter");
    return KOVA_EINVAL;
  }
  return rec_of(self)->fifo.stop(true) ? 0 : KOVA_EINVAL;
}

int ops_push(task_fifo_ops_t* self, kova_task_t* task) {
  if (!self) {
    LOG_ERR("invalid self parameter");
    return KOVA_EINVAL;
  }
  return rec_of(self)->fifo.push(task) ? 0 : KOVA_EFAULT;
}

int ops_count(task_fifo_ops_t* self) {
  if (!self) {
    LOG_ERR("invalid self parameter");
    return KOVA_EINVAL;
  }
  return rec_of(self)->fifo.count();
}

}  // namespace

task_fifo_ops_t* task_fifo_new() {
  task_fifo_rec_t* rec = nullptr;
  try {
    // The queue's members allocate in their constructors, which nothrow new
    // does not cover.
    rec = new task_fifo_rec_t;
  } catch (const std::bad_alloc&) {
    rec = nullptr;
  }
  if (!rec) {
    LOG_ERR("bad_alloc");
    return nullptr;
  }
  rec->free = ops_free;
  rec->start = ops_start;
  rec->stop = ops_stop;
  rec->push = ops_push;
  rec->count = ops_count;
  return rec;
}
