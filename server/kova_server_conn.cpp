// One TCP connection of the development server (see kova_server_conn.h).
#include "kova_server_conn.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <climits>
#include <cstring>
#include <new>

#include "gux/gux_log.h"
#include "gux/gux_socket.h"
#include "gux/gux_tool.h"
#include "gux/kova_scramble.h"
#include "kova_compress.h"
#include "kova_server_format.h"

// Serves one accepted TCP connection on its own thread. run() loops through wait_for_request,
// read_request (read_frame or read_bare), server_answer and write_all until an I/O result other
// than ok, a refused request or a fault ends it. Every socket wait goes through wait_ready, which
// polls the socket together with the context's stop pipe, so a stop ends any read or write.
// m_idle_since is shared with other threads: this thread stores the idle start before waiting and
// swaps it to kServerConnBusy afterwards, while evict() tries to swap the same value to
// kServerConnClosing, and whichever wins decides whether the request is served.
#define KOVA_LOG_SRC "kova_server_conn"

namespace {

// A buffer that grows past this is released after the exchange.
constexpr size_t kKeepBufferBytes = size_t{1} << 20;
// Request buffers grow from this size, doubling, as bytes arrive.
constexpr size_t kFirstGrowBytes = size_t{64} << 10;
// Largest single receive or send.
constexpr size_t kIoChunkBytes = size_t{1} << 20;
// Bytes discarded per receive behind a refused request.
constexpr size_t kDiscardChunkBytes = 16384;

// The moment `ms` from now, or -1 (no deadline) for 0.
int64_t deadline_after(uint32_t ms) { return ms ? server_now_ms() + ms : -1; }

// Waits up to `ms` (negative: without limit) for the stop pipe; true when
// the stop came.
bool stop_within(int stop_fd, int ms) {
  // Only the stop pipe is polled: r > 0 means it became readable, and r == 0 means `ms` ran out
  // first.
  pollfd p{stop_fd, POLLIN, 0};
  for (;;) {
    const int r = poll(&p, 1, ms);
    if (r > 0) return true;
    if (r == 0) return false;
    // On EINTR the poll is retried with the same `ms`. Any other poll failure is logged and
    // reported as a stop, so the caller sends nothing.
    if (errno != EINTR) {
      LOG_ERR("[errno=%d]poll failed", errno);
      return true;
    }
  }
}

}  // namespace

// perf_count_us is truncated to whole milliseconds. deadline_after and the idle stamps in
// m_idle_since both use this time base.
int64_t server_now_ms() { return static_cast<int64_t>(perf_count_us() / 1000u); }

// The handler always runs first. Only a request that the faults concern goes through the delay and
// the reshaped answer; any other request is framed as is, scrambled unless is_udp.
bool server_answer(const server_context_t& ctx, server_session_t* session,
                   const server_request_t& req, std::string* rsp, std::string* out,
                   bool* close_after_send) {
  *close_after_send = false;
  // *out is emptied up front, so a false return leaves no bytes from the previous exchange.
  out->clear();
  if (!server_dispatch(*ctx.handlers, session, req, rsp)) return false;
  const server_faults_t& faults = *ctx.faults;
  if (!faults.applies(req.cmd)) return server_frame_response(rsp, !req.is_udp, out);
  // The delay stands for a slow command, so it also holds back the stop.
  if (faults.delay_ms && stop_within(ctx.stop_fd, static_cast<int>(faults.delay_ms))) {
    // The stop came during the delay, so the caller closes without sending.
    return false;
  }
  return server_faults_answer(faults, req.is_udp, rsp, out, close_after_send);
}

// m_peer is filled once here. If conversion fails it becomes "?" (the 2 bytes copy the
// terminator), so the log lines always have a string.
server_conn_t::server_conn_t(const server_context_t* ctx, int fd, const sockaddr_in& peer)
    : m_ctx(ctx), m_fd(fd) {
  if (!socket_addr_to_str(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, m_peer,
                          sizeof m_peer)) {
    memcpy(m_peer, "?", 2);
  }
}

