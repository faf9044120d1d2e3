#include "client/kova_cli_net_conn.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "client/kova_global.h"
#include "client/kova_thread_data.h"
#include "gux/gux_hex.h"
#include "gux/gux_log_file.h"
#include "gux/gux_socket.h"
#include "gux/gux_tool.h"
#include "kova_compress.h"

#define KOVA_LOG_SRC "kova_cli_net_conn"
#include "gux/gux_log.h"

namespace {

// First growth step of a receive buffer; later steps double what arrived.
constexpr size_t kRecvGrowStep = 64 * 1024;

// Chosen once per process.
int connect_timeout_ms() {
  static const int timeout = is_gui_process() ? kNetConnectTimeoutGuiMs : kNetConnectTimeoutMs;
  return timeout;
}

// A time-out as log lines show it.
int shown(int64_t timeout_ms) {
  return timeout_ms < 0 || timeout_ms > INT32_MAX ? -1 : static_cast<int>(timeout_ms);
}

// Hex of at most kLogHexMaxBytes of `data`, "..." appended when cut.
std::string hex_for_log(const void* data, size_t len) {
  const size_t n = std::min(len, kLogHexMaxBytes);
  if (n == 0) return std::string();
  std::string out(2 * n + 1, '\0');
  if (!bytes_to_hex(data, static_cast<int>(n), &out[0], static_cast<int>(out.size()), true)) {
    return std::string();
  }
  out.resize(2 * n);
  if (n < len) out += "...";
  return out;
}

// Receives into *buf until it holds `total` bytes, `have` of which are there
// already. The buffer grows as bytes arrive (by the larger of kRecvGrowStep
// and what it holds, never past `total`), so a length claim alone never makes
// it allocate. REQUIRES buf->size() <= total. May throw std::bad_alloc.
bool recv_grow(int fd, std::string* buf, size_t have, size_t total, int64_t timeout_ms,
               uint64_t* received, bool* is_timeout) {
  *is_timeout = false;
  while (have < total) {
    if (buf->size() <= have) {
      size_t next = std::max({have + kRecvGrowStep, 2 * have, buf->capacity()});
      buf->resize(std::min(next, total));
    }
    const size_t room = std::min<size_t>(buf->size() - have, INT32_MAX);
    int got = 0;
    if (!socket_recv_inner(fd, &(*buf)[have], static_cast<int>(room), &got, timeout_ms,
                           is_timeout)) {
      buf->resize(have);
      return false;
    }
    have += static_cast<size_t>(got);
    *received += static_cast<uint64_t>(got);
  }
  return true;
}

// poll() for one event, resumed after a signal with the time that remains.
// 1 ready, 0 time-out, -1 failure.
int wait_fd(int fd, short events, int64_t timeout_ms) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int wait = -1;
    if (timeout_ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      wait = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left, INT32_MAX)));
    }
    pollfd p = {fd, events, 0};
    const int r = poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0 && (p.revents & (POLLNVAL))) return -1;
    return r > 0 ? 1 : r;
  }
}

bool is_packet_magic(const uint8_t* p) { return p[0] == kPacketMagic0 && p[1] == kPacketMagic1; }

// Undoes the frame that fills *cmr into *text, which then holds one whole
// packet. False (logged, *text empty) otherwise.
bool unframe(std::string* cmr, std::string* text) {
  const size_t len = cmr->size();
  if (!melo_uncompress(reinterpret_cast<uint8_t*>(&(*cmr)[0]), len, text)) {
    LOG_ERR("[compress=1][len=%d]melo_uncompress failed, cmr=%s", static_cast<int>(len),
            hex_for_log(cmr->data(), len).c_str());
    text->clear();
    return false;
  }
  if (text->size() < kPacketHeaderSize) {
    LOG_ERR("[compress=1][rsp=%d]invalid orig package length", static_cast<int>(text->size()));
    text->clear();
    return false;
  }
  return true;
}

