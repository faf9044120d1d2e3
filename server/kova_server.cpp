// The development server's sockets and threads (see kova_server.h).
#include "kova_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "gux/gux_log.h"
#include "gux/gux_socket.h"
#include "kova_compress.h"
#include "kova_server_format.h"

// Names the source of every log line in this file.
#define KOVA_LOG_SRC "kova_server"

namespace {

constexpr int kListenBacklog = 128;
// With port 0 the TCP port is chosen first; when that port is taken for UDP
// the pair is chosen again.
constexpr int kBindTries = 16;
// Wait after an accept failure that would repeat at once (out of descriptors).
constexpr int kAcceptBackoffMs = 100;

// "a.b.c.d:port" for log lines, without allocating.
struct addr_text_t {
  // Falls back to "?" when the address cannot be formatted; copying two bytes brings the closing
  // NUL, so c_str() always returns a terminated string.
  explicit addr_text_t(const sockaddr_in& addr) {
    if (!socket_addr_to_str(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, text,
                            sizeof text)) {
      memcpy(text, "?", 2);
    }
  }
  const char* c_str() const { return text; }
  char text[kServerPeerTextSize];
};

// Waits up to `ms` for the stop pipe; true when the stop came.
bool stopped_within(int stop_fd, int ms) {
  // Only a positive count means the stop pipe became readable. A timeout (0) or a poll error (-1,
  // EINTR included) both count as "not stopped", so the caller simply goes round again.
  pollfd p{stop_fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

}  // namespace

// m_ctx points at this object's own members; connection threads reach the handlers, faults, limits
// and later the stop pipe through it. m_addr starts as the listen address and is replaced by the
// bound one in bind_sockets().
kova_server_t::kova_server_t(const sockaddr_in& listen, const server_faults_t& faults,
                             const server_limits_t& limits)
    : m_faults(faults), m_limits(limits), m_listen(listen), m_addr(listen) {
  m_ctx.handlers = &m_handlers;
  m_ctx.faults = &m_faults;
  m_ctx.limits = &m_limits;
}

kova_server_t::~kova_server_t() { stop(); }

uint16_t kova_server_t::port() const { return ntohs(m_addr.sin_port); }

std::string kova_server_t::address_text() const { return addr_text_t(m_addr).c_str(); }

bool kova_server_t::start() {
  if (m_started) {
    LOG_ERR("server already started");
    return false;
  }
  // The pipe must exist before any thread starts, because every loop polls its read end through
  // m_ctx.stop_fd.
  if (pipe2(m_stop_pipe, O_CLOEXEC) != 0) {
    LOG_ERR("[errno=%d]pipe2 failed", errno);
    return false;
  }
  m_ctx.stop_fd = m_stop_pipe[0];
  m_handlers.starting();
  // bind_sockets() may return with sockets open; close_sockets() closes them and the pipe.
  if (!bind_sockets()) {
    close_sockets();
    return false;
  }
  if (!thread_start(&m_accept_thread, accept_thread, this, 0)) {
    LOG_ERR("[addr=%s]thread_start for accept failed", addr_text_t(m_addr).c_str());
    close_sockets();
    return false;
  }
  // m_started is set only once the accept thread runs, so a failed UDP thread can go through
  // stop(), which wakes and joins the accept thread. Earlier failures have no thread to join and
  // only close descriptors.
  m_started = true;
  if (!thread_start(&m_udp_thread, udp_thread, this, 0)) {
    LOG_ERR("[addr=%s]thread_start for udp failed", addr_text_t(m_addr).c_str());
    stop();
    return false;
  }
  LOG_INFO("[addr=%s]server started", addr_text_t(m_addr).c_str());
  return true;
}

void kova_server_t::stop() {
  if (!m_started) return;
  m_handlers.stopping();
  // The byte is never read, so the read end stays readable. Every poll on it, in the accept, UDP
  // and connection threads alike, sees the stop, not just the first one to wake.
  const char wake = 's';
  while (write(m_stop_pipe[1], &wake, 1) < 0 && errno == EINTR) {
  }
  // The accept thread is joined first so that no connection is added while reap_conns(true) joins
  // them all. Connections are reaped before close_sockets(), because their threads still poll the
  // stop pipe that it closes.
  thread_join(&m_accept_thread);
  thread_join(&m_udp_thread);
  reap_conns(true);
  close_sockets();
  m_started = false;
  LOG_INFO("[addr=%s]server stopped", addr_text_t(m_addr).c_str());
}

// With port 0, TCP binds first and getsockname() reports the port it got, say 40000. UDP then
// binds that same port. If UDP gets EADDRINUSE, both sockets are closed and a new pair is tried,
// up to 16 times. With a fixed port, any UDP bind error ends at once.
bool kova_server_t::bind_sockets() {
  const addr_text_t want(m_listen);
  for (int attempt = 0; attempt < kBindTries; ++attempt) {
    m_tcp_fd = socket_create_tcp_v4();
    if (m_tcp_fd < 0) return false;
    const int on = 1;
    if (setsockopt(m_tcp_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
      LOG_ERR("[errno=%d]setsockopt SO_REUSEADDR failed", errno);
      return false;
    }
    if (bind(m_tcp_fd, reinterpret_cast<const sockaddr*>(&m_listen), sizeof m_listen) != 0) {
      LOG_ERR("[addr=%s][errno=%d]bind failed", want.c_str(), errno);
      return false;
    }
    if (listen(m_tcp_fd, kListenBacklog) != 0) {
      LOG_ERR("[addr=%s][errno=%d]listen failed", want.c_str(), errno);
      return false;
    }
    socklen_t len = sizeof m_addr;
    if (getsockname(m_tcp_fd, reinterpret_cast<sockaddr*>(&m_addr), &len) != 0) {
      LOG_ERR("[errno=%d]getsockname failed", errno);
      return false;
    }
    if (!socket_set_block(m_tcp_fd, false)) return false;

    m_udp_fd = socket_create_udp_v4();
    if (m_udp_fd < 0) return false;
    // UDP binds m_addr, the port TCP actually got, not m_listen, so both sockets share one port.
    if (bind(m_udp_fd, reinterpret_cast<const sockaddr*>(&m_addr), sizeof m_addr) == 0) {
      return socket_set_block(m_udp_fd, false);
    }
    const int err = errno;
    if (m_listen.sin_port != 0 || err != EADDRINUSE) {
      LOG_ERR("[addr=%s][errno=%d]bind for udp failed", addr_text_t(m_addr).c_str(), err);
      return false;
    }
    LOG_INFO("[addr=%s]udp port taken, choosing another", addr_text_t(m_addr).c_str());
    socket_close(m_tcp_fd);
    socket_close(m_udp_fd);
    m_tcp_fd = m_udp_fd = -1;
  }
  LOG_ERR("[addr=%s][tries=%d]no free port for tcp and udp", want.c_str(), kBindTries);
  return false;
}

void kova_server_t::close_sockets() {
  socket_close(m_tcp_fd);
  socket_close(m_udp_fd);
  m_tcp_fd = m_udp_fd = -1;
  for (int& fd : m_stop_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  m_ctx.stop_fd = -1;
}

void kova_server_t::accept_thread(void* self) { static_cast<kova_server_t*>(self)->accept_loop(); }

void kova_server_t::udp_thread(void* self) { static_cast<kova_server_t*>(self)->udp_loop(); }

void kova_server_t::conn_thread(void* conn) { static_cast<server_conn_t*>(conn)->run(); }

// There is no timeout. Any event on the stop pipe returns false, even when fd is readable too, so
// a stop always wins over pending work.
bool kova_server_t::wait_readable(int fd) {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {m_ctx.stop_fd, POLLIN, 0}};
    if (poll(p, 2, -1) >= 0) return p[1].revents == 0;
    if (errno != EINTR) {
      LOG_ERR("[errno=%d]poll failed", errno);
      return false;
    }
  }
}

// The listener is non-blocking: readiness that another event used up gives EAGAIN, and
// ECONNABORTED means the peer left. Both just go round again. Other errors, such as running out of
// descriptors, would repeat at once, hence the 100 ms wait, which still ends the loop if the stop
// arrives.
void kova_server_t::accept_loop() {
  while (wait_readable(m_tcp_fd)) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd =
        accept4(m_tcp_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) continue;
      LOG_ERR("[errno=%d]accept failed", err);
      if (stopped_within(m_ctx.stop_fd, kAcceptBackoffMs)) return;
      continue;
    }
    // Finished connections are joined before counting, so they take no place under the limit.
    reap_conns(false);
    if (!make_room(peer)) {
      socket_close(fd);
      continue;
    }
    start_conn(fd, peer);
  }
}

