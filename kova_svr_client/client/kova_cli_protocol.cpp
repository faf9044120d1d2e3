#include "client/kova_cli_protocol.h"

#include <arpa/inet.h>
#include <stdio.h>

#include <string>

#include "client/kova_cli_net_conn.h"
#include "client/kova_global.h"
#include "gux/gux_tool.h"
#include "kova/kova_errno.h"

#define KOVA_LOG_SRC "kova_cli_protocol"
#include "gux/gux_log.h"

// Log lines name the operations as members of the client object.
#define FN_CONNECT "kova_cli_t::conn_connect"
#define FN_CALL "kova_cli_t::conn_call_rsp"
#define FN_RECV "kova_cli_t::conn_recv_rsp"
#define FN_SEND "kova_cli_t::conn_send_req"
#define LOG_INFO_AT(func, ...) ::log_write(KOVA_LOG_SRC, __LINE__, func, 2, false, __VA_ARGS__)

namespace {

// "a.b.c.d:port" of an address.
struct addr_text_t {
  explicit addr_text_t(const sockaddr_in& addr) {
    char ip[INET_ADDRSTRLEN];
    snprintf(text, sizeof text, "%s:%d", net_addr_ip(addr, ip, sizeof ip), net_addr_port(addr));
  }
  char text[INET_ADDRSTRLEN + 8];
};

// conn_call_rsp and conn_send_req connect and send in the same steps; they
// differ in the words of their log lines.
struct exchange_kind_t {
  const char* func;              // the operation the lines name
  const char* notice;            // tag of the reconnect notice
  const char* bytes;             // name of the request length
  const char* timeout;           // name of the send time-out
  const char* reconnect_failed;  // text after a failed reconnect
};
constexpr exchange_kind_t kCall = {FN_CALL, "query", "bytes", "timeout", "conn_connect failed"};
constexpr exchange_kind_t kSend = {FN_SEND, "conn", "req_bytes", "send_timeout", "connect failed"};

// One request on its way out.
struct exchange_t {
  exchange_t(const exchange_kind_t& k, kova_cli_t* c, int command, const void* d, size_t n)
      : kind(k),
        cli(c),
        cmd(command),
        data(d),
        len(n),
        bytes(n > INT32_MAX ? -1 : static_cast<int>(n)) {}