server_conn_t::~server_conn_t() { socket_close(m_fd); }

bool server_conn_t::evict(int64_t since) {
  // The compare-exchange succeeds only while the connection still shows the exact stamp the caller
  // read. For example, if idle_since_ms() read 5000 and the connection then took a request and
  // stored -1, the exchange fails and nothing is evicted. A negative `since` (busy or closing)
  // never evicts.
  if (since < 0 || !m_idle_since.compare_exchange_strong(since, kServerConnClosing)) return false;
  // Wakes the connection's thread from its wait; it then sees the change.
  std::lock_guard<std::mutex> lock(m_fd_lock);
  // shutdown, unlike close, leaves the descriptor open, so the owning thread never polls a closed
  // or reused fd. The lock and the m_fd >= 0 check order this against close_socket.
  if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
  return true;
}

void server_conn_t::close_socket() {
  // Closing is marked first so that a concurrent evict's compare-exchange fails; the fd is then
  // closed under the lock and set to -1.
  m_idle_since.store(kServerConnClosing);
  std::lock_guard<std::mutex> lock(m_fd_lock);
  socket_close(m_fd);
  m_fd = -1;
}

void server_conn_t::run() {
  LOG_DEBUG("[peer=%s][fd=%d]connection accepted", m_peer, m_fd);
  for (;;) {
    const io_t got = read_request();
    if (got != io_t::ok) break;
    server_request_t req;
    // req points into m_packet, so it is valid only until the next read_request refills that
    // buffer.
    req.packet = reinterpret_cast<const uint8_t*>(m_packet.data());
    req.len = m_packet.size();
    req.cmd = coding_load_u16(req.packet + kPacketCmdOffset);
    req.peer = m_peer;
    bool close_after_send = false;
    // A false result means nothing may be sent: the request was refused, or the stop came during a
    // fault delay.
    if (!server_answer(*m_ctx, &m_session, req, &m_rsp, &m_out, &close_after_send)) break;
    if (write_all(reinterpret_cast<const uint8_t*>(m_out.data()), m_out.size()) != io_t::ok) {
      break;
    }
    if (close_after_send) {
      LOG_INFO("[peer=%s][cmd=%u]answer cut short, connection closed", m_peer, req.cmd);
      break;
    }
    const server_faults_t& faults = *m_ctx->faults;
    // Only answers that the faults applied to are counted. With close_after 3, the third such
    // answer is sent and then the connection closes; close_after 0 turns this off.
    if (faults.close_after && faults.applies(req.cmd) && ++m_faulty_answers >= faults.close_after) {
      LOG_INFO("[peer=%s][answers=%u]connection closed by --fault-close-after", m_peer,
               m_faulty_answers);
      break;
    }
    // This runs between exchanges, so one large request does not keep its buffers for the rest of
    // the connection's life.
    release_large_buffers();
  }
  close_socket();
  // Free the buffers now: the object itself lives until the server reaps it.
  std::string().swap(m_frame);
  std::string().swap(m_packet);
  std::string().swap(m_rsp);
  std::string().swap(m_out);
  // The session is reset too, because the object outlives the connection until it is reaped.
  m_session = server_session_t();
  LOG_DEBUG("[peer=%s]connection closed", m_peer);
  // This is set last, so done() turns true only after the socket is closed and every buffer is
  // released.
  m_done = true;
}

