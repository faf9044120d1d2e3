// One TCP connection of the development server (see kova_server_conn.h).
#include "kova_server_conn.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <new>

#include "gux/gux_log.h"
#include "gux/gux_socket.h"
#include "kova_compress.h"
#include "kova_server_format.h"

#define KOVA_LOG_SRC "kova_server_conn"

namespace {

// A buffer that grows past this is released after the exchange.
constexpr size_t kKeepBufferBytes = size_t{1} << 20;
// Request buffers grow from this size, doubling, as bytes arrive.
constexpr size_t kFirstGrowBytes = size_t{64} << 10;
// Largest single receive or send.
constexpr size_t kIoChunkBytes = size_t{1} << 20;

// Waits up to `ms` (negative: without limit) for the stop pipe; true when
// the stop came.
bool stop_within(int stop_fd, int ms) {
  pollfd p{stop_fd, POLLIN, 0};
  for (;;) {
    const int r = poll(&p, 1, ms);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) {
      LOG_ERR("[errno=%d]poll failed", errno);
      return true;
    }
  }
}

}  // namespace

bool server_answer(const server_context_t& ctx, server_session_t* session,
                   const server_request_t& req, std::string* rsp, std::string* out,
                   bool* close_after_send) {
  *close_after_send = false;
  out->clear();
  if (!server_dispatch(*ctx.handlers, session, req, rsp)) return false;
  const server_faults_t& faults = *ctx.faults;
  if (!faults.applies(req.cmd)) return server_frame_response(rsp, !req.is_udp, out);
  // The delay stands for a slow command, so it also holds back the stop.
  if (faults.delay_ms && stop_within(ctx.stop_fd, static_cast<int>(faults.delay_ms))) {
    return false;
  }
  return server_faults_answer(faults, req.is_udp, rsp, out, close_after_send);
}

server_conn_t::server_conn_t(const server_context_t* ctx, int fd, const sockaddr_in& peer)
    : m_ctx(ctx), m_fd(fd) {
  if (!socket_addr_to_str(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, m_peer,
                          sizeof m_peer)) {
    memcpy(m_peer, "?", 2);
  }
}

server_conn_t::~server_conn_t() { socket_close(m_fd); }

void server_conn_t::run() {
  LOG_DEBUG("[peer=%s][fd=%d]connection accepted", m_peer, m_fd);
  for (;;) {
    const io_t got = read_request();
    if (got != io_t::ok) break;
    server_request_t req;
    req.packet = reinterpret_cast<const uint8_t*>(m_packet.data());
    req.len = m_packet.size();
    req.cmd = coding_load_u16(req.packet + kPacketCmdOffset);
    req.peer = m_peer;
    bool close_after_send = false;
    if (!server_answer(*m_ctx, &m_session, req, &m_rsp, &m_out, &close_after_send)) break;
    if (write_all(reinterpret_cast<const uint8_t*>(m_out.data()), m_out.size()) != io_t::ok) {
      break;
    }
    if (close_after_send) {
      LOG_INFO("[peer=%s][cmd=%u]answer cut short, connection closed", m_peer, req.cmd);
      break;
    }
    const server_faults_t& faults = *m_ctx->faults;
    if (faults.close_after && faults.applies(req.cmd) && ++m_faulty_answers >= faults.close_after) {
      LOG_INFO("[peer=%s][answers=%u]connection closed by --fault-close-after", m_peer,
               m_faulty_answers);
      break;
    }
    release_large_buffers();
  }
  socket_close(m_fd);
  m_fd = -1;
  // Free the buffers now: the object itself lives until the server reaps it.
  std::string().swap(m_frame);
  std::string().swap(m_packet);
  std::string().swap(m_rsp);
  std::string().swap(m_out);
  m_session = server_session_t();
  LOG_DEBUG("[peer=%s]connection closed", m_peer);
  m_done = true;
}

