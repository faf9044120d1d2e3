// Process-wide client state: the current character set, the server to talk
// to and the login, shared by every handle and thread (filled from a
// connection text by connect), and the way to each thread's own client data
// (get_global_data).
//
// Connection text: items separated by ';', each "key=value". Items and both
// sides of '=' are trimmed of NUL, TAB, LF, VT, FF, CR and space. An item
// counts only when it has exactly one '=' and a non-empty key; keys are
// case-sensitive and a later item replaces an earlier one with the same key.
// user: "user", then "u"; password: "passwd", then "p"; server: "servers",
// then "server", then "h" (the first non-empty value wins). The server is
// exactly one of tcp://host:port, udp://host:port (protocol word in any case)
// or host:port; every exchange uses TCP. Optional: "timeout_ms" limits each
// exchange (sending the request and receiving its response, per call) and
// "connect_timeout_ms" each connect, in whole milliseconds (0 or -1: no
// limit, the default). Other keys are accepted and each is logged once by
// name. The text holds the password: it is never logged and never written to
// a file; failures name the key at fault, never its value.
//
// A text is refused (22) when it is longer than kConnTextMax bytes, its user
// name is longer than kConnUserMax bytes (the session id must fit the
// server's 255 bytes), its port is not a whole number in 1..65535, its
// address is 0.0.0.0 or 255.255.255.255, or a time-out is not a whole number.
//
// Created on first use; its construction runs system_init (opens the log). It
// is never destroyed, so threads still running at exit() find it intact.
//
// Thread-safety: every member may be used from any thread. The login flag and
// the character set are atomic; every other setting is read and written under
// lock(), which is recursive: conn_check runs connect while it holds the lock,
// so a re-login never deadlocks. Texts are handed out as copies (the *_tls
// forms into the calling thread's own record), so a disconnect on one thread
// never frees text that another thread is reading.
#ifndef KOVA_KOVA_GLOBAL_H_
#define KOVA_KOVA_GLOBAL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "gux/gux_socket_addr.h"
#include "gux_thread.h"

struct kova_cli_t;
struct kova_thread_data_t;

// Size of the host output of conn_str_from_key, terminator included.
constexpr size_t kConnHostMax = 64;
// Longest connection text and user name connect accepts.
constexpr size_t kConnTextMax = 4096;
constexpr size_t kConnUserMax = 242;

// Splits one server text into host (out, kConnHostMax bytes), port and
// protocol (1 TCP, 2 UDP). With "://" the word before it must be tcp or udp
// and the host is taken as written; without it the text must be a resolvable
// host:port, and the host becomes the dotted address. False (logged) when the
// text does not parse.
bool conn_str_from_key(const char* text, char* host, int* port, int* protocol);

// True when `addr` can be connected to: valid, an address other than 0 and
// 255.255.255.255, and a non-zero port.
bool server_addr_present(const socket_addr_t& addr);

class kova_global_t {
 public:
  // The single instance, created (and system_init run) on the first call.
  static kova_global_t& get();

  int32_t charset() const { return m_charset.load(std::memory_order_relaxed); }
  void set_charset(int32_t id) { m_charset.store(id, std::memory_order_relaxed); }

  lock_t& lock() { return m_lock; }

  // Parses the connection text and stores user, server and session id, and
  // marks the session logged in; nothing is sent. Returns 0; 22 for a text
  // that does not give one user, password and server; 14 when the stored
  // login state is inconsistent; 12 on lack of memory. Connecting again with
  // the same user and server while logged in changes nothing. Every failure
  // leaves the settings as they were.
  int32_t connect(const char* conn_str);
  // Forgets the settings and the login; open connections stay in the threads'
  // slots. Returns 0.
  int32_t disconnect();
  // Logs in again from the stored connection text when the login was cleared
  // (by a failed receive). True when logged in afterwards.
  bool conn_check(kova_cli_t* cli);

  int32_t is_logined() const { return m_is_logined.load(std::memory_order_acquire); }
  // A failed receive: the next exchange logs in again from the stored text.
  void clear_login() { m_is_logined.store(0, std::memory_order_release); }

  // Copies of the settings, taken under the lock ("" / an invalid address
  // before a connect).
  std::string user_name() const;
  std::string server_addr_str() const;
  std::string session_id() const;
  socket_addr_t server_addr() const;
  // Time-out of every exchange (send and receive) and of every connect, from
  // the connection text: -1, no limit.
  int32_t timeout_ms() const { return m_timeout_ms.load(std::memory_order_relaxed); }
  int32_t connect_timeout_ms() const {
    return m_connect_timeout_ms.load(std::memory_order_relaxed);
  }
  // True when a connection text is stored (it is not handed out: it holds the
  // password).
  bool has_cnstr() const;

  // The user name / server text copied into the calling thread's record:
  // valid until the next call of the same function on this thread. "" (logged)
  // when the thread's record cannot be had.
  const char* user_name_tls();
  const char* server_addr_str_tls();

  // The calling thread's client data, created on its first call and released
  // when the thread ends. Null (logged) when it cannot be had.
  static kova_thread_data_t* get_global_data();

 private:
  kova_global_t();

  struct settings_t {
    std::string cnstr;  // the whole text of the last successful connect
    std::string user_name;
    std::string server_addr_str;  // "host:port", host as written
    socket_addr_t server_addr;
    std::string session_id;  // user_name + "@SESSION_ID"
    int32_t timeout_ms = -1;
    int32_t connect_timeout_ms = -1;
  };

  // Parses a connection text into *next (cnstr, user, session id, server,
  // time-outs). 0, or 22 (logged) for a text connect refuses.
  int32_t parse(const char* conn_str, settings_t* next);
  // Logs each connection key the library does not know, once per process.
  void note_unknown_keys(const std::vector<std::string>& keys);

  // Copies one text setting into the calling thread's own string `slot`
  // and returns it ("" when that fails, logged).
  const char* copy_for_thread(const std::string settings_t::*field,
                              std::string kova_thread_data_t::*slot);

  mutable lock_t m_lock;
  std::atomic<int32_t> m_charset;
  std::atomic<int32_t> m_is_logined{0};
  std::atomic<int32_t> m_timeout_ms{-1};
  std::atomic<int32_t> m_connect_timeout_ms{-1};
  settings_t m_settings;  // under m_lock
  std::set<std::string> m_unknown_keys_logged;  // under m_lock
};

#endif  // KOVA_KOVA_GLOBAL_H_