server_conn_t::io_t server_conn_t::wait_for_request() {
  const server_limits_t& limits = *m_ctx->limits;
  const int64_t since = server_now_ms();
  // The idle start is stored so that evict() can target this exact idle period.
  m_idle_since.store(since);
  // An idle_timeout_ms of 0 waits without limit.
  const io_t r = wait_ready(POLLIN, deadline_after(limits.idle_timeout_ms));
  int64_t seen = since;
  // Lost to evict(), which logged it: the connection goes.
  if (!m_idle_since.compare_exchange_strong(seen, kServerConnBusy)) return io_t::closed;
  // The time-out is acted on only after this thread has won the compare-exchange, so an idle close
  // and an eviction never both act on the connection.
  if (r == io_t::timed_out) {
    LOG_INFO("[peer=%s][idle_ms=%u]idle connection closed", m_peer, limits.idle_timeout_ms);
    return io_t::closed;
  }
  if (r != io_t::ok) return r;
  // The request time-out counts from the first readable byte, not from the idle start. read_exact
  // and refuse_too_large both wait against this deadline.
  m_request_deadline_ms = deadline_after(limits.request_timeout_ms);
  return io_t::ok;
}

server_conn_t::io_t server_conn_t::read_request() {
  io_t r = wait_for_request();
  if (r != io_t::ok) return r;
  // head is sized for a bare packet header. Only the first kFrameHeaderSize bytes are read here,
  // and read_bare fills in the rest.
  uint8_t head[kPacketHeaderSize];
  // With at_start set, a peer that closes before any byte of a request ends the connection
  // normally rather than with an error.
  r = read_exact(head, kFrameHeaderSize, true);
  if (r != io_t::ok) return r;
  // A bad_alloc from buffer growth in read_frame or read_bare ends only this connection.
  try {
    if (frame_magic_ok(head[0], head[1])) return read_frame(head);
    if (head[0] == kPacketMagic0 && head[1] == kPacketMagic1) return read_bare(head);
  } catch (const std::bad_alloc&) {
    LOG_ERR("[peer=%s]bad_alloc", m_peer);
    return io_t::failed;
  }
  char hex[kServerHexBufSize];
  server_hex_for_log(head, kFrameHeaderSize, hex);
  LOG_ERR("[peer=%s][head=%s]invalid request magic", m_peer, hex);
  return io_t::failed;
}

server_conn_t::io_t server_conn_t::read_frame(const uint8_t* head) {
  const uint64_t full = frame_full_len(head);
  // A frame whose declared length covers no payload is refused before anything is allocated.
  if (full <= kFrameHeaderSize) {
    LOG_ERR("[peer=%s][full_len=%" PRIu64 "]invalid request frame length", m_peer, full);
    return io_t::failed;
  }
  // The payload's first bytes tell the packet's size and command.
  const uint64_t payload = full - kFrameHeaderSize;
  // At most the payload's own length is peeked. For example, a 10-byte payload reads just 10 bytes
  // even when kServerHeadPeekBytes is larger, so the read never runs into the next request.
  const size_t peek =
      payload < kServerHeadPeekBytes ? static_cast<size_t>(payload) : kServerHeadPeekBytes;
  m_frame.assign(reinterpret_cast<const char*>(head), kFrameHeaderSize);
  m_frame.resize(kFrameHeaderSize + peek);
  io_t r = read_exact(reinterpret_cast<uint8_t*>(&m_frame[kFrameHeaderSize]), peek, false);
  if (r != io_t::ok) return r;
  uint8_t clear[kServerHeadPeekBytes];
  // The peeked bytes are unscrambled in a copy, because m_frame keeps the bytes as received for
  // server_unframe_request.
  memcpy(clear, m_frame.data() + kFrameHeaderSize, peek);
  if (head[1] == kFrameScrambled) {
    buf_unscramble(clear, static_cast<int32_t>(peek), kScrambleSeed);
  }
  const server_request_head_t rh = server_frame_head(head, clear, peek);
  // Only the declared lengths are checked here, so an oversized request is refused before its body
  // is buffered.
  if (server_request_too_large(rh, m_ctx->limits->max_request_bytes)) {
    return refuse_too_large(rh, kFrameHeaderSize + peek);
  }
  r = read_growing(&m_frame, kFrameHeaderSize + peek, static_cast<size_t>(full));
  if (r != io_t::ok) return r;
  if (!server_unframe_request(reinterpret_cast<uint8_t*>(&m_frame[0]), m_frame.size(), m_peer,
                              &m_packet)) {
    return io_t::failed;
  }
  return io_t::ok;
}