// Receives the rest of a frame whose first 22 bytes are in *text and
// unframes it into *text. False (logged) on any fault.
bool recv_frame_rest(int fd, int64_t timeout_ms, std::string* text, uint64_t* received) {
  const uint64_t full_len = frame_full_len(reinterpret_cast<const uint8_t*>(text->data()));
  if (full_len < kPacketHeaderSize) {
    LOG_ERR("[compress=1][full_len=%" PRIu64 ",%d]invalid package length", full_len,
            static_cast<int>(kPacketHeaderSize));
    return false;
  }
  if (full_len > kMaxPacketBytes + kFrameHeaderSize) {
    LOG_ERR("[compress=1][full_len=%" PRIu64 "][max=%zu]package too large", full_len,
            kMaxPacketBytes + kFrameHeaderSize);
    return false;
  }
  std::string* cmr = net_conn_mgr_t::get().get_tcp_cmr_buf();
  if (!cmr) {
    LOG_ERR("get_tcp_cmr_buf failed");
    return false;
  }
  bool is_timeout = false;
  try {
    cmr->assign(text->data(), kPacketHeaderSize);
    text->clear();
    if (!recv_grow(fd, cmr, kPacketHeaderSize, full_len, timeout_ms, received, &is_timeout)) {
      LOG_ERR("[compress=1][full_len=%" PRIu64
              "][old_len=%d][timeout=%d][is_timeout=%d]socket_recv_fill failed",
              full_len, static_cast<int>(cmr->size()), shown(timeout_ms), is_timeout ? 1 : 0);
      return false;
    }
  } catch (const std::exception&) {
    LOG_ERR("[compress=1][full_len=%" PRIu64 "]bad_alloc", full_len);
    return false;
  }
  return unframe(cmr, text);  // the frame held the whole packet
}

// Receives the body of a packet whose header is in *text. False (logged) on
// any fault.
bool recv_packet_rest(int fd, int64_t timeout_ms, std::string* text, uint64_t* received) {
  const uint64_t full_len = packet_full_len(reinterpret_cast<const uint8_t*>(text->data()));
  if (full_len > kMaxPacketBytes) {
    LOG_ERR("[sz=%" PRIu64 "][max=%zu]package too large", full_len, kMaxPacketBytes);
    return false;
  }
  bool is_timeout = false;
  try {
    if (!recv_grow(fd, text, kPacketHeaderSize, full_len, timeout_ms, received, &is_timeout)) {
      LOG_ERR("[body_bytes=%" PRIu64 "][timeout=%d][is_timeout=%d]socket_recv_fill for body failed",
              full_len - kPacketHeaderSize, shown(timeout_ms), is_timeout ? 1 : 0);
      return false;
    }
  } catch (const std::exception&) {
    LOG_ERR("[sz=%" PRIu64 "]bad_alloc", full_len);
    return false;
  }
  return true;
}

// What a datagram from the peer held.
enum class datagram_t { packet, other, fault };

// Checks the datagram in *text, which must be one frame that fills it or
// one packet that fills it, and leaves the packet there. Faults are logged.
datagram_t take_datagram(std::string* text) {
  const size_t len = text->size();
  if (len < kPacketHeaderSize) {
    LOG_ERR("[sz=%d]invalid package length", static_cast<int>(len));
    return datagram_t::fault;
  }
  const uint8_t* d = reinterpret_cast<const uint8_t*>(text->data());
  if ((d[0] == kFrameCompressed || d[0] == kFramePlain) && d[1] == kFrameClear) {
    // Datagrams are not scrambled.
    const uint64_t full_len = frame_full_len(d);
    if (full_len != len) {
      LOG_ERR("[compress=1][full_len=%" PRIu64 ",%d]invalid package length", full_len,
              static_cast<int>(len));
      return datagram_t::fault;
    }
    std::string* cmr = net_conn_mgr_t::get().get_udp_cmr_buf();
    if (!cmr) {
      LOG_ERR("get_udp_cmr_buf failed");
      return datagram_t::fault;
    }
    try {
      cmr->assign(*text);
    } catch (const std::exception&) {
      LOG_ERR("[compress=1][full_len=%" PRIu64 "]bad_alloc", full_len);
      return datagram_t::fault;
    }
    if (!unframe(cmr, text)) return datagram_t::fault;
    d = reinterpret_cast<const uint8_t*>(text->data());
  }
  if (!is_packet_magic(d)) return datagram_t::other;
  const uint64_t need = packet_full_len(d);
  if (need != text->size()) {
    LOG_ERR("[sz=%" PRIu64 "]package not full", need);
    return datagram_t::fault;
  }
  return datagram_t::packet;
}

}  // namespace

