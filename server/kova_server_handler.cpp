// Command table, per-connection handler state and the built-in handlers.
#include "kova_server_handler.h"

#include <cstring>
#include <new>

#include "gux/gux_log.h"
#include "kova_server_format.h"

#define KOVA_LOG_SRC "kova_server_handler"

// Linear search by command; on a match the new handler is moved in and the old one is freed. A new
// command is appended, so the table keeps registration order.
void server_handlers_t::set(uint16_t cmd, std::unique_ptr<server_handler_t> handler) {
  for (auto& entry : m_handlers) {
    if (entry.first == cmd) {
      entry.second = std::move(handler);
      return;
    }
  }
  m_handlers.emplace_back(cmd, std::move(handler));
}

// Returns a pointer the table keeps owning; it stays valid only until set() replaces that
// command's handler.
const server_handler_t* server_handlers_t::find(uint16_t cmd) const {
  for (const auto& entry : m_handlers) {
    if (entry.first == cmd) return entry.second.get();
  }
  return nullptr;
}

void server_handlers_t::starting() const {
  // Handlers are notified in registration order.
  for (const auto& entry : m_handlers) entry.second->server_starting();
}

void server_handlers_t::stopping() const {
  for (const auto& entry : m_handlers) entry.second->server_stopping();
}

// States are keyed by command, so each command gets at most one state per session, created by the
// handler first asked for it.
server_session_state_t* server_session_t::state_for(uint16_t cmd, const server_handler_t* handler) {
  for (const auto& entry : m_states) {
    if (entry.first == cmd) return entry.second.get();
  }
  // Handlers that keep nothing get a null entry, so they are asked only once.
  m_states.emplace_back(cmd, handler->new_session());
  return m_states.back().second.get();
}

bool server_dispatch(const server_handlers_t& handlers, server_session_t* session,
                     const server_request_t& req, std::string* rsp) {
  const server_handler_t* handler = handlers.find(req.cmd);
  if (!handler) {
    LOG_ERR("[peer=%s][cmd=%u][len=%zu]unknown command", req.peer, req.cmd, req.len);
    return false;
  }
  try {
    // The state is fetched only when a request arrives, so new_session runs only for commands a
    // connection actually uses. A bad_alloc from new_session or from handle() is caught below;
    // other exceptions pass to the caller.
    if (!handler->handle(session->state_for(req.cmd, handler), req, rsp)) {
      LOG_ERR("[peer=%s][cmd=%u][len=%zu]request refused", req.peer, req.cmd, req.len);
      return false;
    }
  } catch (const std::bad_alloc&) {
    LOG_ERR("[peer=%s][cmd=%u]bad_alloc", req.peer, req.cmd);
    return false;
  }
  return true;
}

// set() replaces existing entries, so these must be registered before the real query and points
// handlers, or they would overwrite them.
void server_register_builtin_handlers(server_handlers_t* handlers) {
  handlers->set(kCmdEcho, std::unique_ptr<server_handler_t>(new server_echo_handler_t()));
  handlers->set(kCmdQuery,
                std::unique_ptr<server_handler_t>(new server_not_implemented_handler_t()));
  handlers->set(kCmdPoints,
                std::unique_ptr<server_handler_t>(new server_not_implemented_handler_t()));
}

bool server_echo_handler_t::handle(server_session_state_t*, const server_request_t& req,
                                   std::string* rsp) const {
  // Four body bytes are needed to read the wanted length.
  if (req.body_len() < 4) {
    LOG_ERR("[peer=%s][body_len=%zu]echo request without a response length", req.peer,
            req.body_len());
    return false;
  }
  // Read as signed, so a value of 2^31 or more becomes negative and fails the minimum test:
  // 0xFFFFFFFF reads as -1.
  const int32_t want = static_cast<int32_t>(coding_load_u32(req.body() + kEchoRspLen));
  if (want < static_cast<int32_t>(kEchoMinBytes)) {
    LOG_ERR("[peer=%s][rsp_len=%d][min=%zu]echo response length too small", req.peer, want,
            kEchoMinBytes);
    return false;
  }
  if (static_cast<size_t>(want) > kServerMaxEchoBytes) {
    LOG_ERR("[peer=%s][rsp_len=%d][max=%zu]echo response length refused", req.peer, want,
            kServerMaxEchoBytes);
    return false;
  }
  // A length of 26 gives a body of 4 bytes that holds only the length field, and the fill below
  // then writes 0 bytes.
  const size_t body_len = static_cast<size_t>(want) - kPacketHeaderSize;
  const int32_t rc = packet_init(rsp, response_cmd(kCmdEcho), body_len);
  if (rc != 0) {
    LOG_ERR("[peer=%s][rsp_len=%d][r=%d]packet_init failed", req.peer, want, rc);
    return false;
  }
  uint8_t* body = reinterpret_cast<uint8_t*>(&(*rsp)[kPacketHeaderSize]);
  coding_store_u32(body + kEchoRspLen, static_cast<uint32_t>(want));
  memset(body + kEchoRspLen + 4, 'a', body_len - kEchoRspLen - 4);
  return true;
}

bool server_not_implemented_handler_t::handle(server_session_state_t*, const server_request_t& req,
                                              std::string* rsp) const {
  switch (req.cmd) {
    case kCmdQuery:
      // The database name is left empty, since no current database is named.
      return server_sql_status_response(kServerStatusNotImplemented, std::string(), rsp);
    case kCmdPoints:
      return server_rt_status_response(kServerStatusNotImplemented, rsp);
    default:
      // A command without a known response layout: its number + 1 and the
      // status as the only body byte.
      if (packet_init(rsp, response_cmd(req.cmd), 1) != 0) {
        LOG_ERR("[peer=%s][cmd=%u]bad_alloc", req.peer, req.cmd);
        return false;
      }
      (*rsp)[kPacketHeaderSize] = static_cast<char>(kServerStatusNotImplemented);
      return true;
  }
}

bool server_user_accepted(const std::vector<std::string>& users, const char* session_id,
                          size_t len) {
  if (users.empty()) return true;
  // memchr is bounded by len, so session_id need not be NUL-terminated, and the first '@' ends the
  // user name: "bob@S1" (len 6) gives user_len 3 and is compared as "bob".
  const char* at = static_cast<const char*>(memchr(session_id, '@', len));
  const size_t user_len = at ? static_cast<size_t>(at - session_id) : len;
  for (const std::string& user : users) {
    // The lengths must match exactly, so "bo" does not match the user "bob".
    if (user.size() == user_len && memcmp(user.data(), session_id, user_len) == 0) return true;
  }
  return false;
}
