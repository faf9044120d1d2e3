// The development server: a TCP listener and a UDP socket on the same
// address and port, an accept thread that gives each TCP connection a thread
// of its own (within the connection limit of kova_server_limits.h: at the
// limit, the connection idle longest makes room, else the new one is closed
// at once), and a thread that answers datagrams. Requests are dispatched
// by command number to the handlers registered in handlers() before start().
// The server installs no signal handlers: its owner (main, or a tool that
// embeds it) calls stop().
//
// Thread-safety: construct, register handlers, start() and stop() from one
// owning thread; port() and address() may be read from any thread after
// start(). stop() wakes every thread of the server through one self-pipe and
// joins them all.
#ifndef KOVA_SERVER_KOVA_SERVER_H_
#define KOVA_SERVER_KOVA_SERVER_H_

#include <netinet/in.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "gux_thread.h"
#include "kova_server_conn.h"
#include "kova_server_faults.h"
#include "kova_server_handler.h"
#include "kova_server_limits.h"

class kova_server_t {
 public:
  // `listen` is the address to bind (port 0: a free port).
  kova_server_t(const sockaddr_in& listen, const server_faults_t& faults,
                const server_limits_t& limits = server_limits_t());
  ~kova_server_t();  // stop()
  kova_server_t(const kova_server_t&) = delete;
  kova_server_t& operator=(const kova_server_t&) = delete;

  // The command table; fill it before start().
  server_handlers_t& handlers() { return m_handlers; }

  // Binds TCP (with SO_REUSEADDR, so that a restarted server gets its port
  // back) and UDP on the listen address and starts the threads. False
  // (logged, nothing left open) when a socket cannot be bound or a thread
  // cannot be started, or when already started.
  bool start();
  // Stops accepting, ends every connection (a pending answer is dropped) and
  // joins every thread. Does nothing when not started.
  void stop();

  // The bound address and port (valid after start()).
  const sockaddr_in& address() const { return m_addr; }
  uint16_t port() const;
  // "a.b.c.d:port" of the bound address.
  std::string address_text() const;

 private:
  struct conn_entry_t {
    std::unique_ptr<server_conn_t> conn;
    thread_handle_t* thread = nullptr;
  };

  bool bind_sockets();
  void close_sockets();
  static void accept_thread(void* self);
  static void udp_thread(void* self);
  static void conn_thread(void* conn);
  // Waits until fd is readable: true, or false once the server stops (or
  // poll fails, logged).
  bool wait_readable(int fd);
  void accept_loop();
  void udp_loop();
  // True when a new connection may be served: below the limit, or once the
  // connection idle longest was closed to make room (logged either way).
  bool make_room(const sockaddr_in& peer);
  void start_conn(int fd, const sockaddr_in& peer);
  // Joins the threads of finished connections; with `all`, of every one.
  void reap_conns(bool all);

  server_handlers_t m_handlers;
  server_faults_t m_faults;
  server_limits_t m_limits;
  server_context_t m_ctx;
  sockaddr_in m_listen;
  sockaddr_in m_addr;
  int m_tcp_fd = -1;
  int m_udp_fd = -1;
  int m_stop_pipe[2] = {-1, -1};
  bool m_started = false;
  thread_handle_t* m_accept_thread = nullptr;
  thread_handle_t* m_udp_thread = nullptr;
  std::list<conn_entry_t> m_conns;  // accept thread only, until stop() joins it
};

#endif  // KOVA_SERVER_KOVA_SERVER_H_