server_conn_t::io_t server_conn_t::read_bare(uint8_t* head) {
  // This completes the packet header in the same head buffer, after the kFrameHeaderSize bytes
  // already read.
  io_t r = read_exact(head + kFrameHeaderSize, kPacketHeaderSize - kFrameHeaderSize, false);
  if (r != io_t::ok) return r;
  const server_request_head_t rh = server_bare_head(head);
  if (server_request_too_large(rh, m_ctx->limits->max_request_bytes)) {
    return refuse_too_large(rh, kPacketHeaderSize);
  }
  m_packet.assign(reinterpret_cast<const char*>(head), kPacketHeaderSize);
  // rh.packet_bytes has just been checked by server_request_too_large against max_request_bytes
  // before it sizes this read.
  r = read_growing(&m_packet, kPacketHeaderSize, static_cast<size_t>(rh.packet_bytes));
  if (r != io_t::ok) return r;
  if (!server_check_bare_request(reinterpret_cast<const uint8_t*>(m_packet.data()), m_packet.size(),
                                 m_peer)) {
    return io_t::failed;
  }
  return io_t::ok;
}

server_conn_t::io_t server_conn_t::refuse_too_large(const server_request_head_t& head,
                                                    uint64_t have) {
  LOG_ERR("[peer=%s][cmd=%d][packet_len=%" PRIu64 "][frame_len=%" PRIu64
          "][max=%zu]request too large, refused",
          m_peer, head.cmd, head.packet_bytes, head.frame_bytes, m_ctx->limits->max_request_bytes);
  const std::string why = "request of " + std::to_string(head.packet_bytes) + " bytes; at most " +
                          std::to_string(m_ctx->limits->max_request_bytes) + " are accepted";
  // The refusal is always framed scrambled (true), because only TCP requests reach this path.
  if (!server_status_response(head.cmd, kServerStatusTooBig, why, &m_rsp) ||
      !server_frame_response(&m_rsp, true, &m_out)) {
    return io_t::failed;
  }
  const io_t r = write_all(reinterpret_cast<const uint8_t*>(m_out.data()), m_out.size());
  if (r != io_t::ok) return r;
  // Only the write side is shut: the client sees the end of the answer while the rest of its
  // request is still read and dropped below.
  shutdown(m_fd, SHUT_WR);
  // When frame_bytes is 0, packet_bytes marks the request's end. For example, a frame_bytes of
  // 5000000 with have 40 leaves 4999960 bytes to discard.
  const uint64_t declared = head.frame_bytes ? head.frame_bytes : head.packet_bytes;
  uint64_t left = declared > have ? declared - have : 0;
  uint8_t sink[kDiscardChunkBytes];
  while (left > 0) {
    const int n =
        socket_recv(m_fd, sink, static_cast<int>(left < sizeof sink ? left : sizeof sink));
    if (n > 0) {
      left -= static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A peer close or a hard error stops the discard. Only a would-block waits, and that wait is
    // bounded by the request deadline.
    if (n == 0 || !socket_would_block()) break;
    const io_t w = wait_ready(POLLIN, m_request_deadline_ms);
    // A stop is passed up; a time-out or a poll failure just ends the discard.
    if (w == io_t::stopped) return w;
    if (w != io_t::ok) break;
  }
  return io_t::closed;
}

server_conn_t::io_t server_conn_t::read_growing(std::string* buf, size_t have, size_t full) {
  while (have < full) {
    // The buffer grows first to kFirstGrowBytes and then doubles, capped at full. From a 16-byte
    // buffer with full 200000, the sizes are 65536, 131072 and 200000, and each resize comes only
    // after the bytes before it have arrived.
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
    // Receives are capped at kIoChunkBytes so that the length fits the int that socket_recv takes.
    const size_t want = n - got < kIoChunkBytes ? n - got : kIoChunkBytes;
    const int r = socket_recv(m_fd, buf + got, static_cast<int>(want));
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    if (r == 0) {
      // Only a close before a request's first byte is clean; a close in the middle of a request is
      // a failure.
      if (at_start && got == 0) return io_t::closed;
      LOG_ERR("[peer=%s][got=%zu, %zu]connection closed inside a request", m_peer, got, n);
      return io_t::failed;
    }
    if (errno == EINTR) continue;
    if (!socket_would_block()) {
      LOG_ERR("[peer=%s][errno=%d]recv failed", m_peer, errno);
      return io_t::failed;
    }
    // The wait is bounded by the deadline that wait_for_request set for this request.
    const io_t w = wait_ready(POLLIN, m_request_deadline_ms);
    if (w == io_t::timed_out) {
      LOG_ERR("[peer=%s][timeout_ms=%u]request not whole in time, connection closed", m_peer,
              m_ctx->limits->request_timeout_ms);
    }
    if (w != io_t::ok) return w;
  }
  return io_t::ok;
}

server_conn_t::io_t server_conn_t::write_all(const uint8_t* data, size_t n) {
  const uint32_t idle_ms = m_ctx->limits->idle_timeout_ms;
  size_t sent = 0;
  while (sent < n) {
    const size_t want = n - sent < kIoChunkBytes ? n - sent : kIoChunkBytes;
    const int r = socket_send(m_fd, data + sent, static_cast<int>(want));
    if (r > 0) {
      sent += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // A send that returns 0 is treated as a failure, not retried.
    if (r == 0 || !socket_would_block()) {
      LOG_ERR("[peer=%s][errno=%d][sent=%zu, %zu]send failed", m_peer, errno, sent, n);
      return io_t::failed;
    }
    // A peer that takes nothing for the idle time-out is as good as gone.
    const io_t w = wait_ready(POLLOUT, deadline_after(idle_ms));
    if (w == io_t::timed_out) {
      LOG_ERR("[peer=%s][sent=%zu, %zu][idle_ms=%u]peer takes no answer, connection closed", m_peer,
              sent, n, idle_ms);
    }
    if (w != io_t::ok) return w;
  }
  return io_t::ok;
}

server_conn_t::io_t server_conn_t::wait_ready(short events, int64_t deadline_ms) {
  pollfd p[2] = {{m_fd, events, 0}, {m_ctx->stop_fd, POLLIN, 0}};
  for (;;) {
    int wait_ms = -1;
    if (deadline_ms >= 0) {
      const int64_t left = deadline_ms - server_now_ms();
      if (left <= 0) return io_t::timed_out;
      // The remaining time is clamped to INT_MAX because poll takes an int timeout.
      wait_ms = left < INT_MAX ? static_cast<int>(left) : INT_MAX;
    }
    const int r = poll(p, 2, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      LOG_ERR("[peer=%s][errno=%d]poll failed", m_peer, errno);
      return io_t::failed;
    }
    // The stop is checked before the socket, so it wins even when both are ready at once.
    if (p[1].revents) return io_t::stopped;
    // Errors and hang-ups are reported by the receive or send that follows.
    if (p[0].revents) return io_t::ok;
  }
}

void server_conn_t::release_large_buffers() {
  for (std::string* s : {&m_frame, &m_packet, &m_rsp, &m_out}) {
    // Swapping with an empty string releases the capacity, which clear() would keep. Buffers up to
    // kKeepBufferBytes stay allocated for reuse.
    if (s->capacity() > kKeepBufferBytes) std::string().swap(*s);
  }
}
