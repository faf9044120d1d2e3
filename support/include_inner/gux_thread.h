// Locks and atomics of the support library.
//
// lock_t is a recursive mutex, ready from its constructor: a thread that holds
// it may take it again (a re-login runs connect while conn_check holds the
// lock). lock_guard_t holds a lock for a scope. All of it may be used from any
// thread.
#ifndef KOVA_GUX_THREAD_H_
#define KOVA_GUX_THREAD_H_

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

#endif  // KOVA_GUX_THREAD_H_
