#include "client/kova_cli_protocol.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>

#include <string>

#include "client/kova_cli_net_conn.h"
#include "client/kova_global.h"
#include "gux/gux_tool.h"
#include "kova_compress.h"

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

bool fail_with(int err) {
  errno = err;
  return false;
}

bool same_peer(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// conn_connect for a slot already looked up with `addr`.
bool connect_slot(kova_cli_t* cli, conn_slot_t* slot, const socket_addr_t& addr) {
  if (slot->conn.is_connected()) return true;
  if (!server_addr_present(addr)) {
    LOG_ERR_AT(FN_CONNECT, "admin server addr not found");
    return fail_with(KOVA_EINVAL);
  }
  if (!slot->conn.connect(cli, addr.addr_v4, kNetProtoTcp, false)) {
    const int err = errno;
    LOG_ERR_AT(FN_CONNECT, "[addr=%s]connect failed", addr_text_t(addr.addr_v4).text);
    return fail_with(err);
  }
  return true;
}

// conn_recv_rsp on a given slot.
bool recv_rsp_slot(conn_slot_t* slot, int cmd, uint64_t* received) {
  kova_global_t& global = kova_global_t::get();
  std::string& rsp = slot->rsp_buf;
  rsp.clear();
  int err = 0;
  if (!slot->conn.recv(global.timeout_ms(), &rsp, received)) {
    LOG_ERR_AT(FN_RECV, "[req_cmd=%d][timeout=%d][peer=%s]recv failed", cmd, global.timeout_ms(),
               addr_text_t(slot->conn.peer()).text);
    global.clear_login();  // the next exchange logs in again
    rsp.clear();
    err = KOVA_ENETRESET;
  } else {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(rsp.data());
    const int got = coding_load_u16(p + kPacketCmdOffset);
    const int need = rsp_cmd_needed(cmd);
    if (got == need) return true;
    const auto shown = [](uint8_t c) { return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.'; };
    LOG_ERR_AT(FN_RECV, "[rsp->cmd=%c%c,%d][req_cmd=%d][need=%d]invalid rsp package cmd",
               shown(p[0]), shown(p[1]), got, cmd, need);
    dump_file_write(kCliRspFile, rsp.data(), rsp.size());
    rsp.clear();
    err = KOVA_EPROTO;
  }
  LOG_ERR_AT(FN_RECV, "[req_cmd=%d]recv_rsp failed", cmd);
  slot->conn.close();
  return fail_with(err);
}

}  // namespace

int rsp_cmd_needed(int cmd) { return cmd == 0 ? 0 : (cmd & 0xFF) + 1; }

bool conn_connect(kova_cli_t* cli) {
  const socket_addr_t addr = kova_global_t::get().server_addr();
  conn_slot_t* slot = conn_get_buf_for(addr);
  if (!slot) {
    LOG_ERR_AT(FN_CONNECT, "conn_get_buf failed");
    return fail_with(KOVA_ENOMEM);
  }
  return connect_slot(cli, slot, addr);
}

bool conn_recv_rsp(kova_cli_t* cli, int cmd, uint64_t* received) {
  if (received) *received = 0;
  conn_slot_t* slot = conn_get_buf(cli);
  if (!slot) {
    LOG_ERR_AT(FN_RECV, "conn_get_buf failed");
    return fail_with(KOVA_ENOMEM);
  }
  return recv_rsp_slot(slot, cmd, received);
}

bool conn_call_rsp(kova_cli_t* cli, int cmd, const void* data, size_t len, conn_slot_t** rsp_slot) {
  if (rsp_slot) *rsp_slot = nullptr;
  const int bytes = len > INT32_MAX ? -1 : static_cast<int>(len);
  if (!data || len < kPacketHeaderSize || len > kMaxPacketBytes + kFrameHeaderSize) {
    LOG_ERR_AT(FN_CALL, "[req_cmd=%d][bytes=%d]invalid package length", cmd, bytes);
    return fail_with(KOVA_EINVAL);
  }
  kova_global_t& global = kova_global_t::get();
  const int32_t timeout = global.timeout_ms();
  int connects = 0;
  int relogins = 0;
  for (;;) {
    const socket_addr_t addr = global.server_addr();
    conn_slot_t* slot = conn_get_buf_for(addr);
    if (!slot) {
      LOG_ERR_AT(FN_CALL, "[req_cmd=%d][bytes=%d]conn_get_buf failed", cmd, bytes);
      break;
    }
    net_conn_t& conn = slot->conn;
    if (conn.is_connected() && server_addr_present(addr) && !same_peer(conn.peer(), addr.addr_v4)) {
      LOG_INFO_AT(FN_CALL, "[query][req_cmd=%d][bytes=%d][%s->%s]need reconnect", cmd, bytes,
                  addr_text_t(conn.peer()).text, addr_text_t(addr.addr_v4).text);
      conn.close();
      if (!connect_slot(cli, slot, addr)) {
        const int err = errno;
        LOG_ERR_AT(FN_CALL, "[req_cmd=%d][bytes=%d]conn_connect failed", cmd, bytes);
        return fail_with(err);
      }
      ++connects;
    } else if (!conn.is_connected()) {
      if (!connect_slot(cli, slot, addr)) {
        LOG_ERR_AT(FN_CALL, "[req_cmd=%d][bytes=%d]conn_connect failed", cmd, bytes);
        break;
      }
      ++connects;
    }

    if (!conn.send(data, len, timeout)) {
      if (connects > 0) {
        LOG_ERR_AT(FN_CALL, "[req_cmd=%d][bytes=%d][timeout=%d]socket_send_all failed", cmd, bytes,
                   timeout);
        conn.close();
        break;
      }
      // A kept connection that the server dropped: once more over a new one.
      conn.close();
      if (!connect_slot(cli, slot, addr)) {
        LOG_ERR_AT(FN_CALL, "[req_cmd=%d][bytes=%d]conn_connect failed", cmd, bytes);
        break;
      }
      ++connects;
      if (!conn.send(data, len, timeout)) {
        LOG_ERR_AT(FN_CALL, "[req_cmd=%d][bytes=%d][timeout=%d]socket_send_all again failed", cmd,
                   bytes, timeout);
        conn.close();
        break;
      }
    }

    const uint32_t start = tick_count_ms();
    uint64_t received = 0;
    const bool ok = recv_rsp_slot(slot, cmd, &received);
    int err = errno;
    const uint32_t used = tick_count_ms() - start;
    if (used > kSlowExchangeMs) {
      LOG_INFO_AT(
          FN_CALL, "[SLOW][cmd=%d][use=%d ms][b=%d][req_bytes=%d][rsp_bytes=%d] RECV too slow", cmd,
          static_cast<int>(used), ok ? 1 : 0, bytes, static_cast<int>(slot->rsp_buf.size()));
    }
    if (ok) {
      if (rsp_slot) *rsp_slot = slot;
      return true;
    }
    if (cmd == 1) {
      LOG_ERR_AT(FN_CALL, "[req_cmd=%d][req_bytes=%d]conn_recv_rsp failed", cmd, bytes);
      conn.close();
      return fail_with(err);
    }
    // Only a receive that failed before any response byte arrived clears the
    // login and is repeated; a wrong response leaves the login set.
    if (!global.is_logined() && received == 0 && relogins < 1) {
      ++relogins;
      if (global.conn_check(cli)) continue;  // the whole request again
      LOG_ERR_AT(FN_CALL, "[req_cmd=%d][bytes=%d]conn_check failed", cmd, bytes);
      conn.close();
      return fail_with(KOVA_ENETRESET);
    }
    if (!global.is_logined() && received > 0) {
      LOG_WARN("[req_cmd=%d][req_bytes=%d][rsp_bytes=%" PRIu64
               "]connection broke during the response: not sent again",
               cmd, bytes, received);
      err = KOVA_ENETRESET;
    }
    LOG_ERR_AT(FN_CALL, "[addr=%s][req_cmd=%d][req_bytes=%d]conn_recv_rsp failed",
               addr_text_t(addr.addr_v4).text, cmd, bytes);
    conn.close();
    return fail_with(err);
  }
  return fail_with(KOVA_EIO);
}

bool conn_send_req(kova_cli_t* cli, int cmd, const void* data, size_t len) {
  const int bytes = len > INT32_MAX ? -1 : static_cast<int>(len);
  if (!data || len < kPacketHeaderSize || len > kMaxPacketBytes + kFrameHeaderSize) {
    LOG_ERR_AT(FN_SEND, "[req_cmd=%d][bytes=%d]invalid package length", cmd, bytes);
    return fail_with(KOVA_EINVAL);
  }
  kova_global_t& global = kova_global_t::get();
  const int32_t timeout = global.timeout_ms();
  const socket_addr_t addr = global.server_addr();
  conn_slot_t* slot = conn_get_buf_for(addr);
  if (!slot) {
    LOG_ERR_AT(FN_SEND, "conn_get_buf failed");
    return fail_with(KOVA_ENOMEM);
  }
  net_conn_t& conn = slot->conn;
  // Connects only while `slot` is still the thread's slot for the server.
  const auto connect_checked = [&]() {
    if (conn_get_buf(cli) != slot) {
      LOG_ERR_AT(FN_SEND, "[req_cmd=%d][req_bytes=%d]invalid buf", cmd, bytes);
      return false;
    }
    return connect_slot(cli, slot, addr);
  };
  const auto failed = [&](int err) {
    LOG_ERR_AT(FN_SEND, "[req_cmd=%d][req_bytes=%d]send_req failed", cmd, bytes);
    return fail_with(err);
  };
  int connects = 0;
  if (conn.is_connected()) {
    if (!server_addr_present(addr)) {
      LOG_ERR_AT(FN_SEND, "server addr not found");
    } else if (!same_peer(conn.peer(), addr.addr_v4)) {
      LOG_INFO_AT(FN_SEND, "[conn][req_cmd=%d][bytes=%d][%s->%s]need reconnect", cmd, bytes,
                  addr_text_t(conn.peer()).text, addr_text_t(addr.addr_v4).text);
      conn.close();
      if (!connect_checked()) {
        LOG_ERR_AT(FN_SEND, "[req_cmd=%d][req_bytes=%d]connect failed", cmd, bytes);
        return failed(KOVA_EIO);
      }
      ++connects;
    }
  } else {
    if (!connect_checked()) {
      LOG_ERR_AT(FN_SEND, "[req_cmd=%d][req_bytes=%d]conn_connect failed", cmd, bytes);
      return failed(KOVA_EIO);
    }
    ++connects;
  }
  if (conn.send(data, len, timeout)) return true;
  if (connects > 0) {
    LOG_ERR_AT(FN_SEND, "[req_cmd=%d][req_bytes=%d][send_timeout=%d]socket_send_all failed", cmd,
               bytes, timeout);
    conn.close();
    return failed(KOVA_EIO);
  }
  conn.close();
  if (!connect_checked()) {
    LOG_ERR_AT(FN_SEND, "[req_cmd=%d][req_bytes=%d]conn_connect failed", cmd, bytes);
    return failed(KOVA_EIO);
  }
  if (!conn.send(data, len, timeout)) {
    LOG_ERR_AT(FN_SEND, "[req_cmd=%d][req_bytes=%d][send_timeout=%d]socket_send_all again failed",
               cmd, bytes, timeout);
    conn.close();
    return failed(KOVA_EIO);
  }
  return true;
}
