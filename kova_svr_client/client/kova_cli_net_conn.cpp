/*
 * Implements the client transport: connections over TCP or over one shared UDP socket, sending
 * with a time limit, and receiving exactly one packet, undoing a compression frame when one is
 * present. A TCP receive reads the fixed-size header first and derives the packet's total length
 * from it. It checks that length against kMaxPacketBytes, then lets recv_grow enlarge the buffer
 * only as bytes actually arrive. Frames are reassembled in the thread's scratch buffer and passed
 * through melo_uncompress. One net_deadline_t carries a single monotonic deadline through every
 * wait of a call. Per-thread slots map server addresses to connections and scratch buffers, and
 * the manager singleton owns the UDP socket that UDP connections borrow but never close.
 */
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
#include <map>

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

// The connection text's connect_timeout_ms, else the default for the host
// (chosen once per process).
int connect_timeout_ms() {
  // A negative configured value means "not set"; the configured value is read again on every call.
  const int32_t set = kova_global_t::get().connect_timeout_ms();
  if (set >= 0) return set;
  // Only the fallback is cached: the static is initialised on first use, so whether the process is
  // a GUI one is asked once.
  static const int timeout = is_gui_process() ? kNetConnectTimeoutGuiMs : kNetConnectTimeoutMs;
  return timeout;
}

// A time-out as log lines show it.
int shown(int64_t timeout_ms) {
  // Both "no limit" (negative) and values that do not fit an int are logged as -1.
  return timeout_ms < 0 || timeout_ms > INT32_MAX ? -1 : static_cast<int>(timeout_ms);
}

// Hex of at most kLogHexMaxBytes of `data`, "..." appended when cut.
std::string hex_for_log(const void* data, size_t len) {
  // The buffer has one byte beyond the 2n hex digits, which gives bytes_to_hex room; the later
  // resize drops it.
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
// already, by the deadline. The buffer grows as bytes arrive (by the larger
// of kRecvGrowStep and what it holds, never past `total`), so a length claim
// alone never makes it allocate. With `look_past`, the buffer has room for
// one byte more: a byte that arrived behind the `total` bytes is taken off,
// flagged in stat->trailing, and the buffer cut back to `total` — a peer in
// step never sends one, and its connection is closed anyway. REQUIRES
// buf->size() <= total. May throw std::bad_alloc.
bool recv_grow(int fd, std::string* buf, size_t have, size_t total, bool look_past,
               const net_deadline_t& deadline, recv_stat_t* stat) {
  // Example: have 22, total 200000, look_past true gives limit 200001. The first growth is to
  // max(65558, 44, capacity) = 65558. Once that fills, the next is max(131094, 131116, capacity) =
  // 131116. Then 262232 is clipped to 200001.
  const size_t limit = total + (look_past ? 1 : 0);
  while (have < total) {
    if (buf->size() <= have) {
      // Including capacity() lets a buffer reused from an earlier call use its whole allocation
      // without asking for more.
      size_t next = std::max({have + kRecvGrowStep, 2 * have, buf->capacity()});
      buf->resize(std::min(next, limit));
    } else if (look_past && buf->size() == total) {
      buf->resize(limit);  // room for one byte behind
    }
    // socket_recv_inner takes an int length, so a single receive asks for at most INT32_MAX bytes.
    const size_t room = std::min<size_t>(buf->size() - have, INT32_MAX);
    int got = 0;
    // left_ms() is re-read on every pass, so all partial receives share one deadline instead of
    // each getting the full time-out.
    if (!socket_recv_inner(fd, &(*buf)[have], static_cast<int>(room), &got, deadline.left_ms(),
                           &stat->timed_out)) {
      // On failure the buffer is cut back to the bytes actually held, so its size() reports what
      // arrived.
      buf->resize(have);
      return false;
    }
    have += static_cast<size_t>(got);
    stat->received += static_cast<uint64_t>(got);
  }
  // have can pass total only by the one look_past byte; the resize below drops it.
  if (have > total) stat->trailing = true;
  buf->resize(total);
  return true;
}

// poll() for one event, resumed after a signal with the time that remains.
// 1 ready, 0 time-out, -1 failure.
int wait_fd(int fd, short events, int64_t timeout_ms) {
  // The deadline is fixed once, so a wait restarted after EINTR gets only the time left. A
  // negative time-out waits without limit (poll with -1).
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int wait = -1;
    if (timeout_ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      // Clamped to [0, INT32_MAX] because poll takes an int; 0 makes the last pass a non-blocking
      // check.
      wait = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left, INT32_MAX)));
    }
    pollfd p = {fd, events, 0};
    const int r = poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    // POLLNVAL means the descriptor is not open. Other error events with r > 0 count as ready, and
    // the caller's next send or recv reports them.
    if (r > 0 && (p.revents & (POLLNVAL))) return -1;
    return r > 0 ? 1 : r;
  }
}