const char* net_addr_ip(const sockaddr_in& addr, char* out, size_t out_size) {
  if (!out || out_size == 0) return "";
  if (!inet_ntop(AF_INET, &addr.sin_addr, out, static_cast<socklen_t>(out_size))) out[0] = '\0';
  return out;
}

bool dump_file_write(const char* name, const void* data, size_t len) {
  return log_dump_write(name, data, len);
}

// ---- net_conn_t -------------------------------------------------------------

net_conn_t::~net_conn_t() {
  lock_guard_t guard(m_lock);
  close_locked();
}

net_conn_t::net_conn_t(net_conn_t&& other) noexcept
    : m_owner(other.m_owner),
      m_sock(other.m_sock.exchange(-1)),
      m_is_tcp(other.m_is_tcp),
      m_addr(other.m_addr) {}

bool net_conn_t::same_peer(const sockaddr_in& addr) const {
  return m_addr.sin_addr.s_addr == addr.sin_addr.s_addr && m_addr.sin_port == addr.sin_port;
}

void net_conn_t::close_locked() {
  const int fd = m_sock.exchange(-1);
  if (fd >= 0 && m_is_tcp) socket_close(fd);  // the UDP socket is the manager's
}

void net_conn_t::close() {
  lock_guard_t guard(m_lock);
  close_locked();
}

bool net_conn_t::get_addr(sockaddr_in* out) const {
  if (!out) return false;
  if (!is_connected()) {
    memset(out, 0, sizeof *out);
    return false;
  }
  *out = m_addr;
  return true;
}

int32_t net_conn_t::connect(kova_cli_t* owner, const sockaddr_in& addr, int protocol,
                            bool /*flag*/) {
  if (protocol == kNetProtoTcp) return connect_tcp(owner, addr);
  if (protocol == kNetProtoUdp) return connect_udp(owner, addr);
  LOG_ERR("invalid protocol %d", protocol);
  return KOVA_EINVAL;
}

int32_t net_conn_t::connect_tcp(kova_cli_t* owner, const sockaddr_in& addr) {
  m_owner = owner;
  if (is_connected() && m_is_tcp && same_peer(addr)) return 0;
  lock_guard_t guard(m_lock);
  if (is_connected() && m_is_tcp && same_peer(addr)) return 0;
  close_locked();
  m_is_tcp = true;
  const int fd = socket_create_tcp_v4();
  if (fd < 0) {
    const int32_t rc = socket_errno_to_kova(errno);
    LOG_ERR("socket_create_tcp_v4 failed");
    return rc;
  }
  int32_t rc = 0;
  if (!socket_set_tcp_no_delay(fd, true)) {
    rc = socket_errno_to_kova(errno);
    LOG_ERR("socket_set_tcp_no_delay failed");
  } else if (!socket_set_send_buf(fd, kNetSendBufBytes)) {
    rc = socket_errno_to_kova(errno);
    LOG_ERR("socket_set_send_buf failed");
  } else {
    m_addr = addr;
    rc = socket_connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr,
                        connect_timeout_ms(), false);
    if (rc != 0) {
      char ip[INET_ADDRSTRLEN];
      LOG_ERR("[r=%d][addr=%s:%d]socket_connect failed", rc, net_addr_ip(addr, ip, sizeof ip),
              net_addr_port(addr));
    }
  }
  if (rc != 0) {
    socket_close(fd);
    return rc;
  }
  m_sock.store(fd);
  return 0;
}

