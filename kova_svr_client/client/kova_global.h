// Process-wide client state: the current character set and, once the session
// is built, the connection settings and login shared by every handle.
//
// Created on first use; its construction runs system_init (opens the log). It
// is never destroyed, so threads still running at exit() find it intact.
//
// Thread-safety: every member may be used from any thread; the character set
// is atomic and `lock()` serialises changes of the settings.
#ifndef KOVA_KOVA_GLOBAL_H_
#define KOVA_KOVA_GLOBAL_H_

#include <atomic>
#include <cstdint>

#include "gux_thread.h"

class kova_global_t {
 public:
  // The single instance, created (and system_init run) on the first call.
  static kova_global_t& get();

  int32_t charset() const { return m_charset.load(std::memory_order_relaxed); }
  void set_charset(int32_t id) { m_charset.store(id, std::memory_order_relaxed); }

  lock_t& lock() { return m_lock; }

 private:
  kova_global_t();

  lock_t m_lock;
  std::atomic<int32_t> m_charset;
};

#endif  // KOVA_KOVA_GLOBAL_H_