// Reads two bytes; callers only pass a buffer that already holds a whole header.
bool is_packet_magic(const uint8_t* p) { return p[0] == kPacketMagic0 && p[1] == kPacketMagic1; }

// Undoes the frame that fills *cmr into *text, which then holds one whole
// packet. False (logged, *text empty) otherwise.
bool unframe(std::string* cmr, std::string* text) {
  const size_t len = cmr->size();
  // melo_uncompress writes the packet into *text; the frame stays in *cmr.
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
bool recv_frame_rest(int fd, const net_deadline_t& deadline, std::string* text, recv_stat_t* stat) {
  // The length comes from the frame header in 64 bits and is checked against both bounds before
  // anything is allocated.
  const uint64_t full_len = frame_full_len(reinterpret_cast<const uint8_t*>(text->data()));
  if (full_len < kPacketHeaderSize) {
    LOG_ERR("[compress=1][full_len=%" PRIu64 ",%d]invalid package length", full_len,
            static_cast<int>(kPacketHeaderSize));
    return false;
  }
  // The upper bound allows the frame header on top of the largest packet.
  if (full_len > kMaxPacketBytes + kFrameHeaderSize) {
    LOG_ERR("[compress=1][full_len=%" PRIu64 "][max=%zu]package too large", full_len,
            kMaxPacketBytes + kFrameHeaderSize);
    return false;
  }
  // This is the thread's buffer, also used for datagrams and released by conn_release_scratch. The
  // header bytes are copied into it so the whole frame is contiguous, and *text is cleared because
  // unframe refills it.
  std::string* cmr = net_conn_mgr_t::get().get_tcp_cmr_buf();
  if (!cmr) {
    LOG_ERR("get_tcp_cmr_buf failed");
    return false;
  }
  try {
    cmr->assign(text->data(), kPacketHeaderSize);
    text->clear();
    // Starts at kPacketHeaderSize because those bytes were already read with the header.
    if (!recv_grow(fd, cmr, kPacketHeaderSize, full_len, true, deadline, stat)) {
      LOG_ERR("[compress=1][full_len=%" PRIu64
              "][old_len=%d][timeout=%d][is_timeout=%d]socket_recv_fill failed",
              full_len, static_cast<int>(cmr->size()), shown(deadline.left_ms()),
              stat->timed_out ? 1 : 0);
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
bool recv_packet_rest(int fd, const net_deadline_t& deadline, std::string* text,
                      recv_stat_t* stat) {
  // A bare packet's length is checked only against kMaxPacketBytes before the body grows the same
  // buffer in place.
  const uint64_t full_len = packet_full_len(reinterpret_cast<const uint8_t*>(text->data()));
  if (full_len > kMaxPacketBytes) {
    LOG_ERR("[sz=%" PRIu64 "][max=%zu]package too large", full_len, kMaxPacketBytes);
    return false;
  }
  try {
    if (!recv_grow(fd, text, kPacketHeaderSize, full_len, true, deadline, stat)) {
      LOG_ERR("[body_bytes=%" PRIu64 "][timeout=%d][is_timeout=%d]socket_recv_fill for body failed",
              full_len - kPacketHeaderSize, shown(deadline.left_ms()), stat->timed_out ? 1 : 0);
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
  // A frame is recognised only by its compressed or plain type byte with a clear second byte.
  // Anything else goes straight to the packet magic check.
  if ((d[0] == kFrameCompressed || d[0] == kFramePlain) && d[1] == kFrameClear) {
    // Datagrams are not scrambled.
    const uint64_t full_len = frame_full_len(d);
    // A datagram cannot carry part of a frame, so its stated length must equal the datagram's
    // size.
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
      // Copied because unframe reads from cmr while writing into *text.
      cmr->assign(*text);
    } catch (const std::exception&) {
      LOG_ERR("[compress=1][full_len=%" PRIu64 "]bad_alloc", full_len);
      return datagram_t::fault;
    }
    if (!unframe(cmr, text)) return datagram_t::fault;
    // unframe replaced the contents of *text, so the old pointer is stale.
    d = reinterpret_cast<const uint8_t*>(text->data());
  }
  // A datagram that is not a packet is reported as other, and recv_udp skips it.
  if (!is_packet_magic(d)) return datagram_t::other;
  const uint64_t need = packet_full_len(d);
  // The packet must fill the datagram exactly, neither cut short nor followed by extra bytes.
  if (need != text->size()) {
    LOG_ERR("[sz=%" PRIu64 "]package not full", need);
    return datagram_t::fault;
  }
  return datagram_t::packet;
}

}  // namespace

const char* net_addr_ip(const sockaddr_in& addr, char* out, size_t out_size) {
  // With no buffer a string literal is returned, so callers always get a printable string.
  if (!out || out_size == 0) return "";
  // On conversion failure the result is an empty string, not left unterminated.
  if (!inet_ntop(AF_INET, &addr.sin_addr, out, static_cast<socklen_t>(out_size))) out[0] = '\0';
  return out;
}

bool dump_file_write(const char* name, const void* data, size_t len) {
  return log_dump_write(name, data, len);
}

// ---- net_deadline_t --------------------------------------------------------

namespace {

int64_t monotonic_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

net_deadline_t net_deadline_t::after(int64_t timeout_ms) {
  net_deadline_t d;
  // A negative time-out leaves m_at_ms at -1, which every later check reads as "no limit".
  if (timeout_ms >= 0) d.m_at_ms = monotonic_ms() + timeout_ms;
  return d;
}

int64_t net_deadline_t::left_ms() const {
  if (m_at_ms < 0) return -1;
  // Clamped to 0 once the moment has passed, so an expired deadline never turns into -1, which
  // would mean "wait without limit".
  return std::max<int64_t>(0, m_at_ms - monotonic_ms());
}

// ---- net_conn_t -------------------------------------------------------------

net_conn_t::~net_conn_t() {
  lock_guard_t guard(m_lock);
  close_locked();
}

// exchange(-1) leaves the source closed, so its destructor cannot close the descriptor now owned
// here.
net_conn_t::net_conn_t(net_conn_t&& other) noexcept
    : m_owner(other.m_owner),
      m_sock(other.m_sock.exchange(-1)),
      m_is_tcp(other.m_is_tcp),
      m_addr(other.m_addr) {}

bool net_conn_t::same_peer(const sockaddr_in& addr) const {
  // Compares address and port in network byte order; nothing else in sockaddr_in is compared.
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
  // The flag argument is ignored; only the protocol chooses the path.
  if (protocol == kNetProtoTcp) return connect_tcp(owner, addr);
  if (protocol == kNetProtoUdp) return connect_udp(owner, addr);
  LOG_ERR("invalid protocol %d", protocol);
  return KOVA_EINVAL;
}

int32_t net_conn_t::connect_tcp(kova_cli_t* owner, const sockaddr_in& addr) {
  m_owner = owner;
  // Checked once without the lock for the common case of an unchanged connection, then again under
  // the lock before anything is torn down.
  if (is_connected() && m_is_tcp && same_peer(addr)) return 0;
  lock_guard_t guard(m_lock);
  if (is_connected() && m_is_tcp && same_peer(addr)) return 0;
  // Any socket is dropped here: a TCP socket to another peer, or the borrowed UDP socket.
  close_locked();
  m_is_tcp = true;
  const int fd = socket_create_tcp_v4();
  if (fd < 0) {
    // errno is converted before LOG_ERR, which may overwrite it.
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
    // Set before the attempt, so peer() and log lines name the address that was tried even when it
    // fails.
    m_addr = addr;
    rc = socket_connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr,
                        connect_timeout_ms(), false);
    if (rc != 0) {
      char ip[INET_ADDRSTRLEN];
      LOG_ERR("[r=%d][addr=%s:%d]socket_connect failed", rc, net_addr_ip(addr, ip, sizeof ip),
              net_addr_port(addr));
    }
  }
  // On any failure the new descriptor is closed. m_sock is still -1 from close_locked, so the
  // connection reads as closed.
  if (rc != 0) {
    socket_close(fd);
    return rc;
  }
  // Published only after a successful connect, so is_connected() never reports a half-set-up
  // socket.
  m_sock.store(fd);
  return 0;
}

int32_t net_conn_t::connect_udp(kova_cli_t* owner, const sockaddr_in& addr) {
  m_owner = owner;
  lock_guard_t guard(m_lock);
  // A UDP connection moves to a new peer by changing its address only; the shared socket stays.
  if (is_connected() && !m_is_tcp) {
    if (!same_peer(addr)) m_addr = addr;
    return 0;
  }
  close_locked();
  m_is_tcp = false;
  // Borrowed from the manager; because m_is_tcp is false, close_locked will not close it.
  const int fd = net_conn_mgr_t::get().get_udp_fd();
  if (fd < 0) {
    LOG_ERR("get_udp_fd failed");
    return KOVA_EIO;
  }
  m_addr = addr;
  m_sock.store(fd);
  return 0;
}

int32_t net_conn_t::send(const void* data, size_t len, int64_t timeout_ms) {
  const int fd = sock();
  // A null buffer is accepted only with len 0.
  if (fd < 0 || (!data && len > 0)) {
    LOG_ERR("[fd=%d][bytes=%zu]invalid params", fd, len);
    return KOVA_EIO;
  }
  // One deadline covers every retry and wait of this send.
  const net_deadline_t deadline = net_deadline_t::after(timeout_ms);
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  bool waited_out = false;
  do {
    // Never blocking inside send(): a full socket buffer waits in poll()
    // under the time that is left. A datagram goes whole or not at all.
    const ssize_t n = m_is_tcp ? ::send(fd, p + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                               : sendto(fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT,
                                        reinterpret_cast<const sockaddr*>(&m_addr), sizeof m_addr);
    if (n >= 0) {
      // A successful sendto sent the whole datagram, so UDP is done after one success.
      done = m_is_tcp ? done + static_cast<size_t>(n) : len;
      continue;
    }
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EAGAIN && e != EWOULDBLOCK) {
      LOG_ERR("[fd=%d][sent=%zu,%zu][e=%d]send failed", fd, done, len, socket_errno_to_kova(e));
      return KOVA_EIO;
    }
    // After a poll that timed out, one more send is tried. Only if that also finds the buffer full
    // is the time-out reported.
    if (waited_out) {
      LOG_ERR("[fd=%d][sent=%zu,%zu][timeout=%d]send timed out", fd, done, len, shown(timeout_ms));
      return KOVA_ETIMEDOUT;
    }
    // With no limit, left_ms() is -1 and the poll waits until the socket becomes writable.
    const int w = wait_fd(fd, POLLOUT, deadline.left_ms());
    if (w < 0) {
      LOG_ERR("[fd=%d][e=%d]poll failed", fd, errno);
      return KOVA_EIO;
    }
    waited_out = w == 0;  // one more try, then the time is up
  } while (done < len);
  return 0;
}

bool net_conn_t::recv(int64_t timeout_ms, std::string* text, recv_stat_t* stat) {
  // Reset before the checks so a failed call never leaves stale counts.
  if (stat) *stat = recv_stat_t();
  if (!text) {
    LOG_ERR("invalid params");
    return false;
  }
  if (!is_connected()) {
    LOG_ERR("[fd=%d]not connected", sock());
    text->clear();
    return false;
  }
  return m_is_tcp ? recv_tcp(timeout_ms, text, stat) : recv_udp(timeout_ms, text, stat);
}

bool net_conn_t::recv_tcp(int64_t timeout_ms, std::string* text, recv_stat_t* stat) {
  recv_stat_t local;
  if (!stat) stat = &local;
  *stat = recv_stat_t();
  const net_deadline_t deadline = net_deadline_t::after(timeout_ms);
  const int fd = sock();
  bool ok = false;
  try {
    // Sized to exactly the header, and read without look_past, so no byte of the body is consumed
    // here.
    text->resize(kPacketHeaderSize);
    ok = true;
  } catch (const std::exception&) {
    LOG_ERR("[sz=%d]bad_alloc", static_cast<int>(kPacketHeaderSize));
  }
  // 22 bytes fit the buffer: this never allocates.
  if (ok && !recv_grow(fd, text, 0, kPacketHeaderSize, false, deadline, stat)) {
    LOG_ERR("[timeout=%d ms][is_timeout=%d]socket_recv_fill for header failed", shown(timeout_ms),
            stat->timed_out ? 1 : 0);
    ok = false;
  }
  if (ok) {
    const uint8_t* head = reinterpret_cast<const uint8_t*>(text->data());
    // The frame magic is tested first; a bare packet is accepted only when no frame is recognised.
    if (frame_magic_ok(head[0], head[1])) {
      ok = recv_frame_rest(fd, deadline, text, stat);
    } else if (is_packet_magic(head)) {
      ok = recv_packet_rest(fd, deadline, text, stat);  // a bare packet: no CRC check
    } else {
      char ip[INET_ADDRSTRLEN];
      LOG_ERR("[peer=%s:%d][pkg_len=%d]invalid package _CLIENT_RECV_TCP_ERROR.TXT generated",
              net_addr_ip(m_addr, ip, sizeof ip), net_addr_port(m_addr),
              static_cast<int>(text->size()));
      // The unrecognised header bytes are kept for inspection before the connection is dropped.
      dump_file_write(kRecvTcpErrorFile, text->data(), text->size());
      ok = false;
    }
  }
  if (!ok) {
    // After any fault, where the stream stands within its packets is unknown. The connection is
    // closed instead of being used for the next exchange.
    close();
    text->clear();
  }
  return ok;
}

net_idle_t net_conn_t::idle_state() const {
  const int fd = sock();
  // UDP and closed connections have no stream to inspect and report quiet.
  if (fd < 0 || !m_is_tcp) return net_idle_t::quiet;
  char byte;
  for (;;) {
    // MSG_PEEK leaves the byte in the socket, so the next recv still gets it.
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return net_idle_t::data;
    if (n == 0) return net_idle_t::closed;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? net_idle_t::quiet : net_idle_t::error;
  }
}

bool net_conn_t::recv_udp(int64_t timeout_ms, std::string* text, recv_stat_t* stat) {
  recv_stat_t local;
  if (!stat) stat = &local;
  *stat = recv_stat_t();
  const int fd = sock();
  for (;;) {
    try {
      // Resized on each pass because a skipped datagram shrank the buffer.
      text->resize(kNetUdpDatagramMax);
    } catch (const std::exception&) {
      LOG_ERR("bad_alloc");
      return false;
    }
    // Each pass waits the full timeout_ms, so skipped datagrams can extend the total wait.
    const int w = wait_fd(fd, POLLIN, timeout_ms);
    if (w != 1) {
      stat->timed_out = w == 0;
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
    // n greater than the buffer means MSG_TRUNC reported a longer datagram that was cut. That and
    // empty or failed reads (such as EAGAIN after a spurious wake) are dropped, and the loop waits
    // again.
    if (n <= 0 || static_cast<size_t>(n) > kNetUdpDatagramMax) continue;
    text->resize(static_cast<size_t>(n));
    // Datagrams from any other address or port are dropped without counting them.
    if (from.sin_addr.s_addr != m_addr.sin_addr.s_addr || from.sin_port != m_addr.sin_port) {
      continue;
    }
    stat->received += static_cast<uint64_t>(n);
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
  // The cli argument is unused; the slot depends only on the globally configured server address.
  return conn_get_buf_for(kova_global_t::get().server_addr());
}

conn_slot_t* conn_get_buf_for(const socket_addr_t& addr) {
  kova_thread_data_t* data = kova_global_t::get_global_data();
  if (!data) {
    LOG_ERR("get_global_data failed");
    return nullptr;
  }
  try {
    // try_emplace builds an empty slot on first use and returns the existing one afterwards.
    return &data->conn_slots.try_emplace(addr).first->second;
  } catch (const std::exception&) {
    LOG_ERR("bad_alloc");
    return nullptr;
  }
}

conn_slot_t* conn_take_slot(kova_cli_t* cli) {
  const socket_addr_t addr = kova_global_t::get().server_addr();
  if (kova_thread_data_t* data = kova_global_t::get_global_data()) {
    auto& slots = data->conn_slots;
    for (auto it = slots.begin(); it != slots.end();) {
      // The slot for the current address is kept. Every other slot is destroyed, so pointers to
      // those slots become invalid.
      it = it->first == addr ? std::next(it) : slots.erase(it);  // closes its connection
    }
  }
  (void)cli;
  return conn_get_buf_for(addr);
}

namespace {

void release_if_large(std::string* buf) {
  // Swapping with an empty string frees the storage. Buffers of at most kScratchKeepBytes keep
  // their capacity for reuse.
  if (buf->capacity() > kScratchKeepBytes) std::string().swap(*buf);
}

}  // namespace

void conn_release_scratch(conn_slot_t* slot) {
  if (slot) {
    release_if_large(&slot->req_buf);
    release_if_large(&slot->send_buf);
    release_if_large(&slot->rsp_buf);
  }
  kova_thread_data_t* data = kova_global_t::get_global_data();
  if (data) release_if_large(&data->cmr_buf);
}

net_conn_mgr_t& net_conn_mgr_t::get() {
  // Placement new into static storage means the destructor never runs at exit.
  alignas(net_conn_mgr_t) static unsigned char storage[sizeof(net_conn_mgr_t)];
  static net_conn_mgr_t* instance = new (storage) net_conn_mgr_t();
  return *instance;
}

int net_conn_mgr_t::get_udp_fd() {
  int fd = m_udp_fd.load();
  // Fast path without the lock: the descriptor is used only when the valid flag is also set.
  if (m_udp_fd_valid.load() && fd >= 0) return fd;
  lock_guard_t guard(m_lock);
  fd = m_udp_fd.load();
  if (m_udp_fd_valid.load() && fd >= 0) return fd;
  fd = socket_create_udp_v4();
  if (fd < 0) {
    LOG_ERR("socket_create_udp_v4 failed");
    return -1;
  }
  // The descriptor is stored before the flag, so a thread that sees the flag set also sees the
  // descriptor.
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

// TCP and UDP share the thread's single reassembly buffer.
std::string* net_conn_mgr_t::get_udp_cmr_buf() { return get_tcp_cmr_buf(); }

void net_conn_mgr_t::close_udp() {
  lock_guard_t guard(m_lock);
  // The flag is cleared first, so the lock-free path in get_udp_fd stops handing out the
  // descriptor before it is closed.
  m_udp_fd_valid.store(false);
  socket_close(m_udp_fd.exchange(-1));
}