// Connections already closing are not counted. Only a non-negative idle_since_ms is a candidate
// for eviction, and the smallest value is the one idle longest. An evicted connection still sits
// in m_conns until its thread finishes.
bool kova_server_t::make_room(const sockaddr_in& peer) {
  size_t live = 0;
  server_conn_t* idlest = nullptr;
  int64_t idlest_since = 0;
  for (const conn_entry_t& entry : m_conns) {
    const int64_t since = entry.conn->idle_since_ms();
    if (since == kServerConnClosing) continue;
    ++live;
    if (since >= 0 && (!idlest || since < idlest_since)) {
      idlest = entry.conn.get();
      idlest_since = since;
    }
  }
  if (live < m_limits.max_connections) return true;
  // A connection idle only briefly is likely between two requests of a busy
  // client; closing it would cost that client an answer.
  const int64_t idle_ms = idlest ? server_now_ms() - idlest_since : 0;
  // evict() gets the idle time that was read, and its result decides whether room was made.
  if (idlest && idle_ms >= kServerEvictMinIdleMs && idlest->evict(idlest_since)) {
    LOG_INFO("[peer=%s][idle_ms=%" PRId64 "][max=%zu]connection idle longest closed to make room",
             idlest->peer(), idle_ms, m_limits.max_connections);
    return true;
  }
  LOG_ERR("[peer=%s][max=%zu]too many connections and none idle, closed", addr_text_t(peer).c_str(),
          m_limits.max_connections);
  return false;
}

