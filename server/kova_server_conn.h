// One TCP connection of the development server, served on its own thread:
// reads framed ("C"/"O" + "E"/"M") and bare ("VK") request packets with every
// length checked and capped, checks them, runs the command's handler, and
// answers with a scrambled frame (shaped by the test faults when they are
// on). A malformed request, an unknown command or a broken peer closes the
// connection and is logged; nothing else is affected. Also the step shared
// with datagrams: answering one checked request.
//
// Memory per connection is bounded: a request is read into buffers that grow
// as its bytes arrive, up to kServerMaxRequestFrameBytes, and buffers above
// 1 MiB are released after each exchange.
//
// Thread-safety: a server_conn_t is driven by one thread (run); done() and
// the shared context may be read from any thread. Every wait also watches
// the server's stop pipe, so a stop ends run() promptly.
#ifndef KOVA_SERVER_KOVA_SERVER_CONN_H_
#define KOVA_SERVER_KOVA_SERVER_CONN_H_

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kova_server_faults.h"
#include "kova_server_handler.h"

// What every connection of one server shares; read-only while it runs.
struct server_context_t {
  const server_handlers_t* handlers = nullptr;
  const server_faults_t* faults = nullptr;
  int stop_fd = -1;  // readable once the server stops
};

// Longest "a.b.c.d:port" text with its terminator.
constexpr size_t kServerPeerTextSize = 32;

// Answers one checked request: runs its handler and frames the response
// (scrambled unless req.is_udp) into *out, applying the faults that concern
// this request (waiting out a delay on ctx.stop_fd). *rsp is scratch for the
// response packet. Returns false when nothing must be sent and the
// connection be closed: a refused request (logged) or a stop during the
// delay. *close_after_send asks to close once *out has gone out.
bool server_answer(const server_context_t& ctx, server_session_t* session,
                   const server_request_t& req, std::string* rsp, std::string* out,
                   bool* close_after_send);

class server_conn_t {
 public:
  // Takes ownership of the connected socket `fd`.
  server_conn_t(const server_context_t* ctx, int fd, const sockaddr_in& peer);
  ~server_conn_t();
  server_conn_t(const server_conn_t&) = delete;
  server_conn_t& operator=(const server_conn_t&) = delete;

  // Serves requests until the peer closes, a request is refused, a fault
  // closes the connection or the server stops; then closes the socket,
  // releases the buffers and sets done().
  void run();
  bool done() const { return m_done.load(); }

 private:
  enum class io_t { ok, closed, failed, stopped };

  io_t read_request();
  io_t read_exact(uint8_t* buf, size_t n, bool at_start);
  // Reads bytes [have, full) of *buf, growing it as they arrive.
  io_t read_growing(std::string* buf, size_t have, size_t full);
  io_t write_all(const uint8_t* data, size_t n);
  // 1 ready, 0 stop requested, -1 failure (logged).
  int wait_ready(short events);
  void release_large_buffers();

  const server_context_t* m_ctx;
  int m_fd;
  char m_peer[kServerPeerTextSize];
  server_session_t m_session;
  std::string m_frame;            // request frame as received
  std::string m_packet;           // request packet
  std::string m_rsp;              // response packet
  std::string m_out;              // bytes sent
  uint32_t m_faulty_answers = 0;  // answers to which the faults applied
  std::atomic<bool> m_done{false};
};

#endif  // KOVA_SERVER_KOVA_SERVER_CONN_H_
