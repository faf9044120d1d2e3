// The client object behind a client handle: the handle it belongs to, whether
// it is a per-thread handle, and (once the session is built) its SQL part.
//
// Thread-safety: used by one thread at a time, like its handle.
#ifndef KOVA_KOVA_CLI_H_
#define KOVA_KOVA_CLI_H_

#include "kova/kova.h"

struct kova_cli_t {
 public:
  explicit kova_cli_t(kova_v3_t* handle) : m_handle(handle) {}
  kova_cli_t(const kova_cli_t&) = delete;
  kova_cli_t& operator=(const kova_cli_t&) = delete;

  kova_v3_t* handle() const { return m_handle; }
  bool is_tls() const { return m_is_tls; }
  void set_tls() { m_is_tls = true; }

 private:
  kova_v3_t* m_handle;   // back reference to the handle record
  bool m_is_tls = false;  // a per-thread handle, never released by kill_me
};

#endif  // KOVA_KOVA_CLI_H_
