// One TCP connection of the development server, served on its own thread:
// reads framed ("C"/"O" + "E"/"M") and bare ("VK") request packets with every
// length checked and capped, checks them, runs the command's handler, and
// answers with a scrambled frame (shaped by the test faults when they are
// on). A malformed request, an unknown command or a broken peer closes the
// connection and is logged; nothing else is affected. Also the step shared
// with datagrams: answering one checked request.
//
// The server's limits (kova_server_limits.h) hold here: a connection idle
// past the idle time-out, a request not whole within the request time-out of
// its first byte and a peer that takes no byte of an answer for the idle
// time-out are closed; a request that declares more than the largest
// accepted size is answered with status 115 and closed before its body is
// read. The answer goes out, the sending side is shut, and the bytes the
// client still sends of that request are discarded (up to its declared end,
// the peer's close or the request time-out) so that the client, busy
// sending, reads the answer rather than a reset.
//
// Memory per connection is bounded: a request is read into buffers that grow
// as its bytes arrive, never ahead of them, and buffers above 1 MiB are
// released after each exchange.
//
// Thread-safety: a server_conn_t is driven by one thread (run); done(),
// idle_since_ms() and evict() may be called from any thread, and the shared
// context read from any thread. Every wait also watches the server's stop
// pipe, so a stop ends run() promptly.
#ifndef KOVA_SERVER_KOVA_SERVER_CONN_H_
#define KOVA_SERVER_KOVA_SERVER_CONN_H_

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "kova_server_faults.h"
#include "kova_server_handler.h"
#include "kova_server_limits.h"

// What every connection of one server shares; read-only while it runs.
struct server_context_t {
  const server_handlers_t* handlers = nullptr;
  const server_faults_t* faults = nullptr;
  const server_limits_t* limits = nullptr;
  int stop_fd = -1;  // readable once the server stops
};

// Milliseconds of the monotonic clock, the time base of the limits.
int64_t server_now_ms();

// idle_since_ms() of a connection reading or answering a request, and of
// one that is closing.
constexpr int64_t kServerConnBusy = -1;
constexpr int64_t kServerConnClosing = -2;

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

  // Since when (server_now_ms) the connection waits for a request;
  // kServerConnBusy while it reads or answers one, kServerConnClosing once
  // it closes.
  int64_t idle_since_ms() const { return m_idle_since.load(); }
  const char* peer() const { return m_peer; }
  // Closes the connection when it is still idle since `since` (as read from
  // idle_since_ms): its thread then ends without reading another request.
  // False when it has become busy or is closing already.
  bool evict(int64_t since);

 private:
  enum class io_t { ok, closed, failed, stopped, timed_out };

  // Waits for the first byte of a request within the idle time-out, then
  // marks the connection busy and starts the request's time-out.
  io_t wait_for_request();
  io_t read_request();
  io_t read_frame(const uint8_t* head);
  io_t read_bare(uint8_t* head);
  // Answers an oversized request with 115 (when its command has a status)
  // and discards what the client still sends of it; always ends the
  // connection (returns failed, or stopped).
  io_t refuse_too_large(const server_request_head_t& head, uint64_t have);
  io_t read_exact(uint8_t* buf, size_t n, bool at_start);
  // Reads bytes [have, full) of *buf, growing it as they arrive.
  io_t read_growing(std::string* buf, size_t have, size_t full);
  io_t write_all(const uint8_t* data, size_t n);
  // Waits until the socket is ready for `events`, the stop comes, or the
  // deadline (server_now_ms; negative: none) passes; a failure is logged.
  io_t wait_ready(short events, int64_t deadline_ms);
  void release_large_buffers();
  void close_socket();

  const server_context_t* m_ctx;
  std::mutex m_fd_lock;  // between close_socket and evict's shutdown
  int m_fd;
  char m_peer[kServerPeerTextSize];
  server_session_t m_session;
  std::string m_frame;                 // request frame as received
  std::string m_packet;                // request packet
  std::string m_rsp;                   // response packet
  std::string m_out;                   // bytes sent
  uint32_t m_faulty_answers = 0;       // answers to which the faults applied
  int64_t m_request_deadline_ms = -1;  // of the request being read; -1: none
  std::atomic<int64_t> m_idle_since{kServerConnBusy};
  std::atomic<bool> m_done{false};
};

#endif  // KOVA_SERVER_KOVA_SERVER_CONN_H_