void kova_server_t::start_conn(int fd, const sockaddr_in& peer) {
  socket_set_tcp_no_delay(fd, true);
  // If allocation fails here, nothing owns fd yet, so it is closed by hand.
  std::unique_ptr<server_conn_t> conn(new (std::nothrow) server_conn_t(&m_ctx, fd, peer));
  if (!conn) {
    LOG_ERR("bad_alloc");
    socket_close(fd);
    return;
  }
  try {
    // The list entry is made before the connection is moved into it. On bad_alloc, conn still owns
    // fd and its destructor closes it.
    m_conns.emplace_back();
  } catch (const std::bad_alloc&) {
    LOG_ERR("bad_alloc");
    return;  // conn closes fd
  }
  conn_entry_t& entry = m_conns.back();
  entry.conn = std::move(conn);
  if (!thread_start(&entry.thread, conn_thread, entry.conn.get(), 0)) {
    LOG_ERR("[peer=%s]thread_start for connection failed", addr_text_t(peer).c_str());
    // Removing the entry destroys the connection that never got a thread.
    m_conns.pop_back();
  }
}

void kova_server_t::reap_conns(bool all) {
  for (auto it = m_conns.begin(); it != m_conns.end();) {
    if (all || it->conn->done()) {
      thread_join(&it->thread);
      it = m_conns.erase(it);
    } else {
      ++it;
    }
  }
}

void kova_server_t::udp_loop() {
  // The buffers live across datagrams so each request reuses their memory.
  std::vector<uint8_t> buf;
  std::string packet, rsp, out;
  try {
    // One byte over the limit: a larger datagram is read as limit+1 bytes rather than cut to
    // exactly the limit, so its size still shows.
    buf.resize(kServerMaxUdpRequestBytes + 1);
  } catch (const std::bad_alloc&) {
    LOG_ERR("bad_alloc");
    return;
  }
  while (wait_readable(m_udp_fd)) {
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = recvfrom(m_udp_fd, buf.data(), buf.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &from_len);
    // MSG_DONTWAIT because readiness may already be gone.
    if (n <= 0) continue;  // nothing after all, or an empty datagram
    const addr_text_t peer(from);
    const size_t len = static_cast<size_t>(n);
    uint8_t* d = buf.data();
    try {
      // A framed datagram must hold exactly one frame, whose full length equals the bytes
      // received. A bare packet, starting with the packet magic, is copied as it stands.
      if (len >= kFrameHeaderSize && frame_magic_ok(d[0], d[1])) {
        if (frame_full_len(d) != len) {
          LOG_ERR("[peer=%s][len=%zu][full_len=%" PRIu64 "]datagram frame length mismatch",
                  peer.c_str(), len, frame_full_len(d));
          continue;
        }
        if (!server_unframe_request(d, len, peer.c_str(), &packet)) continue;
      } else if (len >= 2 && d[0] == kPacketMagic0 && d[1] == kPacketMagic1) {
        if (!server_check_bare_request(d, len, peer.c_str())) continue;
        packet.assign(reinterpret_cast<const char*>(d), len);
      } else {
        char hex[kServerHexBufSize];
        // At most one header's worth of bytes goes into the log.
        server_hex_for_log(d, len < kFrameHeaderSize ? len : kFrameHeaderSize, hex);
        LOG_ERR("[peer=%s][len=%zu][head=%s]invalid datagram magic", peer.c_str(), len, hex);
        continue;
      }
    } catch (const std::bad_alloc&) {
      LOG_ERR("[peer=%s]bad_alloc", peer.c_str());
      continue;
    }
    server_request_t req;
    req.packet = reinterpret_cast<const uint8_t*>(packet.data());
    req.len = packet.size();
    req.cmd = coding_load_u16(req.packet + kPacketCmdOffset);
    req.peer = peer.c_str();
    req.is_udp = true;
    // Each datagram gets a fresh session: no state carries over from one datagram to the next.
    server_session_t session;
    bool close_after_send = false;
    if (!server_answer(m_ctx, &session, req, &rsp, &out, &close_after_send)) continue;
    // An answer over the datagram limit is dropped, not split.
    if (out.size() > kServerMaxUdpResponseBytes) {
      LOG_ERR("[peer=%s][cmd=%u][len=%zu][max=%zu]datagram answer too large, not sent",
              peer.c_str(), req.cmd, out.size(), kServerMaxUdpResponseBytes);
      continue;
    }
    if (sendto(m_udp_fd, out.data(), out.size(), MSG_DONTWAIT,
               reinterpret_cast<const sockaddr*>(&from), from_len) < 0) {
      LOG_ERR("[peer=%s][errno=%d][len=%zu]sendto failed", peer.c_str(), errno, out.size());
    }
  }
}