int32_t net_conn_t::connect_udp(kova_cli_t* owner, const sockaddr_in& addr) {
  m_owner = owner;
  lock_guard_t guard(m_lock);
  if (is_connected() && !m_is_tcp) {
    if (!same_peer(addr)) m_addr = addr;
    return 0;
  }
  close_locked();
  m_is_tcp = false;
  const int fd = net_conn_mgr_t::get().get_udp_fd();
  if (fd < 0) {
    LOG_ERR("get_udp_fd failed");
    return KOVA_EIO;
  }
  m_addr = addr;
  m_sock.store(fd);
  return 0;
}

bool net_conn_t::send(const void* data, size_t len, int64_t timeout_ms) {
  const int fd = sock();
  if (fd < 0 || len > INT32_MAX) {
    LOG_ERR("[fd=%d][bytes=%zu]invalid params", fd, len);
    return false;
  }
  if (m_is_tcp) return socket_send_all(fd, data, static_cast<int>(len), false, timeout_ms);
  bool waited_out = false;
  for (;;) {
    const ssize_t n = sendto(fd, data, len, MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&m_addr), sizeof m_addr);
    if (n >= 0 && static_cast<size_t>(n) == len) return true;
    const int e = errno;
    if (n < 0 && e == EINTR) continue;
    if (n < 0 && (e == EAGAIN || e == EWOULDBLOCK) && !waited_out) {
      // Send again once the socket is writable, or once more after the wait
      // ran out.
      waited_out = wait_fd(fd, POLLOUT, timeout_ms) == 0;
      continue;
    }
    LOG_ERR("[WSAGetLastError=%d][sent=%d,%d]sendto failed", n < 0 ? socket_errno_to_kova(e) : 0,
            static_cast<int>(n), static_cast<int>(len));
    return false;
  }
}

bool net_conn_t::recv(int64_t timeout_ms, std::string* text, uint64_t* received) {
  if (received) *received = 0;
  if (!text) {
    LOG_ERR("invalid params");
    return false;
  }
  if (!is_connected()) {
    LOG_ERR("[fd=%d]not connected", sock());
    text->clear();
    return false;
  }
  return m_is_tcp ? recv_tcp(timeout_ms, text, received) : recv_udp(timeout_ms, text, received);
}

bool net_conn_t::recv_tcp(int64_t timeout_ms, std::string* text, uint64_t* received) {
  uint64_t local_received = 0;
  if (!received) received = &local_received;
  *received = 0;
  const int fd = sock();
  bool ok = false;
  try {
    text->resize(kPacketHeaderSize);
    ok = true;
  } catch (const std::exception&) {
    LOG_ERR("[sz=%d]bad_alloc", static_cast<int>(kPacketHeaderSize));
  }
  bool is_timeout = false;
  // 22 bytes fit the buffer: this never allocates.
  if (ok && !recv_grow(fd, text, 0, kPacketHeaderSize, timeout_ms, received, &is_timeout)) {
    LOG_ERR("[timeout=%d ms][is_timeout=%d]socket_recv_fill for header failed", shown(timeout_ms),
            is_timeout ? 1 : 0);
    ok = false;
  }
  if (ok) {
    const uint8_t* head = reinterpret_cast<const uint8_t*>(text->data());
    if (frame_magic_ok(head[0], head[1])) {
      ok = recv_frame_rest(fd, timeout_ms, text, received);
    } else if (is_packet_magic(head)) {
      ok = recv_packet_rest(fd, timeout_ms, text, received);  // a bare packet: no CRC check
    } else {
      char ip[INET_ADDRSTRLEN];
      LOG_ERR("[peer=%s:%d][pkg_len=%d]invalid package _CLIENT_RECV_TCP_ERROR.TXT generated",
              net_addr_ip(m_addr, ip, sizeof ip), net_addr_port(m_addr),
              static_cast<int>(text->size()));
      dump_file_write(kRecvTcpErrorFile, text->data(), text->size());
      ok = false;
    }
  }
  if (!ok) {
    close();
    text->clear();
  }
  return ok;
}