server_conn_t::io_t server_conn_t::read_request() {
  uint8_t head[kPacketHeaderSize];
  io_t r = read_exact(head, kFrameHeaderSize, true);
  if (r != io_t::ok) return r;
  try {
    if (frame_magic_ok(head[0], head[1])) {
      const uint64_t full = frame_full_len(head);
      if (full <= kFrameHeaderSize || full > kServerMaxRequestFrameBytes) {
        LOG_ERR("[peer=%s][full_len=%" PRIu64 "][max=%zu]invalid request frame length", m_peer,
                full, kServerMaxRequestFrameBytes);
        return io_t::failed;
      }
      m_frame.assign(reinterpret_cast<const char*>(head), kFrameHeaderSize);
      r = read_growing(&m_frame, kFrameHeaderSize, static_cast<size_t>(full));
      if (r != io_t::ok) return r;
      if (!server_unframe_request(reinterpret_cast<uint8_t*>(&m_frame[0]), m_frame.size(), m_peer,
                                  &m_packet)) {
        return io_t::failed;
      }
      return io_t::ok;
    }
    if (head[0] == kPacketMagic0 && head[1] == kPacketMagic1) {
      r = read_exact(head + kFrameHeaderSize, kPacketHeaderSize - kFrameHeaderSize, false);
      if (r != io_t::ok) return r;
      const uint64_t full = packet_full_len(head);
      if (full > kServerMaxRequestBytes) {
        LOG_ERR("[peer=%s][full_len=%" PRIu64 "][max=%zu]request too large", m_peer, full,
                kServerMaxRequestBytes);
        return io_t::failed;
      }
      m_packet.assign(reinterpret_cast<const char*>(head), kPacketHeaderSize);
      r = read_growing(&m_packet, kPacketHeaderSize, static_cast<size_t>(full));
      if (r != io_t::ok) return r;
      if (!server_check_bare_request(reinterpret_cast<const uint8_t*>(m_packet.data()),
                                     m_packet.size(), m_peer)) {
        return io_t::failed;
      }
      return io_t::ok;
    }
  } catch (const std::bad_alloc&) {
    LOG_ERR("[peer=%s]bad_alloc", m_peer);
    return io_t::failed;
  }
  char hex[kServerHexBufSize];
  server_hex_for_log(head, kFrameHeaderSize, hex);
  LOG_ERR("[peer=%s][head=%s]invalid request magic", m_peer, hex);
  return io_t::failed;
}

server_conn_t::io_t server_conn_t::read_growing(std::string* buf, size_t have, size_t full) {
  while (have < full) {
    size_t next = buf->size() < kFirstGrowBytes ? kFirstGrowBytes : buf->size() * 2;
    if (next > full) next = full;
    buf->resize(next);  // throws std::bad_alloc, caught by read_request
    const io_t r = read_exact(reinterpret_cast<uint8_t*>(&(*buf)[have]), next - have, false);
    if (r != io_t::ok) return r;
    have = next;
  }
  return io_t::ok;
}

server_conn_t::io_t server_conn_t::read_exact(uint8_t* buf, size_t n, bool at_start) {
  size_t got = 0;
  while (got < n) {
    const size_t want = n - got < kIoChunkBytes ? n - got : kIoChunkBytes;
    const int r = socket_recv(m_fd, buf + got, static_cast<int>(want));
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    if (r == 0) {
      if (at_start && got == 0) return io_t::closed;
      LOG_ERR("[peer=%s][got=%zu, %zu]connection closed inside a request", m_peer, got, n);
      return io_t::failed;
    }
    if (errno == EINTR) continue;
    if (!socket_would_block()) {
      LOG_ERR("[peer=%s][errno=%d]recv failed", m_peer, errno);
      return io_t::failed;
    }
    const int w = wait_ready(POLLIN);
    if (w <= 0) return w == 0 ? io_t::stopped : io_t::failed;
  }
  return io_t::ok;
}

server_conn_t::io_t server_conn_t::write_all(const uint8_t* data, size_t n) {
  size_t sent = 0;
  while (sent < n) {
    const size_t want = n - sent < kIoChunkBytes ? n - sent : kIoChunkBytes;
    const int r = socket_send(m_fd, data + sent, static_cast<int>(want));
    if (r > 0) {
      sent += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 || !socket_would_block()) {
      LOG_ERR("[peer=%s][errno=%d][sent=%zu, %zu]send failed", m_peer, errno, sent, n);
      return io_t::failed;
    }
    const int w = wait_ready(POLLOUT);
    if (w <= 0) return w == 0 ? io_t::stopped : io_t::failed;
  }
  return io_t::ok;
}

int server_conn_t::wait_ready(short events) {
  pollfd p[2] = {{m_fd, events, 0}, {m_ctx->stop_fd, POLLIN, 0}};
  for (;;) {
    const int r = poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      LOG_ERR("[peer=%s][errno=%d]poll failed", m_peer, errno);
      return -1;
    }
    if (p[1].revents) return 0;
    // Errors and hang-ups are reported by the receive or send that follows.
    if (p[0].revents) return 1;
  }
}

void server_conn_t::release_large_buffers() {
  for (std::string* s : {&m_frame, &m_packet, &m_rsp, &m_out}) {
    if (s->capacity() > kKeepBufferBytes) std::string().swap(*s);
  }
}