  const exchange_kind_t& kind;
  kova_cli_t* cli;
  int cmd;
  const void* data;
  size_t len;
  int bytes;         // len as log lines show it
  int connects = 0;  // connections made for this request
};

bool same_peer(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// conn_connect for a slot already looked up with `addr`.
int32_t connect_slot(kova_cli_t* cli, conn_slot_t* slot, const socket_addr_t& addr) {
  if (slot->conn.is_connected()) return 0;
  if (!server_addr_present(addr)) {
    LOG_ERR_AT(FN_CONNECT, "admin server addr not found");
    return slot->connect_rc = KOVA_EINVAL;
  }
  const int32_t rc = slot->conn.connect(cli, addr.addr_v4, kNetProtoTcp, false);
  if (rc != 0) LOG_ERR_AT(FN_CONNECT, "[addr=%s]connect failed", addr_text_t(addr.addr_v4).text);
  return slot->connect_rc = rc;
}

// connect_slot while `slot` is still the thread's slot for the configured
// server (the address may have changed since the slot was looked up).
int32_t connect_checked(const exchange_t& x, conn_slot_t* slot, const socket_addr_t& addr) {
  if (conn_get_buf(x.cli) != slot) {
    LOG_ERR_AT(x.kind.func, "[req_cmd=%d][req_bytes=%d]invalid buf", x.cmd, x.bytes);
    return KOVA_EIO;
  }
  return connect_slot(x.cli, slot, addr);
}

int32_t check_request(const exchange_t& x) {
  if (!x.data || x.len < kPacketHeaderSize || x.len > kMaxPacketBytes + kFrameHeaderSize) {
    LOG_ERR_AT(x.kind.func, "[req_cmd=%d][bytes=%d]invalid package length", x.cmd, x.bytes);
    return KOVA_EINVAL;
  }
  return 0;
}

// Connects the slot unless it is connected to the configured server; an
// open connection to another peer is replaced. A failed reconnect answers
// its cause, a failed first connect 5.
int32_t connect_if_needed(exchange_t* x, conn_slot_t* slot, const socket_addr_t& addr) {
  net_conn_t& conn = slot->conn;
  if (conn.is_connected()) {
    if (!server_addr_present(addr)) {
      LOG_ERR_AT(x->kind.func, "server addr not found");
      return 0;
    }
    if (same_peer(conn.peer(), addr.addr_v4)) return 0;
    LOG_INFO_AT(x->kind.func, "[%s][req_cmd=%d][bytes=%d][%s->%s]need reconnect", x->kind.notice,
                x->cmd, x->bytes, addr_text_t(conn.peer()).text, addr_text_t(addr.addr_v4).text);
    conn.close();
    const int32_t rc = connect_checked(*x, slot, addr);
    if (rc != 0) {
      LOG_ERR_AT(x->kind.func, "[req_cmd=%d][%s=%d]%s", x->cmd, x->kind.bytes, x->bytes,
                 x->kind.reconnect_failed);
      return rc;
    }
  } else if (connect_checked(*x, slot, addr) != 0) {
    LOG_ERR_AT(x->kind.func, "[req_cmd=%d][%s=%d]conn_connect failed", x->cmd, x->kind.bytes,
               x->bytes);
    return KOVA_EIO;
  }
  ++x->connects;
  return 0;
}

// A kept connection must have nothing to read before a request goes out:
// bytes waiting there answer nothing this call sent (a duplicated or late
// response), and an end of stream or an error means the server let it go.
// Either way the connection is closed, so the request goes over a new one.
void close_if_out_of_step(const exchange_t& x, net_conn_t* conn) {
  if (!conn->is_connected()) return;
  const net_idle_t state = conn->idle_state();
  if (state == net_idle_t::quiet) return;
  static const char* const kNames[] = {"quiet", "closed", "data", "error"};
  LOG_INFO_AT(x.kind.func, "[req_cmd=%d][bytes=%d][idle=%s]connection out of step: reconnect",
              x.cmd, x.bytes, kNames[static_cast<int>(state)]);
  conn->close();
}

// Connects if needed and sends the request; a kept connection that fails the
// send (not for lack of time) is replaced once by a new one. Failures close
// the connection: 5, or 138 when the time ran out.
int32_t connect_and_send(exchange_t* x, conn_slot_t* slot, const socket_addr_t& addr,
                         const net_deadline_t& deadline) {
  close_if_out_of_step(*x, &slot->conn);
  const int32_t rc = connect_if_needed(x, slot, addr);
  if (rc != 0) return rc;
  net_conn_t& conn = slot->conn;
  int32_t sent = conn.send(x->data, x->len, deadline.left_ms());
  if (sent == 0) return 0;
  const char* again = "";
  if (x->connects == 0 && sent != KOVA_ETIMEDOUT) {
    // A kept connection that the server dropped: once more over a new one.
    // The request did not get through whole, so the server has not run it.
    conn.close();
    if (connect_checked(*x, slot, addr) != 0) {
      LOG_ERR_AT(x->kind.func, "[req_cmd=%d][%s=%d]conn_connect failed", x->cmd, x->kind.bytes,
                 x->bytes);
      return KOVA_EIO;
    }
    ++x->connects;
    sent = conn.send(x->data, x->len, deadline.left_ms());
    if (sent == 0) return 0;
    again = " again";
  }
  LOG_ERR_AT(x->kind.func, "[req_cmd=%d][%s=%d][%s=%d]socket_send_all%s failed", x->cmd,
             x->kind.bytes, x->bytes, x->kind.timeout, kova_global_t::get().timeout_ms(), again);
  conn.close();
  return sent == KOVA_ETIMEDOUT ? KOVA_ETIMEDOUT : KOVA_EIO;
}

// conn_recv_rsp on a given slot, waiting until the deadline.
int32_t recv_rsp_slot(conn_slot_t* slot, int cmd, const net_deadline_t& deadline,
                      recv_stat_t* stat) {
  kova_global_t& global = kova_global_t::get();
  std::string& rsp = slot->rsp_buf;
  rsp.clear();
  int32_t err = 0;
  if (!slot->conn.recv(deadline.left_ms(), &rsp, stat)) {
    LOG_ERR_AT(FN_RECV, "[req_cmd=%d][timeout=%d][peer=%s]recv failed", cmd, global.timeout_ms(),
               addr_text_t(slot->conn.peer()).text);
    global.clear_login();  // the next exchange logs in again
    rsp.clear();
    err = stat->timed_out ? KOVA_ETIMEDOUT : KOVA_ENETRESET;
  } else {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(rsp.data());
    const int got = coding_load_u16(p + kPacketCmdOffset);
    const int need = response_cmd(static_cast<uint16_t>(cmd));
    if (got == need) return 0;
    const auto shown = [](uint8_t c) { return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.'; };
    LOG_ERR_AT(FN_RECV, "[rsp->cmd=%c%c,%d][req_cmd=%d][need=%d]invalid rsp package cmd",
               shown(p[0]), shown(p[1]), got, cmd, need);
    dump_file_write(kCliRspFile, rsp.data(), rsp.size());
    rsp.clear();
    err = KOVA_EPROTO;
  }
  LOG_ERR_AT(FN_RECV, "[req_cmd=%d]recv_rsp failed", cmd);
  slot->conn.close();
  return err;
}

// recv_rsp_slot with the "[SLOW]" line of a slow exchange.
int32_t recv_timed(const exchange_t& x, conn_slot_t* slot, const net_deadline_t& deadline,
                   recv_stat_t* stat) {
  const uint32_t start = tick_count_ms();
  const int32_t rc = recv_rsp_slot(slot, x.cmd, deadline, stat);
  const uint32_t used = tick_count_ms() - start;
  if (used > kSlowExchangeMs) {
    LOG_INFO_AT(
        FN_CALL, "[SLOW][cmd=%d][use=%d ms][b=%d][req_bytes=%d][rsp_bytes=%d] RECV too slow", x.cmd,
        static_cast<int>(used), rc == 0 ? 1 : 0, x.bytes, static_cast<int>(slot->rsp_buf.size()));
  }
  return rc;
}

// The answer has been read whole; anything behind it answers no request of
// ours, so the connection is out of step and is closed (the answer stands).
// Bytes that arrive later are found before the next request goes out.
void close_if_bytes_follow(const exchange_t& x, const recv_stat_t& stat, net_conn_t* conn) {
  if (stat.trailing) {
    LOG_WARN("[req_cmd=%d][req_bytes=%d]bytes follow the response: connection closed", x.cmd,
             x.bytes);
    conn->close();
  }
}

// The login that a failed receive cleared is restored from the stored text
// before the next request goes out.
int32_t login_again_if_needed(const exchange_t& x) {
  kova_global_t& global = kova_global_t::get();
  if (global.is_logined() || !global.has_cnstr()) return 0;
  if (global.conn_check(x.cli)) return 0;
  LOG_ERR_AT(x.kind.func, "[req_cmd=%d][bytes=%d]conn_check failed", x.cmd, x.bytes);
  return KOVA_ENETRESET;
}

}  // namespace

int32_t conn_connect(kova_cli_t* cli) {
  const socket_addr_t addr = kova_global_t::get().server_addr();
  conn_slot_t* slot = conn_get_buf_for(addr);
  if (!slot) {
    LOG_ERR_AT(FN_CONNECT, "conn_get_buf failed");
    return KOVA_ENOMEM;
  }
  return connect_slot(cli, slot, addr);
}

int32_t conn_recv_rsp(kova_cli_t* cli, int cmd, recv_stat_t* stat) {
  recv_stat_t local;
  if (!stat) stat = &local;
  *stat = recv_stat_t();
  conn_slot_t* slot = conn_get_buf(cli);
  if (!slot) {
    LOG_ERR_AT(FN_RECV, "conn_get_buf failed");
    return KOVA_ENOMEM;
  }
  return recv_rsp_slot(slot, cmd, net_deadline_t::after(kova_global_t::get().timeout_ms()), stat);
}

int32_t conn_call_rsp(kova_cli_t* cli, int cmd, const void* data, size_t len,
                      conn_slot_t** rsp_slot) {
  if (rsp_slot) *rsp_slot = nullptr;
  exchange_t x(kCall, cli, cmd, data, len);
  int32_t rc = check_request(x);
  if (rc == 0) rc = login_again_if_needed(x);
  if (rc != 0) return rc;
  kova_global_t& global = kova_global_t::get();
  const net_deadline_t deadline = net_deadline_t::after(global.timeout_ms());
  const socket_addr_t addr = global.server_addr();
  conn_slot_t* slot = conn_get_buf_for(addr);
  if (!slot) {
    LOG_ERR_AT(FN_CALL, "[req_cmd=%d][bytes=%d]conn_get_buf failed", cmd, x.bytes);
    return KOVA_EIO;
  }
  rc = connect_and_send(&x, slot, addr, deadline);
  if (rc != 0) return rc;
  // The request went out whole: from here on it is never sent again, since
  // the server may have run it. A lost, cut or late answer fails the call.
  recv_stat_t stat;
  rc = recv_timed(x, slot, deadline, &stat);
  if (rc == 0) {
    close_if_bytes_follow(x, stat, &slot->conn);
    if (rsp_slot) *rsp_slot = slot;
    return 0;
  }
  if (rc != KOVA_EPROTO) {
    LOG_ERR_AT(FN_CALL,
               "[addr=%s][req_cmd=%d][req_bytes=%d][rsp_bytes=%" PRIu64
               "][timed_out=%d]conn_recv_rsp failed: not sent again",
               addr_text_t(addr.addr_v4).text, cmd, x.bytes, stat.received, stat.timed_out ? 1 : 0);
  }
  slot->conn.close();
  return rc;
}

int32_t conn_send_req(kova_cli_t* cli, int cmd, const void* data, size_t len) {
  exchange_t x(kSend, cli, cmd, data, len);
  const int32_t rc = check_request(x);
  if (rc != 0) return rc;
  const socket_addr_t addr = kova_global_t::get().server_addr();
  conn_slot_t* slot = conn_get_buf_for(addr);
  if (!slot) {
    LOG_ERR_AT(FN_SEND, "conn_get_buf failed");
    return KOVA_ENOMEM;
  }
  const net_deadline_t deadline = net_deadline_t::after(kova_global_t::get().timeout_ms());
  if (connect_and_send(&x, slot, addr, deadline) == 0) return 0;
  LOG_ERR_AT(FN_SEND, "[req_cmd=%d][req_bytes=%d]send_req failed", cmd, x.bytes);
  return KOVA_EIO;
}