bool net_conn_t::recv_udp(int64_t timeout_ms, std::string* text, uint64_t* received) {
  uint64_t local_received = 0;
  if (!received) received = &local_received;
  *received = 0;
  const int fd = sock();
  for (;;) {
    try {
      text->resize(kNetUdpDatagramMax);
    } catch (const std::exception&) {
      LOG_ERR("bad_alloc");
      return false;
    }
    if (wait_fd(fd, POLLIN, timeout_ms) != 1) {
      LOG_ERR("[fd=%d]select failed", fd);
      text->clear();
      return false;
    }
    sockaddr_in from;
    memset(&from, 0, sizeof from);
    socklen_t from_len = sizeof from;
    // MSG_TRUNC reports the datagram's real length, so one longer than the
    // buffer is recognised and skipped rather than taken cut short.
    const ssize_t n = recvfrom(fd, &(*text)[0], kNetUdpDatagramMax, MSG_TRUNC | MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n <= 0 || static_cast<size_t>(n) > kNetUdpDatagramMax) continue;
    text->resize(static_cast<size_t>(n));
    if (from.sin_addr.s_addr != m_addr.sin_addr.s_addr || from.sin_port != m_addr.sin_port) {
      continue;
    }
    *received += static_cast<uint64_t>(n);
    const datagram_t got = take_datagram(text);
    if (got == datagram_t::packet) return true;
    if (got == datagram_t::fault) {
      text->clear();
      return false;
    }
  }
}

// ---- slots and manager ------------------------------------------------------

conn_slot_t* conn_get_buf(kova_cli_t* /*cli*/) {
  return conn_get_buf_for(kova_global_t::get().server_addr());
}

conn_slot_t* conn_get_buf_for(const socket_addr_t& addr) {
  kova_thread_data_t* data = kova_global_t::get_global_data();
  if (!data) {
    LOG_ERR("get_global_data failed");
    return nullptr;
  }
  try {
    return &data->conn_slots.try_emplace(addr).first->second;
  } catch (const std::exception&) {
    LOG_ERR("bad_alloc");
    return nullptr;
  }
}

net_conn_mgr_t& net_conn_mgr_t::get() {
  alignas(net_conn_mgr_t) static unsigned char storage[sizeof(net_conn_mgr_t)];
  static net_conn_mgr_t* instance = new (storage) net_conn_mgr_t();
  return *instance;
}

int net_conn_mgr_t::get_udp_fd() {
  int fd = m_udp_fd.load();
  if (m_udp_fd_valid.load() && fd >= 0) return fd;
  lock_guard_t guard(m_lock);
  fd = m_udp_fd.load();
  if (m_udp_fd_valid.load() && fd >= 0) return fd;
  fd = socket_create_udp_v4();
  if (fd < 0) {
    LOG_ERR("socket_create_udp_v4 failed");
    return -1;
  }
  m_udp_fd.store(fd);
  m_udp_fd_valid.store(true);
  return fd;
}

std::string* net_conn_mgr_t::get_tcp_cmr_buf() {
  kova_thread_data_t* data = kova_global_t::get_global_data();
  if (!data) {
    LOG_ERR("get_global_data failed");
    return nullptr;
  }
  return &data->cmr_buf;
}

std::string* net_conn_mgr_t::get_udp_cmr_buf() { return get_tcp_cmr_buf(); }

void net_conn_mgr_t::close_udp() {
  lock_guard_t guard(m_lock);
  m_udp_fd_valid.store(false);
  socket_close(m_udp_fd.exchange(-1));
}
