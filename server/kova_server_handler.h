// Commands of the development server: the interface one command's handler
// implements, the table that maps request command numbers to handlers, the
// per-connection session that keeps each handler's state, and the handlers
// every server carries (0 echo; 5 and 9 answer "not implemented" until their
// real handlers are registered in their place).
//
// Thread-safety: the table is filled before the server starts and only read
// afterwards. One handler object serves every connection thread at once, so
// handle() must not change the handler; what belongs to one connection lives
// in the session state the handler creates for it. A session is used by its
// connection's thread only.
#ifndef KOVA_SERVER_KOVA_SERVER_HANDLER_H_
#define KOVA_SERVER_KOVA_SERVER_HANDLER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kova_compress.h"

// One checked request packet (magic, size and CRC already verified).
struct server_request_t {
  const uint8_t* packet = nullptr;  // header and body
  size_t len = 0;                   // 22 + body_len
  uint16_t cmd = 0;
  const char* peer = "";  // "a.b.c.d:port", for log lines
  bool is_udp = false;

  const uint8_t* body() const { return packet + kPacketHeaderSize; }
  size_t body_len() const { return len - kPacketHeaderSize; }
};

// What one handler keeps for one connection (a database connection, the
// current database, ...). Destroyed when the connection ends.
class server_session_state_t {
 public:
  virtual ~server_session_state_t() = default;
};

class server_handler_t {
 public:
  virtual ~server_handler_t() = default;

  // New state for a connection, or null when the handler keeps none. Called
  // before the first request of this command on a connection; a datagram
  // gets a fresh state of its own.
  virtual std::unique_ptr<server_session_state_t> new_session() const { return nullptr; }

  // Builds the response packet in *rsp with packet_init and the body;
  // the caller seals and frames it. Returns false, after logging why, when
  // the request is malformed: its connection is then closed unanswered. A
  // request that is well formed but cannot be carried out is answered with
  // a status instead (kova_server_format.h). May throw std::bad_alloc.
  virtual bool handle(server_session_state_t* state, const server_request_t& req,
                      std::string* rsp) const = 0;

  // The server calls these from its owning thread: server_starting() before
  // it accepts the first connection, server_stopping() before it waits for
  // its connection threads. A handler whose requests may run long ends them
  // at server_stopping() (their answers are dropped anyway); both may be
  // called while handle() runs on other threads.
  virtual void server_starting() const {}
  virtual void server_stopping() const {}
};

// Request command number -> handler.
class server_handlers_t {
 public:
  // Registers `handler` for `cmd`, replacing an earlier one (which is freed).
  void set(uint16_t cmd, std::unique_ptr<server_handler_t> handler);
  // The handler of `cmd`, or null.
  const server_handler_t* find(uint16_t cmd) const;
  // server_starting() / server_stopping() of every handler.
  void starting() const;
  void stopping() const;

 private:
  std::vector<std::pair<uint16_t, std::unique_ptr<server_handler_t>>> m_handlers;
};

// The handler states of one connection, created on first use.
class server_session_t {
 public:
  // The state `handler` keeps for this connection (null when it keeps none).
  server_session_state_t* state_for(uint16_t cmd, const server_handler_t* handler);

 private:
  std::vector<std::pair<uint16_t, std::unique_ptr<server_session_state_t>>> m_states;
};

// Runs the handler of req.cmd. False (logged) for an unknown command, a
// malformed request or a failed allocation: the caller closes the
// connection. On success *rsp holds the response packet.
bool server_dispatch(const server_handlers_t& handlers, server_session_t* session,
                     const server_request_t& req, std::string* rsp);

// Registers the built-in commands: 0 (echo), and 5 and 9 answering status
// kServerStatusNotImplemented.
void server_register_builtin_handlers(server_handlers_t* handlers);

// True when `users` is empty (every user is accepted) or holds the user
// name of `session_id` ("user@SESSION", `len` bytes; all of it when there
// is no '@'). Every command that names a session checks it with this rule.
bool server_user_accepted(const std::vector<std::string>& users, const char* session_id,
                          size_t len);

// Command 0. The request body starts with the wanted response length in
// bytes (signed 32-bit little-endian, the whole packet, at least 26); the
// response is a command-0 packet of that length whose body starts with the
// same number and is filled with "a". A body shorter than 4 bytes, a length
// below 26 or above kServerMaxEchoBytes is refused (logged, closed).
class server_echo_handler_t : public server_handler_t {
 public:
  bool handle(server_session_state_t* state, const server_request_t& req,
              std::string* rsp) const override;
};

// Answers every request with the status-only response of its command
// (6 for 5, 10 for 9) carrying kServerStatusNotImplemented.
class server_not_implemented_handler_t : public server_handler_t {
 public:
  bool handle(server_session_state_t* state, const server_request_t& req,
              std::string* rsp) const override;
};

#endif  // KOVA_SERVER_KOVA_SERVER_HANDLER_H_
